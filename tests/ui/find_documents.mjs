// Reprinting any document from the Remittance screen, against a real engine: a receipt
// older than the recent list is found by its number and shown again; a payment code, a
// plate and a day each find their documents, a voucher and a waybill among them.
// Usage: node find_documents.mjs <viewport width>
import assert from "node:assert/strict";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);

await run(`find_documents ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "find_documents" }));
  const { page, see, shot, call, text } = s;
  const saved = await call("POST", "/api/vehicle", {
    plateNo: "KDA 201A", fleetCode: "C01", ownerName: "Mary Njoki", crewName: "Crew C01", dailyTargetKES: 3000,
    dailySaccoFeeKES: 200, dailySavingsKES: 100, insuranceExpiry: "2099-01-01", inspectionExpiry: "2099-01-01" });
  assert.equal(saved.status, 200, JSON.stringify(saved.data));
  const vehicleId = saved.data.vehicleId;
  // Twenty postings: the first falls off the recent list of fifteen.
  const receipts = [];
  for (let i = 0; i < 20; i++) {
    const r = await call("POST", "/api/remittance", {
      vehicleId, grossKES: 1000 + i, workDate: i === 0 ? "2026-01-05" : "2026-01-06",
      paymentMode: i === 0 ? "M-Pesa Paybill" : "Stage Cash", refCode: i === 0 ? "QFIND0001" : "", documents: false });
    assert.equal(r.status, 200, JSON.stringify(r.data));
    receipts.push(r.data.receiptNo);
  }
  const payout = await call("POST", "/api/payout", { vehicleId, amountKES: 500, paymentMode: "Office Cash", documents: false });
  assert.equal(payout.status, 200, JSON.stringify(payout.data));
  const parcel = await call("POST", "/api/parcel", {
    senderName: "Ann", senderPhone: "0711000000", receiverName: "Ben", receiverPhone: "0722000000",
    originStage: "Town", destStage: "Rongai", plateNo: "KDA201A", itemDesc: "Box", feeKES: 300, documents: false });
  assert.equal(parcel.status, 200, JSON.stringify(parcel.data));

  await page.goto(s.engine.url + "#remittance");
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) > 0);
  const listed = await page.$$eval("#rem-list li[data-no]", (lis) => lis.map((li) => li.dataset.no));
  assert.ok(!listed.includes(receipts[0]), "the first receipt is beyond the recent list");

  const find = async (q) => {
    await page.fill("#rem-search-q", q);
    await page.click("#rem-search-form button[type=submit]");
    await see("#rem-search-note", /found|Nothing|newest/);
    return page.$$eval("#rem-search-list button[data-no]", (bs) => bs.map((b) => b.dataset.no));
  };

  assert.deepEqual(await find(receipts[0]), [receipts[0]]);
  await page.click(`#rem-search-list button[data-no="${receipts[0]}"]`);
  await see("#rem-receipt-no", receipts[0]);
  await shot("receipt-found");

  assert.deepEqual(await find("qfind0001"), [receipts[0]]);
  assert.deepEqual(await find("2026-01-05"), [receipts[0]]);
  const byPlate = await find("kda201a");
  for (const no of [...receipts, payout.data.voucherNo, parcel.data.waybillNo])
    assert.ok(byPlate.includes(no), `${no} is found by the plate`);
  await see("#rem-search-list", payout.data.voucherNo);
  assert.deepEqual(await find("NO-SUCH-DOCUMENT"), []);
  await see("#rem-search-note", /Nothing found/);
  await shot("search");
  assert.deepEqual(s.pageErrors, []);
  return s;
});
