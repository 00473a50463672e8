// Owner and crew SMS through the browser, against a fake MSpace on loopback: the
// settings saved come back after a reload (opt-out included), the preview shows the
// digest with the chosen owner's own figures and none of another owner's plates,
// "send today's digest now" reports its counts, each owner gets one message, the log
// lists them and shows a test the provider refused as failed; the crew phone typed on
// the vehicle form is kept. Usage: node alerts.mjs <width>
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);

// The fake provider accepts every message the way MSpace does (status 111 per
// recipient), except those to this number, which it fails with a server error.
const refused = "799000999";
const received = [];
const mspace = createServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    let msg = {};
    try { msg = JSON.parse(body); } catch { /* not JSON: kept as text below */ }
    received.push({ url: req.url, apikey: req.headers.apikey, recipient: msg.recipient ?? "", message: msg.message ?? body });
    res.setHeader("Content-Type", "application/json");
    if (String(msg.recipient ?? "").includes(refused)) res.statusCode = 500;
    res.end(JSON.stringify({ message: [{ recipient: msg.recipient, status: 111 }] }));
  });
});
await new Promise((r) => mspace.listen(0, "127.0.0.1", r));

const day = new Date();
const workDate = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, "0")}-${String(day.getDate()).padStart(2, "0")}`;
const owners = {
  achieng: { ownerName: "Achieng", ownerPhone: "0711000001" },
  baraka: { ownerName: "Baraka", ownerPhone: "0722000002" },
  chebet: { ownerName: "Chebet", ownerPhone: "0733000003" },
};
// Achieng has one vehicle that paid and one that did not; Baraka one that paid;
// Chebet opts out and must get nothing.
const fleet = [
  { plateNo: "KDA 101A", owner: "achieng", grossKES: 5400 },
  { plateNo: "KDA 102A", owner: "achieng", grossKES: 0 },
  { plateNo: "KDB 201B", owner: "baraka", grossKES: 3700 },
  { plateNo: "KDC 301C", owner: "chebet", grossKES: 2900 },
];

await run(`alerts ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "alerts", env: { VELKAN_MSPACE_URL: `http://127.0.0.1:${mspace.address().port}/send` } }));
  const { page, see, open, shot, call } = s;
  s.close = ((close) => async (failed) => { await close(failed); mspace.close(); })(s.close);
  assert.equal((await call("POST", "/api/velkan/integrations", {
    smsProvider: "mspace", mspaceApiKey: "ms-key-0001", mspaceUsername: "office", mspaceSenderId: "FLEET", mspaceMethod: "POST_JSON",
  })).status, 200);
  for (const v of fleet) {
    const saved = await call("POST", "/api/vehicle", { plateNo: v.plateNo, ...owners[v.owner], crewName: "Otieno",
      dailyTargetKES: 3000, insuranceExpiry: "2099-01-01", inspectionExpiry: "2099-01-01" });
    assert.equal(saved.status, 200, JSON.stringify(saved.data));
    if (v.grossKES) assert.equal((await call("POST", "/api/remittance", { vehicleId: saved.data.vehicleId, workDate, grossKES: v.grossKES, paymentMode: "Stage Cash" })).status, 200);
  }

  await page.goto(s.engine.url);
  await open("alerts");
  await page.waitForSelector("#al-tpl-digest");
  await page.check("#al-digest");
  await page.check("#al-payout");
  await page.uncheck("#al-expiry");
  // A send time the day has not reached: one already passed would have the engine's
  // schedule send the digest by itself (it looks every half minute) before the
  // scenario asks for it.
  await page.fill("#al-time", "23:59");
  await page.selectOption("#al-channel", "sms");
  // The payout message reworded with two placeholders put in by their buttons.
  await page.fill("#al-tpl-payout", "Paid ");
  await page.click('#al-templates [data-into=payout][data-insert="{owner}"]');
  await page.keyboard.type(" for ");
  await page.click('#al-templates [data-into=payout][data-insert="{plate}"]');
  const payoutText = await page.inputValue("#al-tpl-payout");
  assert.equal(payoutText, "Paid {owner} for {plate}");
  await page.locator(`#al-optout li`, { hasText: owners.chebet.ownerName }).locator("input").check();
  await page.click("#al-form button[type=submit]");
  await see("#al-form .form-msg", "SMS settings saved.");

  // A new page reads everything back from the engine.
  await page.reload();
  await page.waitForSelector('body[data-screen="alerts"]');
  await page.waitForFunction(() => document.querySelector("#al-time")?.value === "23:59");
  assert.equal(await page.isChecked("#al-digest"), true);
  assert.equal(await page.isChecked("#al-payout"), true);
  assert.equal(await page.isChecked("#al-expiry"), false);
  assert.equal(await page.inputValue("#al-tpl-payout"), payoutText);
  const optedOut = await page.$$eval("#al-optout input:checked", (l) => l.map((b) => b.dataset.optout));
  assert.deepEqual(optedOut.map((p) => p.replace(/\D/g, "").slice(-9)), ["733000003"]);
  await see("#al-optout-count", "· 1 number");

  // The digest for Achieng: both her plates, the paid one's gross, none of Baraka's.
  await page.selectOption("#al-pv-owner", await page.$eval("#al-pv-owner",
    (sel, name) => [...sel.options].find((o) => o.text.startsWith(name))?.value ?? "", owners.achieng.ownerName));
  await page.selectOption("#al-pv-kind", "digest");
  await see("#al-preview pre", /KDA ?101A/);
  const preview = await page.innerText("#al-preview pre");
  assert.match(preview, /KDA ?102A/);
  assert.match(preview, /5,?400/);
  assert.doesNotMatch(preview, /KDB ?201B|KDC ?301C/);
  await see("#al-preview .parts", /^[12] SMS parts? · \d+ characters$/);
  await shot("preview");

  // Sent now: two owners get one digest each; the opted-out owner gets nothing.
  await page.fill("#al-now-date", workDate);
  await page.click("#al-now button[type=submit]");
  await see("#al-now .form-msg", `Digest for ${workDate}: 3 owners · 2 sent · 0 failed · 1 skipped.`);
  await see("#al-now-skipped", /^Chebet · \+?(254|0)733000003\s+opted out$/);
  const digests = received.filter((m) => m.url.startsWith("/send"));
  assert.deepEqual(digests.map((m) => m.recipient.replace(/\D/g, "").slice(-9)).sort(), ["711000001", "722000002"]);
  assert.ok(digests.every((m) => m.apikey === "ms-key-0001"));
  const toAchieng = digests.find((m) => m.recipient.includes("711000001")).message;
  assert.match(toAchieng, /KDA ?101A/);
  assert.doesNotMatch(toAchieng, /KDB ?201B/);

  // The log of the day lists both digests as sent.
  await page.fill("#al-log-from", workDate);
  await page.fill("#al-log-to", workDate);
  await page.click("#al-log-form button[type=submit]");
  await see("#al-log", /711000001/);
  const rows = await page.$$eval("#al-log li", (l) => l.map((li) => li.innerText.replace(/\s+/g, " ").trim()));
  const digestRows = rows.filter((r) => r.startsWith("Daily digest"));
  assert.equal(digestRows.length, 2, rows.join("\n"));
  for (const phone of ["711000001", "722000002"])
    assert.match(digestRows.find((r) => r.includes(phone)) ?? "", new RegExp(`^Daily digest to \\+?\\d*${phone} · [12] parts? .*Sent$`), rows.join("\n"));
  await see("#al-log-count", /^2 messages$/);

  // A test the provider refuses: said at once, and listed as failed with its retry.
  await page.fill("#al-test-phone", `0${refused}`);
  await page.click("#al-test button[type=submit]");
  await see("#al-test .form-msg", `The provider did not take the test to 0${refused}: it is tried once more in 15 minutes.`);
  await see("#al-log li", new RegExp(`^Test to \\+?\\d*${refused} · 1 part[\\s\\S]*Failed · retry at \\d\\d:\\d\\d$`));
  await see("#al-log-count", /^3 messages, 1 failed$/);
  await shot("log");

  // The crew's phone goes with the vehicle and is kept like the owner's.
  await open("vehicles");
  await page.click('#veh-list button[aria-label="Edit KDA 101A"]');
  await page.fill("#veh-cphone", "0700 111 222");
  await page.click("#veh-form button[type=submit]");
  await see("#veh-form .form-msg", /^Saved KDA 101A\./);
  const kept = (await call("GET", "/api/state")).data.vehicles.find((v) => v.rawPlate === "KDA101A");
  assert.match(kept.crewPhone, /^\+?(254|0)700111222$/);
  await page.click('#veh-list button[aria-label="Edit KDA 101A"]');
  assert.equal((await page.inputValue("#veh-cphone")).replace(/\D/g, "").slice(-9), "700111222");
  return s;
});
