// One office day through the browser, against a real engine: settings and
// fleet type, registering vehicles, remittances (mouse and keyboard only),
// refusals that keep the form, a payout, a paybill statement, a parcel, a
// service visit and the reports. Usage: node office_day.mjs <viewport width>
// Screenshots of every screen go to $TAROVELO_UI_SHOTS/<width>/.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { startBrowser, startEngine } from "./harness.mjs";

const width = Number(process.argv[2] || 390);
const height = width < 600 ? 844 : 768;
const shots = join(process.env.TAROVELO_UI_SHOTS || "ui-shots", String(width));
mkdirSync(shots, { recursive: true });

const pad = (n) => String(n).padStart(2, "0");
function day(offset) {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// The interface's own files (the icon font aside) stay small enough for a phone on stage Wi-Fi.
const uiDir = join(process.env.TAROVELO_APP_DIR || ".", "ui");
const uiBytes = readdirSync(uiDir).filter((f) => f !== "fontawesome.ttf")
  .reduce((sum, f) => sum + statSync(join(uiDir, f)).size, 0);
assert.ok(uiBytes < 300 * 1024, `interface files take ${uiBytes} bytes`);

const engine = await startEngine();
const browser = await startBrowser();
let shotNo = 0;
let failed = false;
let lastPage = null;
try {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  lastPage = page;
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  page.setDefaultTimeout(15000);

  const loads = () => page.evaluate(() => Number(document.body.dataset.loaded || 0));
  // Runs an action that changes data and waits until the screens were redrawn from the engine.
  async function changes(action) {
    const before = await loads();
    await action();
    await page.waitForFunction((n) => Number(document.body.dataset.loaded || 0) > n, before);
  }
  async function open(id) {
    const menuLink = page.locator(`nav a[href="#${id}"]`);
    if (!(await menuLink.isVisible())) await page.locator("#nav-more").click();
    await menuLink.scrollIntoViewIfNeeded();
    await menuLink.click();
    await page.waitForSelector(`body[data-screen="${id}"]`);
  }
  const screen = (id) => page.locator(`#screen-${id}`);
  const text = async (sel) => (await page.locator(sel).innerText()).trim();
  // Waits until the element's text matches (screens finish their work after the engine answers).
  async function see(sel, pattern) {
    const re = pattern instanceof RegExp ? pattern : new RegExp(`^${pattern.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
    try {
      await page.waitForFunction(([s, src, flags]) => {
        const el = document.querySelector(s);
        return el && new RegExp(src, flags).test(el.innerText.trim());
      }, [sel, re.source, re.flags], { timeout: 10000 });
    } catch {
      assert.fail(`${sel}: expected ${re} but shows ${JSON.stringify(await text(sel).catch(() => "(missing)"))}`);
    }
    return text(sel);
  }

  // Nothing may stick out sideways: whole page and every visible element of the screen,
  // except inside the boxes that scroll on purpose (engine documents, tables, the menu).
  async function layoutCheck(name) {
    const problems = await page.evaluate(() => {
      const out = [];
      const vw = document.documentElement.clientWidth;
      if (document.documentElement.scrollWidth > vw + 1) out.push(`page scrolls sideways (${document.documentElement.scrollWidth} > ${vw})`);
      const sec = document.querySelector("main > section:not([hidden])");
      for (const el of sec.querySelectorAll("*")) {
        if (el.closest(".doc, .table-wrap, .nav, [hidden]")) continue;
        const r = el.getBoundingClientRect();
        if (r.width && r.right > vw + 1) out.push(`${el.tagName}#${el.id}.${el.className} ends at ${Math.round(r.right)}`);
      }
      // Controls side by side must not overlap.
      const controls = [...sec.querySelectorAll("input, select, textarea, button, .btn")]
        .filter((el) => !el.closest("[hidden], .doc") && el.getBoundingClientRect().width > 0 && !el.closest("label.btn input"));
      for (let i = 0; i < controls.length; i++) {
        for (let j = i + 1; j < controls.length; j++) {
          if (controls[i].contains(controls[j]) || controls[j].contains(controls[i])) continue;
          const a = controls[i].getBoundingClientRect(), b = controls[j].getBoundingClientRect();
          const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 2 &&
            Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 2;
          if (overlap) out.push(`overlap: ${controls[i].id || controls[i].textContent.trim()} / ${controls[j].id || controls[j].textContent.trim()}`);
        }
      }
      return out.slice(0, 10);
    });
    assert.deepEqual(problems, [], `${name} at ${width}px`);
  }
  async function shot(name) {
    await layoutCheck(name);
    shotNo += 1;
    await page.screenshot({ path: join(shots, `${pad(shotNo)}-${name}.png`), fullPage: true });
  }

  await page.goto(engine.url);
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) > 0);
  assert.match(await text("#screen-dashboard .next"), /registering your first PSV Matatu/);
  await shot("dashboard-empty");

  // Settings: fleet name, then the boda preset, whose words show before applying.
  await open("settings");
  // A fresh install stores none of the office's own details: each field is empty and only hints.
  for (const [n, hint] of [["addressLine", "Main Terminus Office, Kenya"], ["phoneEmail", "Stage Office Tel | Email"],
    ["ntsaSaccoRegInfo", "NTSA Operator Lic | Co-op Reg No"], ["paybillBankInfo", "Paybill | Account: Vehicle Plate No"]]) {
    assert.equal(await page.inputValue(`#set-${n}`), "", n);
    assert.equal(await page.getAttribute(`#set-${n}`, "placeholder"), hint);
  }
  await page.fill("#set-fleetName", "Kijabe Boda Riders");
  // The logo is shrunk in the browser and stored as an image data URI.
  await page.setInputFiles("#set-logo", join(uiDir, "app-icon.png"));
  await page.waitForSelector("#set-logo-img:not([hidden])");
  await changes(() => page.click("#set-details button[type=submit]"));
  await see("#fleet-name", "Kijabe Boda Riders");
  assert.match(await page.getAttribute("#fleet-mark", "src"), /^data:image\/png;base64,/);
  assert.ok(await page.$eval("#fleet-mark", (img) => img.naturalWidth > 0 && img.naturalWidth <= 320));
  await see("#set-details .form-msg", /Saved/);
  await page.selectOption("#set-type", "boda_lease");
  assert.match(await text("#set-preset-labels"), /Motorbike \/ Tuk-Tuk/);
  assert.equal(await text('nav a[href="#vehicles"]'), "PSV Matatus");
  await changes(() => page.click("#set-preset button[type=submit]"));
  await see('nav a[href="#vehicles"]', "Bikes & Tuk-Tuks");
  await see("#set-preset .form-msg", /Bikes & Tuk-Tuks/);
  await shot("settings");

  // Vehicles: the plate takes its display form while typed; one has expired insurance.
  await open("vehicles");
  assert.equal(await text("#screen-vehicles h2"), "Bikes & Tuk-Tuks");
  assert.equal(await text('label[for="veh-crew"]'), "Assigned Rider");
  const fleet = [
    { plate: "kdp882m", shown: "KDP 882M", code: "B01", owner: "Jane Wambui", crew: "Peter Mwangi", ins: day(200), insp: day(180) },
    { plate: "kmea123a", shown: "KMEA 123A", code: "B02", owner: "Samuel Kiprono", crew: "Ali Hassan", ins: day(5), insp: day(150) },
    { plate: "kbz456c", shown: "KBZ 456C", code: "B03", owner: "Grace Achieng", crew: "Tom Odhiambo", ins: day(-1), insp: day(90) },
  ];
  for (const v of fleet) {
    await page.click("#veh-plate");
    await page.keyboard.type(v.plate);
    assert.equal(await page.inputValue("#veh-plate"), v.shown);
    await page.fill("#veh-code", v.code);
    await page.fill("#veh-route", "Kijabe - Nairobi");
    await page.fill("#veh-owner", v.owner);
    await page.fill("#veh-ophone", "0712 000 111");
    await page.fill("#veh-crew", v.crew);
    await page.fill("#veh-target", "3500");
    await page.fill("#veh-fee", "200");
    await page.fill("#veh-sav", "100");
    await page.fill("#veh-ins", v.ins);
    await page.fill("#veh-insp", v.insp);
    await changes(() => page.click("#veh-form button[type=submit]"));
    await see("#veh-form .form-msg", new RegExp(`Saved ${v.shown}`));
  }
  assert.equal(await page.locator("#veh-list li[data-plate]").count(), 3);
  assert.match(await text('#veh-list li[data-plate="KBZ456C"]'), /Grounded/);
  assert.match(await text('#veh-list li[data-plate="KMEA123A"]'), /Expires soon/);
  await page.click('#veh-list button[aria-label="Stage pass for KDP 882M"]');
  await page.waitForSelector("#veh-pass:not([hidden]) .doc *");
  await shot("vehicles");

  // Remittance: pick by owner name, watch the split, post, print.
  await open("remittance");
  await page.fill("#rem-find", "wambui");
  await page.fill("#rem-gross", "3000");
  await page.fill("#rem-fuel", "500");
  await page.selectOption("#rem-mode", "M-Pesa Paybill");
  const split = await text("#rem-preview");
  for (const part of ["KES 200.00", "KES 100.00", "KES 2,200.00", "KES 500.00"]) assert.ok(split.includes(part), `${part} in ${split}`);
  assert.match(split, /Stage \/ Tracker Fee/);
  await page.fill("#rem-ref", "QAB1CD2EF3");
  await changes(() => page.click("#rem-form button[type=submit]"));
  const firstReceipt = await see("#rem-receipt-no", /^REM-\d{4}-0001$/);
  assert.ok((await text("#rem-receipt .doc")).length > 20);
  assert.doesNotMatch(await text("#rem-receipt .doc"), /Main Terminus|Stage Office Tel|Co-op Reg No|·\s*·/);
  await page.click("#rem-print");
  await page.waitForFunction((no) => document.getElementById("print-frame").srcdoc.includes(no), firstReceipt);
  assert.match(await page.getAttribute("#print-frame", "srcdoc"), /size:A4/);
  await page.click("#rem-print-thermal");
  await page.waitForFunction(() => /<pre>/.test(document.getElementById("print-frame").srcdoc));
  assert.match(await page.getAttribute("#print-frame", "srcdoc"), /size:80mm/);
  await shot("remittance-receipt");

  // Keyboard only: menu link, search, list, amount, mode, Enter.
  await page.evaluate(() => { document.activeElement?.blur(); window.scrollTo(0, 0); });
  await page.evaluate(() => document.querySelector('nav a[href="#dashboard"]').focus());
  let guard = 0;
  while (!(await page.evaluate(() => document.activeElement?.getAttribute("href") === "#remittance"))) {
    await page.keyboard.press("Tab");
    assert.ok(++guard < 20, "Tab never reached the Remittance link");
  }
  await page.keyboard.press("Enter");
  await page.waitForSelector('body[data-screen="remittance"]');
  assert.equal(await page.evaluate(() => document.activeElement.id), "rem-find");
  await page.keyboard.type("KMEA");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.id), "rem-vehicle-id");
  await page.keyboard.press("Tab");
  await page.keyboard.type("2500");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  // The mode starts unchosen after every posting: first M-Pesa Paybill, then Stage Cash.
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.inputValue("#rem-mode"), "Stage Cash");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "rem-ref");
  await changes(() => page.keyboard.press("Enter"));
  await see("#rem-receipt-no", /^REM-\d{4}-0002$/);
  await see("#rem-receipt .doc", /KMEA 123A/);

  // Refusals: the engine's sentence beside the form, everything typed still there.
  await page.fill("#rem-find", "KBZ");
  await page.fill("#rem-gross", "2000");
  await page.selectOption("#rem-mode", "M-Pesa Paybill");
  await page.fill("#rem-ref", "QGR0UND01");
  await page.click("#rem-form button[type=submit]");
  await page.waitForSelector("#rem-form .form-error:not([hidden])");
  assert.equal(await text("#rem-form .form-error"),
    `COMPLIANCE GROUNDED: KBZ 456C PSV Insurance expired on ${day(-1)}! Renew insurance on the Bikes & Tuk-Tuks screen before stage dispatch.`);
  assert.equal(await page.inputValue("#rem-gross"), "2000");
  assert.equal(await page.inputValue("#rem-ref"), "QGR0UND01");
  await shot("remittance-grounded");
  await page.fill("#rem-find", "KDP");
  await page.fill("#rem-ref", "qab1cd2ef3");
  await page.click("#rem-form button[type=submit]");
  await page.waitForFunction(() => /DUPLICATE/.test(document.querySelector("#rem-form .form-error")?.textContent || ""));
  assert.equal(await text("#rem-form .form-error"),
    `DUPLICATE BLOCKED: Code "QAB1CD2EF3" was already recorded on ${firstReceipt}!`);
  assert.equal(await page.inputValue("#rem-gross"), "2000");
  assert.equal(await page.inputValue("#rem-ref"), "qab1cd2ef3");

  await open("dashboard");
  await see("#dash-tiles", /KES 5,500\.00/);
  assert.match(await text("#dash-rem"), new RegExp(firstReceipt));
  assert.match(await text("#dash-grounded"), /KBZ 456C/);
  assert.match(await text("#dash-expiring"), /KMEA 123A/);
  assert.equal(await text("#fleet-status"), "1 Grounded");

  // Payout from the balance the remittance left.
  await open("payouts");
  // The boda owner label takes "an": "Pay out an Asset Financier / Owner".
  assert.equal(await page.$eval("#pay-form", (f) => f.previousElementSibling.textContent.trim()),
    "Pay out an Asset Financier / Owner");
  await page.click('#pay-balances button[aria-label="Pay KDP 882M"]');
  assert.match(await text("#pay-balance"), /KES 2,200\.00/);
  await page.fill("#pay-amount", "1000");
  await page.selectOption("#pay-mode", "Cash");
  await changes(() => page.click("#pay-form button[type=submit]"));
  await see("#pay-voucher-no", /^OUT-\d{4}-0001$/);
  assert.ok((await text("#pay-voucher .doc")).length > 20);
  await shot("payout-voucher");

  // Paybill statement: one matched, one unmatched, one already recorded.
  await open("mpesa");
  const csv = [
    "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference(VehiclePlate_e.g._KDP882M),PaidInKES",
    `QMT1AA11,${day(0)} 08:00:00,0712345678,JOHN KAMAU,kmea123a,"1,800.00"`,
    `QMT2BB22,${day(0)} 08:10:00,0722000111,MARY WANJIRU,XYZ999,950.00`,
    `QAB1CD2EF3,${day(0)} 08:20:00,0712345678,JOHN KAMAU,KDP882M,3000.00`,
  ].join("\n");
  if (width < 600) {
    await page.setInputFiles("#mp-csv", { name: "statement.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
  } else {
    // Drag and drop of a file onto the box, as from the file manager.
    const dt = await page.evaluateHandle((body) => {
      const d = new DataTransfer();
      d.items.add(new File([body], "statement.csv", { type: "text/csv" }));
      return d;
    }, csv);
    await page.dispatchEvent("#mp-drop", "drop", { dataTransfer: dt });
  }
  await page.waitForFunction(() => /4 line/.test(document.getElementById("mp-file").textContent));
  await changes(() => page.click("#mp-upload button[type=submit]"));
  await see("#mp-matched", "1");
  assert.deepEqual([await text("#mp-matched"), await text("#mp-unmatched"), await text("#mp-dupes"), await text("#mp-nonpay")], ["1", "1", "1", "0"]);
  assert.match(await text("#mp-layout"), /six-column template/);
  assert.equal(await page.locator('#mp-queue li button[aria-label^="Assign"]').count(), 1);
  assert.match(await text("#mp-queue"), /QMT2BB22/);
  await page.click("#mp-template");
  await page.waitForFunction(() => /tarovelo_paybill_template\.csv/.test(document.getElementById("mp-template-path").textContent));
  await shot("mpesa-imported");
  await page.click('#mp-queue button[aria-label="Assign QMT2BB22"]');
  await page.fill("#mp-assign-find", "KDP");
  await changes(() => page.click("#mp-assign button[type=submit]"));
  await see("#mp-receipt-no", /^REM-\d{4}-\d{4}$/);
  await see("#mp-queue", /No unmatched payments/);
  await shot("mpesa-assigned");

  // A later statement reverses the payment whose owner share was paid out above: the
  // void is refused, so the reversal waits in the list that needs attention, and the
  // line the import could not read is named by its number.
  const later = [
    "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,Withdrawn,Balance,Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,A/C No.",
    `QRV9ZZ0001,${day(0)} 12:00:00,,Reversal of QAB1CD2EF3,Completed,,"-3,000.00",,true,Reversal,,QAB1CD2EF3,`,
    `QRV9ZZ0002,${day(0)} 12:05:00,,Pay Bill Online,Completed,lots,,,true,Pay Bill Online,,,KDP882M`,
  ].join("\r\n");
  await page.setInputFiles("#mp-csv", { name: "later.csv", mimeType: "text/csv", buffer: Buffer.from(later) });
  await page.waitForFunction(() => /3 line/.test(document.getElementById("mp-file").textContent));
  await changes(() => page.click("#mp-upload button[type=submit]"));
  await see("#mp-attention-count", "1");
  assert.deepEqual([await text("#mp-nonpay"), await text("#mp-unreadable"), await text("#mp-reversed"), await text("#mp-undated")],
    ["1", "1", "0", "0"]);
  assert.match(await text("#mp-unreadable-lines"), /line 3 of the file/);
  await see("#mp-attention-list", new RegExp(`${firstReceipt}[\\s\\S]*KDP 882M[\\s\\S]*QRV9ZZ0001[\\s\\S]*OUT-\\d{4}-0001`));
  await shot("mpesa-attention");

  // Parcel: booked, found, made ready, refused with a wrong code, collected.
  await open("parcels");
  await page.fill("#par-sname", "Alice Njeri");
  await page.fill("#par-sphone", "0700111222");
  await page.fill("#par-rname", "Brian Otieno");
  await page.fill("#par-rphone", "0733444555");
  await page.fill("#par-from", "Nairobi CBD");
  await page.fill("#par-to", "Kijabe");
  await page.fill("#par-plate", "KDP 882M");
  await page.fill("#par-item", "Box of books");
  await page.fill("#par-fee", "300");
  await changes(() => page.click("#par-book button[type=submit]"));
  const waybill = await see("#par-wb", /^WB-\d{4}-0001$/);
  const pickup = await see("#par-code", /^\d{4}$/);
  await shot("parcel-booked");
  await page.fill("#par-find-no", waybill.toLowerCase());
  await page.click("#par-find button[type=submit]");
  await page.waitForSelector("#par-found:not([hidden])");
  assert.equal(await text("#par-found-status"), "Dispatched");
  await changes(() => page.click("#par-ready"));
  await see("#par-found-status", "Ready for Pickup");
  const wrong = pickup === "1000" ? "1001" : "1000";
  await page.fill("#par-pickup", wrong);
  await page.click("#par-collect button[type=submit]");
  await page.waitForSelector("#par-collect .form-error:not([hidden])");
  assert.equal(await text("#par-collect .form-error"),
    `Pickup code "${wrong}" does not match the 4-digit receiver pickup code for ${waybill}.`);
  assert.equal(await page.inputValue("#par-pickup"), wrong);
  await page.fill("#par-pickup", pickup);
  await changes(() => page.click("#par-collect button[type=submit]"));
  await see("#par-found-status", "Collected");
  await shot("parcel-collected");

  // Service visit: next due falls back to +5,000 km.
  await open("service");
  await page.fill("#svc-plate", "kdp882m");
  await page.fill("#svc-km", "85000");
  await page.fill("#svc-cost", "4500");
  await changes(() => page.click("#svc-form button[type=submit]"));
  await see("#svc-form .form-msg", /KDP 882M.*90,000 km/);
  await see("#svc-list", /90,000/);
  await shot("service-logs");

  // Reports: each kind previewed, the statement for a chosen vehicle, then the export.
  await open("reports");
  const docNo = { summary: /FLT-\d{8}/, compliance: /CMP-\d{8}/, owners: /OWN-\d{8}/, vehicle: /STM-KDP882M/ };
  for (const kind of Object.keys(docNo)) {
    await page.check(`#rep-form input[value="${kind}"]`);
    if (kind === "vehicle") await page.fill("#rep-find", "KDP");
    await page.click("#rep-form button[type=submit]");
    await page.waitForFunction((k) => document.getElementById("rep-doc").dataset.kind === k, kind);
    await page.waitForFunction((re) => new RegExp(re).test(document.querySelector("#rep-doc .doc").innerText), docNo[kind].source);
    await shot(`report-${kind}`);
  }
  await page.click("#rep-export button[type=submit]");
  await page.waitForSelector("#rep-files li");
  const files = await text("#rep-files");
  // Kept copies: each name carries its period and the export time.
  for (const f of [/1_stage_closing_signoff_\d{4}-\d\d-\d\d_\d{8}-\d{6}\.html/, /2_ntsa_insurance_watchlist_all_\d{8}-\d{6}\.html/,
    /3_owner_payout_schedule_all_/, /4_vehicle_statement_all_/, /5_owner_statement_all_/, /fleet_audit_all_\d{8}-\d{6}\.csv/])
    assert.match(files, f);
  await shot("reports-exported");

  // End of day: the dashboard shows the day's work and the milestones it earned.
  await open("dashboard");
  const milestones = await page.$$eval("#dash-milestones .milestone", (els) => els.map((e) => e.classList.contains("on")));
  assert.deepEqual(milestones, [true, true, false, true, true]);
  // The period's lists arrive after the screen opens: wait for them, not read at once.
  await see("#dash-pay", /OUT-\d{4}-0001/);
  await see("#dash-attention-list", /KDP 882M[\s\S]*OUT-\d{4}-0001/);
  assert.match(await text("#dash-tiles"), /\b1 voucher\b(?!s)/);
  await shot("dashboard-end");

  // Every control of every screen has a label a screen reader can announce (screens
  // load when first opened: the ones this day did not open are loaded first).
  const emptyScreens = await page.evaluate(async () => {
    const { loadScreen } = await import("/velkan-shell.js");
    const sections = [...document.querySelectorAll("main > section")];
    for (const sec of sections) await loadScreen(sec.id.replace(/^screen-/, ""));
    return sections.filter((sec) => !sec.childElementCount).map((sec) => sec.id);
  });
  assert.deepEqual(emptyScreens, []);
  const unlabelled = await page.evaluate(() => [...document.querySelectorAll("input, select, textarea")]
    .filter((el) => el.type !== "hidden" && !el.labels?.length && !el.getAttribute("aria-label"))
    .map((el) => el.id || el.name || el.outerHTML.slice(0, 60)));
  assert.deepEqual(unlabelled, []);
  assert.deepEqual(pageErrors, []);
  console.log(`office day at ${width}px: ok, ${shotNo} screenshots in ${shots}`);
} catch (e) {
  failed = true;
  console.error(e);
  // What the screen showed when it went wrong.
  await lastPage?.screenshot({ path: join(shots, "failure.png"), fullPage: true }).catch(() => {});
} finally {
  await browser.close();
  await engine.stop();
}
process.exit(failed ? 1 : 0);
