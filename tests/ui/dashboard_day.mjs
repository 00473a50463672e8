// The dashboard's day at a glance, against a real engine: the table by vehicle is the
// first thing on the screen, with paid, short, not-yet-paid and grounded vehicles,
// problems first; the picker switches the table, the tiles and the charts to yesterday
// and to this month and says which period is shown.
// Usage: node dashboard_day.mjs <viewport width>
import assert from "node:assert/strict";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);

function day(offset) {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

await run(`dashboard day ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "dashboard_day" }));
  const { page, see, shot, call, text } = s;
  const ids = {};
  for (const [plateNo, insuranceExpiry] of [["KDA 201A", "2099-01-01"], ["KDB 302B", "2099-01-01"],
    ["KDC 403C", "2099-01-01"], ["KDD 504D", day(-2)]]) {
    const saved = await call("POST", "/api/vehicle", {
      plateNo, ownerName: "Owner " + plateNo, crewName: "Crew " + plateNo, routeName: "Town - Rongai",
      dailyTargetKES: 3000, dailySaccoFeeKES: 200, dailySavingsKES: 100, insuranceExpiry, inspectionExpiry: "2099-01-01" });
    assert.equal(saved.status, 200, JSON.stringify(saved.data));
    ids[plateNo] = saved.data.vehicleId;
  }
  for (const [plate, workDate, grossKES] of [["KDA 201A", day(0), 3000], ["KDB 302B", day(0), 1000], ["KDC 403C", day(-1), 2500]]) {
    const posted = await call("POST", "/api/remittance", { vehicleId: ids[plate], workDate, grossKES, paymentMode: "Stage Cash" });
    assert.equal(posted.status, 200, JSON.stringify(posted.data));
  }
  const table = async () => page.$$eval("#dash-by-vehicle tbody tr", (rows) =>
    rows.map((r) => [r.querySelector("b")?.textContent, r.querySelector(".badge")?.textContent]));

  await page.goto(s.engine.url + "#dashboard");
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) > 0);
  await see("#dash-period-title", new RegExp(`^Today, \\w{3} ${Number(day(0).slice(8))} `));
  await see("#dash-by-vehicle tbody", /KDA 201A/);
  // Nothing comes before the table: it is the screen's first card, above the tiles.
  assert.equal(await page.$eval("#screen-dashboard .card", (c) => c.id), "dash-day");
  const tableBox = await page.locator("#dash-by-vehicle").boundingBox();
  const tilesBox = await page.locator("#dash-tiles").boundingBox();
  assert.ok(tableBox.y < tilesBox.y, "the table sits above the tiles");
  assert.deepEqual(await table(), [["KDC 403C", "Not yet paid"], ["KDB 302B", "Short"], ["KDD 504D", "Grounded"], ["KDA 201A", "Paid"]]);
  assert.match(await text("#dash-by-vehicle tbody tr:nth-child(2)"), /KES 1,000\.00\s+KES 3,000\.00\s+KES 2,000\.00\s+1/);
  assert.equal(await text("#dash-period-note"), "1 paid · 1 short · 1 not yet paid · 1 grounded");
  await see("#dash-tiles", /KES 4,000\.00/);
  await page.waitForSelector("#dash-chart-daily svg");
  assert.equal(await page.getAttribute("#dash-charts", "hidden"), null);
  await shot("today");

  await page.click('[data-period="yesterday"]');
  await see("#dash-period-title", /^Yesterday, /);
  await see("#dash-tiles .tile", /KES 2,500\.00/);
  assert.equal(await page.getAttribute('[data-period="yesterday"]', "aria-pressed"), "true");
  assert.equal(await page.inputValue("#dash-date"), day(-1));
  assert.deepEqual(await table(), [["KDA 201A", "Not yet paid"], ["KDB 302B", "Not yet paid"], ["KDC 403C", "Short"], ["KDD 504D", "Grounded"]]);
  await shot("yesterday");

  // Yesterday and today both fall in this month unless today is the 1st.
  await page.click('[data-period="month"]');
  await see("#dash-period-title", /^This month, /);
  if (day(0).slice(8) !== "01") await see("#dash-tiles .tile", /KES 6,500\.00/);

  // Any day from the calendar; a day with nothing posted shows every vehicle unpaid.
  await page.fill("#dash-date", "2026-01-05");
  await page.dispatchEvent("#dash-date", "change");
  await see("#dash-period-title", /^Mon 5 Jan 2026$/);
  await see("#dash-tiles .tile", /KES 0\.00/);
  assert.equal(await page.getAttribute('[data-period="today"]', "aria-pressed"), "false");
  assert.deepEqual(s.pageErrors, []);
});
