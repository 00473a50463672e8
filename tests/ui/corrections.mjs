// Correcting mistakes through the browser, against a real engine: the split preview
// of a day's second posting; a posting whose answer was lost is sent again under the same key and booked once; the form starts
// blank after each posting; a receipt is voided with a reason and leaves the totals;
// a void refused because the money was paid out, then accepted once the voucher is
// void; a vehicle with a balance retired after the confirmation and kept out of the
// posting picker; an unmatched paybill payment dismissed and restored.
// Usage: node corrections.mjs <viewport width>
import assert from "node:assert/strict";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);

await run(`corrections ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "corrections" }));
  const { page, see, open, shot, call, text } = s;
  const vehicle = (plateNo, fleetCode, ownerName) => call("POST", "/api/vehicle", {
    plateNo, fleetCode, ownerName, crewName: "Crew " + fleetCode, dailyTargetKES: 3000, dailySaccoFeeKES: 200,
    dailySavingsKES: 100, insuranceExpiry: "2099-01-01", inspectionExpiry: "2099-01-01" });
  for (const saved of [await vehicle("KDA 201A", "C01", "Mary Njoki"), await vehicle("KDB 302B", "C02", "Joseph Kariuki")])
    assert.equal(saved.status, 200, JSON.stringify(saved.data));
  const state = async () => (await call("GET", "/api/state")).data;
  const dialog = "dialog.confirm";
  // Types a reason into the open correction box and presses its action button.
  async function reason(words) {
    await page.fill(`${dialog} textarea`, words);
    await page.click(`${dialog} button[value=ok]`);
  }
  const grossTile = async () => (await text("#dash-tiles .tile")).replace(/\s+/g, " ");

  // Every attempt at posting a remittance, with the key it carried; the first answer is lost
  // after the engine has booked it, as when the Wi-Fi drops.
  const keys = [];
  let loseNext = false;
  await page.route("**/api/remittance", async (route) => {
    keys.push(route.request().headers()["idempotency-key"]);
    const res = await route.fetch();
    if (loseNext) { loseNext = false; await route.abort("connectionreset"); } else await route.fulfill({ response: res });
  });

  await page.goto(s.engine.url + "#remittance");
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) > 0);
  await page.fill("#rem-find", "KDA");
  await page.fill("#rem-gross", "2000");
  await page.selectOption("#rem-mode", "Stage Cash");
  await page.click("#rem-form button[type=submit]");
  await see("#rem-form .form-msg", /^Posted REM-\d{4}-0001\./);
  const first = await text("#rem-receipt-no");
  // The next crew starts from nothing chosen, with the cursor in the search.
  assert.equal(await page.inputValue("#rem-vehicle-id"), "");
  assert.equal(await page.inputValue("#rem-mode"), "");
  assert.equal(await page.inputValue("#rem-find"), "");
  assert.equal(await page.evaluate(() => document.activeElement.id), "rem-find");

  // No mode chosen: refused before anything is sent, the entries kept.
  await page.keyboard.type("KDA");
  await page.fill("#rem-gross", "1500");
  await page.fill("#rem-ref", "QVOID0001");
  // The day's levy (200) and savings (100) went with the first posting: the owner nets
  // all of this one and the day's 3,500 meets the 3,000 target.
  assert.deepEqual(await page.$$eval("#rem-preview li b", (bs) => bs.map((b) => b.textContent)),
    ["KES 2,000.00", "KES 1,500.00", "− KES 0.00", "− KES 0.00", "− KES 0.00", "KES 1,500.00", "KES 0.00", "KES 3,200.00"]);
  await page.click("#rem-form button[type=submit]");
  await see("#rem-form .form-error", "Choose the payment mode the crew paid with.");
  assert.equal(keys.length, 1);
  await page.selectOption("#rem-mode", "M-Pesa Paybill");
  loseNext = true;
  await page.click("#rem-form button[type=submit]");
  await see("#rem-form .form-error", /Could not reach the fleet engine/);
  assert.equal(await page.inputValue("#rem-ref"), "QVOID0001");
  await page.click("#rem-form button[type=submit]");
  await see("#rem-form .form-msg", /^Posted REM-\d{4}-0002\./);
  const second = await text("#rem-receipt-no");
  assert.equal(keys.length, 3);
  assert.ok(keys[0] && keys[1] && keys[0] !== keys[1], `a new submission, a new key: ${keys}`);
  assert.equal(keys[2], keys[1], "the retry repeats its submission's key");
  assert.equal((await state()).recentRemittances.length, 2, "the retried posting is booked once");

  await open("dashboard");
  assert.match(await grossTile(), /KES 3,500\.00/);

  // Void the second posting from the recent list: a too-short reason is refused in the box.
  await open("remittance");
  await page.click(`#rem-list button[aria-label="Void receipt ${second}"]`);
  await reason("  x ");
  await page.waitForSelector(`${dialog} .form-error:not([hidden])`);
  assert.ok((await text(`${dialog} .form-error`)).length > 10);
  await shot("void-reason-refused");
  await reason("Typed 1,500 instead of 1,050");
  await page.waitForSelector(dialog, { state: "detached" });
  await see(`#rem-list li[data-no="${second}"]`, /VOID/);
  // The list is drawn again once the fresh state arrives: wait for the row as drawn then.
  await page.waitForSelector(`#rem-list li.void[data-no="${second}"]`);
  assert.equal(await page.getAttribute(`#rem-list li[data-no="${second}"]`, "class"), "void");
  assert.equal(await page.locator(`#rem-list button[aria-label="Void receipt ${second}"]`).count(), 0);
  assert.equal(await page.locator(`#rem-list button[aria-label="Void receipt ${first}"]`).count(), 1);
  // The void posting no longer counts in the day the preview works from.
  await page.fill("#rem-find", "KDA");
  await page.fill("#rem-gross", "100");
  await see("#rem-preview", /Already in today \(1 posting\)\s+KES 2,000\.00/);
  await shot("remittance-voided");
  await open("dashboard");
  await see("#dash-rem li.void", new RegExp(second));
  assert.match(await grossTile(), /KES 2,000\.00/);

  // Money already paid out: the void is refused naming the voucher; voiding that voucher
  // (from its reprint) first lets it through.
  await open("payouts");
  await page.click('#pay-balances button[aria-label="Pay KDA 201A"]');
  await page.fill("#pay-amount", "1000");
  await page.selectOption("#pay-mode", "Cash");
  await page.click("#pay-form button[type=submit]");
  await see("#pay-voucher-no", /^OUT-\d{4}-0001$/);
  const voucher = await text("#pay-voucher-no");
  await open("remittance");
  await page.click(`#rem-list button[aria-label="Void receipt ${first}"]`);
  await reason("Posted to the wrong vehicle");
  await see(`${dialog} .form-error`, new RegExp(voucher));
  await page.click(`${dialog} button[value=cancel]`);
  await open("payouts");
  await page.click(`#pay-list button[aria-label="Show voucher ${voucher}"]`);
  await page.click("#pay-void");
  await reason("Owner did not collect the cash");
  await page.waitForSelector("#pay-voucher-void:not([hidden])");
  assert.equal(await page.isVisible("#pay-void"), false);
  await see(`#pay-list li[data-no="${voucher}"]`, /VOID/);
  await open("remittance");
  await page.click(`#rem-list button[aria-label="Void receipt ${first}"]`);
  await reason("Posted to the wrong vehicle");
  await page.waitForSelector(dialog, { state: "detached" });
  await see(`#rem-list li[data-no="${first}"]`, /VOID/);
  await open("dashboard");
  assert.match(await grossTile(), /KES 0\.00/);

  // Retiring a vehicle that still has a balance asks for the confirmation with the engine's words.
  const posted = await call("POST", "/api/remittance", { vehicleId: (await state()).vehicles.find((v) => v.rawPlate === "KDB302B").id,
    grossKES: 3000, paymentMode: "Stage Cash" });
  assert.equal(posted.status, 200, JSON.stringify(posted.data));
  await open("vehicles");
  await page.click('#veh-list button[aria-label="Retire KDB 302B"]');
  await reason("Sold to another sacco");
  await page.waitForSelector(`${dialog} .form-error:not([hidden])`);
  assert.match(await text(`${dialog} .form-error`), /2,700/);
  // The message and the relabelled button come in separate steps: wait for both.
  await see(`${dialog} button[value=ok]`, /^Retire anyway$/);
  await shot("retire-confirm");
  await page.click(`${dialog} button[value=ok]`);
  await page.waitForSelector(dialog, { state: "detached" });
  await see("#veh-retired-count", "1");
  assert.equal(await page.getAttribute("#veh-retired", "open"), null, "the retired list starts folded");
  assert.equal(await page.locator('#veh-list li[data-plate="KDB302B"]').count(), 0);
  assert.equal(await page.locator('#veh-retired-list li[data-plate="KDB302B"]').count(), 1);
  await page.click("#veh-retired > summary");
  await shot("vehicles-retired");
  await open("remittance");
  await page.fill("#rem-find", "KDB");
  assert.deepEqual(await page.$$eval("#rem-vehicle-id option", (os) => os.map((o) => o.value)), [""]);
  await page.fill("#rem-find", "");
  const offered = await page.$$eval("#rem-vehicle-id option", (os) => os.map((o) => o.textContent).join("|"));
  assert.ok(offered.includes("KDA 201A") && !offered.includes("KDB"), `offered for a posting: ${offered}`);
  await open("vehicles");
  await page.click('#veh-retired-list button[aria-label="Reactivate KDB 302B"]');
  await reason("Sale fell through");
  await page.waitForSelector(dialog, { state: "detached" });
  await see('#veh-list li[data-plate="KDB302B"]', /KDB 302B/);
  assert.equal(await page.isHidden("#veh-retired"), true);

  // A paybill payment to an account no vehicle has: dismissed with a reason, then restored.
  const csv = "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference(VehiclePlate_e.g._KDP882M),PaidInKES\n" +
    "QDIS0001,2026-01-05 08:00:00,0722000111,MARY WANJIRU,XYZ999,950.00\n";
  const imported = await call("POST", "/api/import-mpesa", { csvContent: csv });
  assert.equal(imported.data?.unmatchedCount, 1, JSON.stringify(imported.data));
  // The page learns of the import (made behind its back) on its next load.
  await page.goto(s.engine.url + "#mpesa");
  await page.reload();
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) > 0);
  await page.click('#mp-queue button[aria-label="Dismiss QDIS0001"]');
  await reason("Paid to us by mistake, refunded");
  await page.waitForSelector(dialog, { state: "detached" });
  await see("#mp-queue", /No unmatched payments/);
  await see("#mp-dismissed-count", "1");
  await page.click("#mp-dismissed > summary");
  await see("#mp-dismissed-list", /QDIS0001[\s\S]*Paid to us by mistake, refunded/);
  await shot("mpesa-dismissed");
  await page.click('#mp-dismissed-list button[aria-label="Restore QDIS0001"]');
  await see("#mp-queue", /QDIS0001/);
  assert.equal(await page.isHidden("#mp-dismissed"), true);
  assert.deepEqual(s.pageErrors, []);
});
