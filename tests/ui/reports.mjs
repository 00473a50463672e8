// The reports screen against a real engine: a period picked with the date pickers reaches
// the preview, the owner statement gathers the owner's vehicles, and two exports in a row
// are both kept, listed newest first, and download under their own names.
// Usage: node reports.mjs <viewport width>
import assert from "node:assert/strict";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);

await run(`reports ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "reports" }));
  const { page, see, open, shot, call, text, pageErrors } = s;
  const vehicle = (plateNo, fleetCode) => call("POST", "/api/vehicle", {
    plateNo, fleetCode, ownerName: "Mary Njoki", ownerPhone: "0712345678", crewName: "Crew " + fleetCode,
    dailyTargetKES: 3000, dailySaccoFeeKES: 200, dailySavingsKES: 100, insuranceExpiry: "2099-01-01", inspectionExpiry: "2099-01-01" });
  for (const [plate, code] of [["KDA 201A", "C01"], ["KDB 302B", "C02"]]) {
    const saved = await vehicle(plate, code);
    assert.equal(saved.status, 200, JSON.stringify(saved.data));
  }
  const state = (await call("GET", "/api/state")).data;
  for (const v of state.vehicles) {
    const posted = await call("POST", "/api/remittance", { vehicleId: v.id, grossKES: 2000, paymentMode: "Stage Cash" });
    assert.equal(posted.status, 200, JSON.stringify(posted.data));
  }

  await page.goto(s.engine.url + "#reports");
  await page.waitForSelector('body[data-screen="reports"]');
  const today = await page.evaluate(() => {
    const d = new Date();
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  });
  await page.fill("#rep-from", today);
  await page.fill("#rep-to", today);
  await page.check('#rep-form input[value="owner"]');
  await page.fill("#rep-find", "KDA");
  await page.click("#rep-form button[type=submit]");
  await page.waitForFunction(() => document.getElementById("rep-doc").dataset.kind === "owner");
  await see("#rep-doc .doc", /OWS-\d{8}/);
  const doc = await text("#rep-doc .doc");
  assert.match(doc, new RegExp(`Period: ${today}`));
  // Both of Mary's vehicles: 1,700 net each after the day's levy and savings.
  assert.match(doc, /KDA 201A/);
  assert.match(doc, /KDB 302B/);
  assert.match(doc, /CLOSING BALANCE ON \d{4}-\d{2}-\d{2}\s+KES 3,400\.00/);
  await shot("owner-statement");

  await page.click("#rep-export button[type=submit]");
  await page.waitForSelector("#rep-files li");
  const firstFiles = await page.$$eval("#rep-files li .main", (els) => els.map((e) => e.textContent));
  await page.click("#rep-export button[type=submit]");
  await page.waitForFunction((first) => {
    const now = [...document.querySelectorAll("#rep-files li .main")].map((e) => e.textContent);
    return now.length && now[0] !== first[0];
  }, firstFiles);
  const secondFiles = await page.$$eval("#rep-files li .main", (els) => els.map((e) => e.textContent));
  assert.equal(firstFiles.length, 6);
  for (const f of [...firstFiles, ...secondFiles]) assert.ok(f.includes(`_${today}_`), f);

  // Both exports listed, the second one's copies above the first one's.
  await page.waitForFunction((names) => {
    const listed = [...document.querySelectorAll("#rep-list button[data-file]")].map((b) => b.dataset.file);
    return names.every((n) => listed.includes(n));
  }, [...firstFiles, ...secondFiles]);
  const listed = await page.$$eval("#rep-list button[data-file]", (bs) => bs.map((b) => b.dataset.file));
  for (let i = 0; i < 6; i++) assert.ok(listed.indexOf(secondFiles[i]) < listed.indexOf(firstFiles[i]), secondFiles[i]);
  await shot("exports-listed");

  const csv = secondFiles.find((f) => f.endsWith(".csv"));
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.click(`#rep-list button[data-file="${csv}"]`),
  ]);
  assert.equal(download.suggestedFilename(), csv);
  assert.deepEqual(pageErrors, []);
});
