// Backups through the browser: password set (shown only as set), back up now with
// a downloaded copy, a change undone by restoring from the list after a preview of
// what changes, the downloaded file uploaded as raw bytes and restored, a wrong
// password refused, a pre-restore copy restored, and a lost key shown on the badge.
// Usage: node backups.mjs <width>
import assert from "node:assert/strict";
import { readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);
const vehicle = (plateNo) => ({ plateNo, ownerName: "Achieng", crewName: "Otieno", dailyTargetKES: 3000,
  insuranceExpiry: "2099-01-01", inspectionExpiry: "2099-01-01" });

// A fake cloud vault on loopback that keeps one backup: the file this test downloads.
let vaultCopy = "";
const vaultCalls = [];
const vault = createServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    vaultCalls.push({ url: req.url, body: JSON.parse(body || "{}") });
    res.setHeader("Content-Type", "application/json");
    if (req.url.endsWith("/cloud-backup/status"))
      return res.end(JSON.stringify({ ok: true, backups: [{ id: "vault-1", filename: "tarovelo-fleet_vault.vlkbkp", created_at: "2026-01-02 03:04:05" }] }));
    if (req.url.endsWith("/cloud-backup/download/vault-1")) return res.end(JSON.stringify({ ok: true, backup_base64: vaultCopy }));
    res.statusCode = 404;
    res.end(JSON.stringify({ ok: false, error: "No such backup in your vault." }));
  });
});
await new Promise((r) => vault.listen(0, "127.0.0.1", r));

await run(`backups ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "backups",
    env: { VELKAN_CLOUD_BASE: `http://127.0.0.1:${vault.address().port}/api/suite/` } }));
  const { page, see, open, shot, call } = s;
  const plates = async () => (await call("GET", "/api/state")).data.vehicles.map((v) => v.rawPlate).sort();
  assert.equal((await call("POST", "/api/vehicle", vehicle("KDA 101A"))).status, 200);
  const bodies = [];
  page.on("response", async (r) => { if (r.url().includes("/api/velkan/backup/")) bodies.push(await r.text().catch(() => "")); });
  const sent = [];
  page.on("request", (r) => { if (r.url().includes("/api/velkan/backup/")) sent.push({ path: new URL(r.url()).pathname, type: r.headers()["content-type"] || "" }); });

  await page.goto(s.engine.url);
  await open("backups");
  await see("#bk-pass-state", "No password set yet");
  await page.fill("#bk-pass", "Stage-Pass-77");
  await page.click("#bk-config button[type=submit]");
  await see("#bk-config .form-msg", "Backup settings saved.");
  await see("#bk-pass-state", "Password set");
  assert.equal(await page.inputValue("#bk-pass"), "", "the password is not shown back");

  // The chooser cannot open without a display: the screen says so instead of hanging.
  await page.click('#bk-config button[data-pick="networkFolder"]');
  await see("#bk-config .form-msg", /No folder chosen/);

  await page.check("#bk-dl");
  const download = page.waitForEvent("download");
  await page.click("#bk-run button[type=submit]");
  await see("#bk-run .form-msg", /^Backup saved safely on this device \(tarovelo-fleet_\d{8}_\d{6}\.vlkbkp\)\.$/);
  const file = join(s.shots, "copy.vlkbkp");
  const got = await download;
  assert.match(got.suggestedFilename(), /^tarovelo-fleet_\d{8}_\d{6}\.vlkbkp$/);
  await got.saveAs(file);
  await see("#bk-list", /tarovelo-fleet_\d{8}_\d{6}\.vlkbkp/);
  await see("#bk-last", /ok/);
  await shot("after-backup");

  // A change after the backup, then restore from the list: the change is gone.
  assert.equal((await call("POST", "/api/vehicle", vehicle("KDB 202B"))).status, 200);
  assert.deepEqual(await plates(), ["KDA101A", "KDB202B"]);
  page.once("dialog", () => assert.fail("no browser dialog expected"));
  await page.click('#bk-list button[data-restore="0"]');
  const dlg = page.locator("dialog.confirm");
  await dlg.waitFor();
  assert.match(await dlg.innerText(), /replaces the fleet records \(vehicles, remittances, payouts, parcels and service logs\), staff accounts/);
  // What changes, counted by the engine before anything is replaced.
  assert.match(await dlg.innerText(), /This backup \(taken \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\) holds 0 remittances, 0 payouts and 1 vehicle\. Today this computer holds 0 remittances, 0 payouts and 2 vehicles\./);
  await shot("confirm");
  await dlg.locator('button[value="ok"]').click();
  await see("#bk-restore .form-msg", /^Backup \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\) restored safely! (1 record file|(?!1 )\d+ record files) restored\.$/);
  assert.deepEqual(await plates(), ["KDA101A"]);
  await open("vehicles");
  assert.doesNotMatch(await page.locator("#screen-vehicles").innerText(), /KDB 202B/);

  // The downloaded copy, uploaded: a wrong password is refused, the right one restores.
  assert.equal((await call("POST", "/api/vehicle", vehicle("KDC 303C"))).status, 200);
  await open("backups");
  await page.setInputFiles("#bk-file", file);
  // A password that does not open the file is caught by the preview: nothing is offered.
  await page.fill("#bk-restore-pass", "not-the-password");
  await page.click("#bk-restore button[type=submit]");
  await see("#bk-restore .form-msg", "Incorrect backup password or damaged backup file.");
  assert.equal(await dlg.count(), 0, "no confirmation for a backup that cannot be opened");
  assert.deepEqual(await plates(), ["KDA101A", "KDC303C"], "a refused restore changes nothing");
  // Cancelling the confirmation sends nothing.
  await page.fill("#bk-restore-pass", "Stage-Pass-77");
  await page.click("#bk-restore button[type=submit]");
  await dlg.waitFor();
  assert.match(await dlg.innerText(), /the uploaded file copy\.vlkbkp/);
  await dlg.locator('button[value="cancel"]').click();
  const uploadsBefore = sent.filter((r) => r.path.endsWith("/restore-upload")).length;
  assert.equal(uploadsBefore, 0, "cancelled: the file was not sent for restore");
  await page.click("#bk-restore button[type=submit]");
  await dlg.locator('button[value="ok"]').click();
  await see("#bk-restore .form-msg", /restored safely!/);
  assert.deepEqual(await plates(), ["KDA101A"]);
  // The file went as raw bytes, never wrapped in JSON.
  const uploads = sent.filter((r) => r.path.endsWith("-upload"));
  assert.deepEqual(uploads.map((r) => r.path), ["/api/velkan/backup/preview-upload", "/api/velkan/backup/preview-upload",
    "/api/velkan/backup/preview-upload", "/api/velkan/backup/restore-upload"]);
  for (const r of uploads) assert.equal(r.type, "application/octet-stream");
  assert.ok(!sent.some((r) => r.path === "/api/velkan/backup/restore" && r.type.includes("octet")));
  await shot("restored");

  // The same copy from the cloud vault: listed, confirmed, restored.
  vaultCopy = readFileSync(file).toString("base64");
  assert.equal((await call("POST", "/api/vehicle", vehicle("KDD 404D"))).status, 200);
  await page.click("#bk-cloud button[type=submit]");
  await see("#bk-cloud-list", /tarovelo-fleet_vault\.vlkbkp/);
  await page.click('#bk-cloud-list button[data-cloud="0"]');
  await dlg.waitFor();
  assert.match(await dlg.innerText(), /the cloud copy tarovelo-fleet_vault\.vlkbkp replaces the fleet records/);
  await dlg.locator('button[value="ok"]').click();
  await see("#bk-cloud .form-msg", /restored safely!/);
  assert.deepEqual(await plates(), ["KDA101A"]);
  assert.ok(vaultCalls.some((c) => c.url.endsWith("/cloud-backup/download/vault-1") && c.body.as_json === true));

  // Three restores, three copies of what each replaced; the oldest brings KDB 202B back.
  await see("#bk-copies", /tarovelo_fleet\.sqlite3\.\d{8}_\d{6}(_\d+)?\.pre_restore\.bak/);
  // The list is redrawn once the restore's status arrives: wait for the third copy.
  await page.locator("#bk-copies button[data-copy]").nth(2).waitFor();
  assert.equal(await page.locator("#bk-copies button[data-copy]").count(), 3);
  await page.click('#bk-copies button[data-copy="2"]');
  await dlg.waitFor();
  assert.match(await dlg.innerText(), /This backup \(kept before an earlier restore\) holds 0 remittances, 0 payouts and 2 vehicles\./);
  await dlg.locator('button[value="ok"]').click();
  await see("#bk-restore .form-msg", /restored safely!/);
  assert.deepEqual(await plates(), ["KDA101A", "KDB202B"]);
  await page.locator("#bk-copies button[data-copy]").nth(3).waitFor();
  await shot("pre-restore-copies");

  // The per-user key is gone (the folder moved to another account): the badge says so.
  rmSync(join(s.engine.dir, "config", "tarovelo", "secret.key"));
  await open("vehicles");
  await open("backups");
  await see("#bk-pass-state", "Backup password cannot be read on this account: enter it again.");
  await shot("lost-key");

  assert.ok(readFileSync(file).length > 100);
  for (const b of bodies) assert.ok(!b.includes("Stage-Pass-77"), "the backup password never comes back");
  assert.deepEqual(s.pageErrors, []);
  return s;
});
