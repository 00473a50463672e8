// Fast and safe entry, against a real engine: the end-of-day grid posts thirty
// remittances with the keyboard alone (key presses counted), each row showing its
// receipt, a grounded vehicle shown but not postable, a refused row keeping its
// values; the posting form starts and ends blank with the split preview by its Post
// button; the forms check before sending (every problem listed and marked, letters
// in an amount refused, a figure far above the fleet's usual asked about) and show
// the engine's refusal at the field it names.
// Usage: node entry.mjs <viewport width>
import assert from "node:assert/strict";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);
const FLEET = 30;
// Beyond the digits of the amounts and the characters of the codes.
const MAX_KEYS_PER_ROW = 8;

function day(offset) {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

await run(`entry ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "entry" }));
  const { page, see, open, shot, call, text } = s;
  const plates = [];
  const ids = {};
  for (let i = 1; i <= FLEET + 1; i++) {
    const plateNo = `KD${String.fromCharCode(64 + Math.ceil(i / 10))} ${100 + i}A`;
    // The last vehicle's insurance ran out yesterday: shown, never postable.
    const saved = await call("POST", "/api/vehicle", {
      plateNo, fleetCode: `E${String(i).padStart(2, "0")}`, ownerName: `Owner ${i}`, crewName: `Crew ${i}`,
      dailyTargetKES: 3000, dailySaccoFeeKES: 200, dailySavingsKES: 100,
      insuranceExpiry: i > FLEET ? day(-1) : "2099-01-01", inspectionExpiry: "2099-01-01" });
    assert.equal(saved.status, 200, JSON.stringify(saved.data));
    plates.push(plateNo);
    ids[plateNo] = saved.data.vehicleId;
  }
  const grounded = plates[FLEET];
  const row = (plate) => `#eod-rows .eod-row[data-id="${ids[plate]}"]`;
  const invalid = (sel) => page.$$eval(`${sel} [aria-invalid="true"]`, (els) => els.map((e) => e.name));

  // ---- the end-of-day grid, keyboard only ------------------------------------------
  await page.goto(s.engine.url + "#endofday");
  await page.waitForFunction((n) => document.querySelectorAll("#eod-rows .eod-row").length === n, FLEET + 1);
  assert.equal(await page.inputValue("#eod-date"), day(0));
  const groundedRow = row(grounded);
  assert.equal(await page.$eval(`${groundedRow} fieldset`, (f) => f.disabled), true, "a grounded vehicle takes no posting");
  await see(`${groundedRow} .eod-out`, /Grounded on this day/);

  // Each row: gross, Enter, Enter past the fuel, the mode's letter, Enter, the code,
  // Enter, Enter past the notes (which posts and moves to the next row). Even rows pay
  // by M-Pesa with a code, odd rows in cash.
  let keys = 0;
  const press = async (key) => { keys++; await page.keyboard.press(key); };
  const typed = [];
  await page.focus("#eod-find");
  await press("Enter");
  for (let i = 0; i < FLEET; i++) {
    const plate = await page.evaluate(() => document.activeElement.closest(".eod-row")?.querySelector(".eod-who b").textContent);
    assert.equal(await page.evaluate(() => document.activeElement.name), "grossKES", `row ${i + 1} starts in its gross`);
    assert.notEqual(plate, grounded);
    const before = keys;
    const gross = String(1000 + 100 * i);
    const mpesa = i % 2 === 0;
    const code = mpesa ? `QEOD${String(i).padStart(4, "0")}X` : "";
    await page.keyboard.type(gross);
    await press("Enter");
    await press("Enter");
    await press(mpesa ? "m" : "c");
    await press("Enter");
    if (code) await page.keyboard.type(code);
    await press("Enter");
    await press("Enter");
    assert.ok(keys - before <= MAX_KEYS_PER_ROW, `row ${i + 1} took ${keys - before} keys`);
    typed.push({ plate, gross: Number(gross), mode: mpesa ? "M-Pesa Paybill" : "Stage Cash", code });
  }
  assert.ok(keys <= 1 + MAX_KEYS_PER_ROW * FLEET, `${keys} key presses for ${FLEET} rows`);
  assert.equal(new Set(typed.map((t) => t.plate)).size, FLEET, "each row typed once, the grounded one skipped");
  await page.waitForFunction((n) => document.querySelectorAll("#eod-rows .eod-row[data-receipt]").length === n &&
    !document.querySelector("#eod-rows .eod-row[data-busy='1']"), FLEET, { timeout: 30000 });
  await see("#eod-note", new RegExp(`${FLEET} posted here`));
  await shot("endofday-posted");

  // The receipts through the engine's own list: one per row, with what was typed.
  const listed = await call("GET", `/api/remittances?from=${day(0)}&to=${day(0)}&limit=100`);
  assert.equal(listed.status, 200, JSON.stringify(listed.data));
  assert.equal(listed.data.items.length, FLEET);
  const shown = Object.fromEntries(await page.$$eval("#eod-rows .eod-row[data-receipt]", (rows) =>
    rows.map((r) => [r.querySelector(".eod-who b").textContent, r.dataset.receipt])));
  for (const t of typed) {
    const rec = listed.data.items.find((r) => r.plateNo === t.plate);
    assert.ok(rec, `no remittance for ${t.plate}`);
    assert.deepEqual([rec.grossKES, rec.paymentMode, rec.refCode, rec.workDate], [t.gross, t.mode, t.code, day(0)], t.plate);
    assert.equal(shown[t.plate], rec.receiptNo, `${t.plate} shows its receipt`);
  }
  // The day's table is read again after the burst: the rows show what the engine holds.
  const first = typed[0];
  await see(`${row(first.plate)} .eod-day`, /KES 1,000\.00 · 1 posting$/);

  // A refused row keeps its values and says why in place; the cursor moves on meanwhile.
  const firstRow = row(first.plate);
  await page.focus(`${firstRow} [name=grossKES]`);
  await page.keyboard.type("500");
  for (const k of ["Enter", "Enter", "m", "Enter"]) await page.keyboard.press(k);
  await page.keyboard.type(first.code);
  for (const k of ["Enter", "Enter"]) await page.keyboard.press(k);
  await see(`${firstRow} .eod-out`, new RegExp(`^DUPLICATE BLOCKED: Code "${first.code}" was already recorded on ${shown[first.plate]}!$`));
  assert.deepEqual(await invalid(firstRow), ["refCode"]);
  assert.deepEqual([await page.inputValue(`${firstRow} [name=grossKES]`), await page.inputValue(`${firstRow} [name=paymentMode]`),
    await page.inputValue(`${firstRow} [name=refCode]`)], ["500", "M-Pesa Paybill", first.code]);
  assert.notEqual(await page.evaluate(() => document.activeElement.closest(".eod-row")?.querySelector(".eod-who b").textContent), first.plate);
  await see("#eod-note", new RegExp(`refused: ${first.plate}`));
  // Checked before sending: letters in the gross and a missing code, both listed, the first focused.
  await page.fill(`${firstRow} [name=grossKES]`, "5ooo");
  await page.fill(`${firstRow} [name=refCode]`, "");
  await page.focus(`${firstRow} [name=notes]`);
  await page.keyboard.press("Enter");
  await see(`${firstRow} .eod-out`, /^Please correct 2 entries\.$/);
  assert.deepEqual(await invalid(firstRow), ["grossKES", "refCode"]);
  assert.deepEqual(await page.$$eval(`${firstRow} .field-problem`, (els) => els.map((e) => e.textContent)),
    ["The gross remittance must be a number.", "Please enter the M-Pesa Paybill / Till Confirmation Code."]);
  assert.equal(await page.evaluate(() => document.activeElement.id), await page.getAttribute(`${firstRow} [name=grossKES]`, "id"));
  const booked = async () => (await call("GET", `/api/remittances?from=${day(0)}&to=${day(0)}&limit=100`)).data.items;
  assert.equal((await booked()).length, FLEET, "nothing refused was booked");
  await shot("endofday-refused");

  // A crew's second instalment whose answer is lost after the engine booked it: the
  // row says so, and Enter again sends the same client reference, booked once.
  const refs = [];
  let loseNext = true;
  await page.route("**/api/remittance", async (route) => {
    refs.push(route.request().postDataJSON().clientRef);
    const res = await route.fetch();
    if (loseNext) { loseNext = false; await route.abort("connectionreset"); } else await route.fulfill({ response: res });
  });
  const second = row(typed[1].plate);
  await page.focus(`${second} [name=grossKES]`);
  await page.keyboard.type("700");
  for (const k of ["Enter", "Enter", "c", "Enter", "Enter", "Enter"]) await page.keyboard.press(k);
  await see(`${second} .eod-out`, /Could not reach the fleet engine/);
  assert.equal(await page.inputValue(`${second} [name=grossKES]`), "700");
  await page.focus(`${second} [name=notes]`);
  await page.keyboard.press("Enter");
  await see(`${second} .eod-out`, /^Posted REM-\d{4}-\d{4}/);
  assert.equal(refs.length, 2);
  assert.ok(refs[0] && refs[0] === refs[1], `the retry repeats the row's reference: ${refs}`);
  assert.equal((await booked()).filter((r) => r.plateNo === typed[1].plate).length, 2, "the lost answer's posting is booked once");
  await page.unroute("**/api/remittance");
  // Up and down move to the same box of the next and previous rows, passing over a crew not in yet.
  const where = () => page.evaluate(() => [document.activeElement.name,
    [...document.querySelectorAll("#eod-rows .eod-row")].indexOf(document.activeElement.closest(".eod-row"))]);
  await page.focus(`${second} [name=refCode]`);
  const [, at] = await where();
  await page.keyboard.press("ArrowDown");
  assert.deepEqual(await where(), ["refCode", at + 1]);
  await page.keyboard.press("ArrowUp");
  assert.deepEqual(await where(), ["refCode", at]);

  // ---- the posting form ----------------------------------------------------------
  await open("remittance");
  assert.equal(await page.inputValue("#rem-vehicle-id"), "", "no vehicle chosen at start");
  await page.fill("#rem-find", plates[1]);
  await page.fill("#rem-gross", "1500");
  // The split preview sits beside the Post button on a desktop, above it on a phone.
  const split = await page.locator("#rem-preview").boundingBox();
  const post = await page.locator("#rem-form button[type=submit]").boundingBox();
  if (width >= 900) assert.ok(split.x + split.width <= post.x && split.y < post.y + post.height, "preview beside Post");
  else assert.ok(split.y + split.height <= post.y, "preview above Post");
  // Ten times the fleet's usual target is asked about; cancelled, nothing is sent.
  await page.fill("#rem-gross", "30001");
  await page.selectOption("#rem-mode", "Stage Cash");
  await page.click("#rem-form button[type=submit]");
  await see("dialog.confirm p", /more than ten times this fleet's usual daily target \(KES 3,000\.00\)/);
  await page.keyboard.press("Escape");
  await page.waitForSelector("dialog.confirm", { state: "detached" });
  // The engine's refusal lands at the field it names, marked and described.
  await page.fill("#rem-gross", "1500");
  await page.selectOption("#rem-mode", "M-Pesa Paybill");
  await page.fill("#rem-ref", first.code);
  await page.click("#rem-form button[type=submit]");
  await see("#rem-ref-problem", /^DUPLICATE BLOCKED: /);
  assert.deepEqual(await invalid("#rem-form"), ["refCode"]);
  assert.match(await page.getAttribute("#rem-ref", "aria-describedby"), /\brem-ref-problem\b/);
  assert.equal(await page.evaluate(() => document.activeElement.id), "rem-ref");
  assert.equal((await booked()).length, FLEET + 1);
  await page.fill("#rem-ref", "QFORM0001");
  assert.deepEqual(await invalid("#rem-form"), [], "a corrected field loses its mark");
  await page.click("#rem-form button[type=submit]");
  await see("#rem-form .form-msg", /^Posted REM-/);
  // Blank again for the next crew, the cursor in the search.
  assert.deepEqual([await page.inputValue("#rem-vehicle-id"), await page.inputValue("#rem-mode"), await page.inputValue("#rem-gross")], ["", "", ""]);
  assert.equal(await page.evaluate(() => document.activeElement.id), "rem-find");
  await shot("remittance-posted");

  // ---- checks in the other forms -------------------------------------------------
  // Three bad fields: all listed, each marked with its sentence under it, the first focused.
  await open("vehicles");
  await page.fill("#veh-crew", "Crew X");
  await page.fill("#veh-target", "5ooo");
  await page.fill("#veh-ins", "2099-01-01");
  await page.fill("#veh-insp", "2099-01-01");
  await page.click("#veh-form button[type=submit]");
  await page.waitForSelector("#veh-form .form-error li");
  assert.deepEqual(await page.$$eval("#veh-form .form-error li", (lis) => lis.map((li) => li.textContent)), [
    "Please enter the Vehicle / Bike Registration Plate (e.g. KDP 882M).",
    "Please enter the Vehicle Owner Name.",
    "The daily target must be a number.",
  ]);
  assert.deepEqual(await invalid("#veh-form"), ["plateNo", "ownerName", "dailyTargetKES"]);
  assert.equal(await text("#veh-target-problem"), "The daily target must be a number.");
  assert.equal(await page.inputValue("#veh-target"), "5ooo", "the letters stay for the clerk to see");
  assert.equal(await page.evaluate(() => document.activeElement.id), "veh-plate");
  await shot("vehicle-three-problems");
  // A target far above the fleet's usual is asked about; confirmed, it is saved.
  await page.fill("#veh-plate", "KDZ 999Z");
  await page.fill("#veh-owner", "Owner Z");
  await page.fill("#veh-target", "45,000");
  await page.click("#veh-form button[type=submit]");
  await see("dialog.confirm p", /KES 45,000\.00/);
  await page.click("dialog.confirm button[value=ok]");
  await see("#veh-form .form-msg", /^Saved KDZ 999Z/);
  const saved = (await call("GET", "/api/state")).data.vehicles.find((v) => v.rawPlate === "KDZ999Z");
  assert.equal(saved?.dailyTargetKES, 45000);

  // A negative cost is refused, not saved as 0; letters in the odometer are refused too.
  await open("service");
  await page.fill("#svc-plate", plates[0]);
  await page.fill("#svc-km", "12o00");
  await page.fill("#svc-cost", "-4500");
  await page.click("#svc-form button[type=submit]");
  await page.waitForSelector("#svc-form .form-error li");
  assert.deepEqual(await invalid("#svc-form"), ["currentKm", "costKES"]);
  assert.equal(await text("#svc-cost-problem"), "The service cost cannot be below KES 0.");
  assert.equal((await call("GET", "/api/state")).data.serviceLogs.length, 0);

  // Payouts and parcels: an amount with letters, and the engine's required fields.
  await open("payouts");
  await page.fill("#pay-amount", "1o0");
  await page.selectOption("#pay-mode", "M-Pesa B2C");
  await page.click("#pay-form button[type=submit]");
  await page.waitForSelector("#pay-form .form-error li");
  assert.deepEqual(await invalid("#pay-form"), ["amountKES", "refCode"]);
  assert.equal(await text("#pay-amount-problem"), "The payout amount must be a number.");
  await open("parcels");
  await page.fill("#par-sname", "Ann");
  await page.fill("#par-fee", "0");
  await page.click("#par-book button[type=submit]");
  await page.waitForSelector("#par-book .form-error li");
  assert.deepEqual(await invalid("#par-book"), ["receiverName", "receiverPhone", "originStage", "destStage", "itemDesc", "feeKES"]);
  assert.equal(await page.evaluate(() => document.activeElement.id), "par-rname");
  assert.equal((await call("GET", "/api/state")).data.parcels.length, 0);

  assert.deepEqual(s.pageErrors, []);
  return s;
});
