// Printing on an 80 mm roll from Chromium, against a real engine: the document the
// shell puts in its print frame (a posted receipt's thermal slip, the receipt on the
// 80 mm paper setting, a slip longer than a sheet) prints to PDF as one page 80 mm
// wide; the A4 setting still prints on A4. The page sizes are read from the PDF.
// Usage: node print_roll.mjs <viewport width>
import assert from "node:assert/strict";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);
const PT_PER_MM = 72 / 25.4;
const ROLL_PT = 80 * PT_PER_MM; // 226.77
const A4_PT = [210 * PT_PER_MM, 297 * PT_PER_MM];

// [width, height] in points of every page of a PDF.
function pageSizes(pdf) {
  return [...pdf.toString("latin1").matchAll(/\/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\]/g)]
    .map((m) => [Number(m[3]) - Number(m[1]), Number(m[4]) - Number(m[2])]);
}

await run(`print roll ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "print_roll" }));
  const { page, call, pageErrors } = s;
  const saved = await call("POST", "/api/vehicle", {
    plateNo: "KDA 201A", ownerName: "Jane Wambui", crewName: "Peter Mwangi", routeName: "Town - Rongai",
    dailyTargetKES: 3000, dailySaccoFeeKES: 200, dailySavingsKES: 100,
    insuranceExpiry: "2099-01-01", inspectionExpiry: "2099-01-01" });
  assert.equal(saved.status, 200, JSON.stringify(saved.data));
  const d = new Date();
  const workDate = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  const posted = await call("POST", "/api/remittance", { vehicleId: saved.data.vehicleId, workDate, grossKES: 3000, paymentMode: "Stage Cash" });
  assert.equal(posted.status, 200, JSON.stringify(posted.data));
  const { receiptHTML, thermal80mm } = posted.data;
  assert.match(thermal80mm, /KDA/);

  await page.goto(s.engine.url + "#dashboard");
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) > 0);
  // The PDF page shows what the frame held as a page of the engine's origin, so the
  // documents' images load as they did in the frame.
  const pdfPage = await s.context.newPage();
  let framed = "";
  await pdfPage.route(s.engine.url + "printed-frame", (route) => route.fulfill({ contentType: "text/html; charset=utf-8", body: framed }));

  // Each case prints through the shell and returns what its print frame then held.
  const longSlip = Array.from({ length: 160 }, (_, i) => `Line ${i + 1}`.padEnd(42, ".")).join("\r\n");
  for (const [name, how, content, paperWidth, fitsSheet] of [
    ["thermal slip", "thermal", thermal80mm, ROLL_PT, true],
    ["receipt on the 80 mm setting", "80mm", receiptHTML, ROLL_PT, null],
    ["thermal slip longer than a sheet", "thermal", longSlip, ROLL_PT, false],
    ["receipt on the A4 setting", "a4", receiptHTML, A4_PT[0], true],
  ]) {
    framed = await page.evaluate(async ([kind, text]) => {
      const shell = await import("/velkan-shell.js");
      if (kind === "thermal") await shell.printThermal(text, "Slip");
      else await shell.printHtml(text, "Receipt", kind);
      return document.getElementById("print-frame").contentDocument.documentElement.outerHTML;
    }, [how, content]);
    await pdfPage.goto(s.engine.url + "printed-frame");
    const sizes = pageSizes(await pdfPage.pdf({ preferCSSPageSize: true, printBackground: true }));
    assert.equal(sizes.length, 1, `${name}: ${sizes.length} pages ${JSON.stringify(sizes)}`);
    const [w, h] = sizes[0];
    assert.ok(Math.abs(w - paperWidth) < 1, `${name}: page ${w} pt wide, expected ${paperWidth.toFixed(2)}`);
    if (how === "a4") assert.ok(Math.abs(h - A4_PT[1]) < 1, `${name}: page ${h} pt long`);
    // A roll page is as long as its slip: shorter than a sheet, or longer when the slip is.
    else if (fitsSheet !== null) assert.equal(h < A4_PT[1], fitsSheet, `${name}: page ${h} pt long`);
  }
  assert.deepEqual(pageErrors, []);
  return s;
});
