// The number and article words of the interface, checked in Node (they touch no page).
// Usage: node words.mjs
import assert from "node:assert/strict";
import { count, counted, withArticle } from "../../ui/ui-words.js";

const counts = [
  [0, "voucher", undefined, "0 vouchers"],
  [1, "voucher", undefined, "1 voucher"],
  [2, "visit", undefined, "2 visits"],
  [1250, "remittance", undefined, "1,250 remittances"],
  ["1", "modem", undefined, "1 modem"],        // counts arrive as text from forms and JSON
  [1.7, "parcel", undefined, "1 parcel"],      // whole items only, like count()
  [null, "payment", undefined, "0 payments"],
  [1, "entry", "entries", "1 entry"],
  [3, "entry", "entries", "3 entries"],
];
for (const [n, one, many, text] of counts) assert.equal(counted(n, one, many), text, `${n} ${one}`);
assert.equal(count(1234567), "1,234,567");

// Every owner, crew and vehicle label of the fleet types, and the words that trip a letter rule.
const articles = [
  ["Vehicle Owner", "a Vehicle Owner"],
  ["Asset Financier / Owner", "an Asset Financier / Owner"],
  ["Investor / Bus Owner", "an Investor / Bus Owner"],
  ["Truck Owner", "a Truck Owner"],
  ["Institution / Contractor", "an Institution / Contractor"],
  ["Assigned Rider", "an Assigned Rider"],
  ["PSV Matatu", "a PSV Matatu"],
  ["NTSA Route / Stage", "an NTSA Route / Stage"],
  ["SACCO Chairman", "a SACCO Chairman"],
  ["Uniform Supplier", "a Uniform Supplier"],
  ["Hourly Driver", "an Hourly Driver"],
  ["  Owner ", "an Owner"],
];
for (const [label, text] of articles) assert.equal(withArticle(label), text, label);
console.log("words: ok");
