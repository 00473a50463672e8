// The frame of the office at one width: every screen of the menu (read from the menu
// itself, so a screen added later is covered) passes axe-core with no serious or
// critical violation and is saved as a full-page screenshot; the first field of the
// daily screens sits high enough on a phone; a screen chosen from a scrolled page
// opens at its heading; the skip link, the focus ring and the menu's own scrolling;
// money figures kept whole; the offline banner (the engine's calls blocked by the
// browser's routing and let through again, then the engine process stopped); a
// cashier without the financials right sees no money tile and no control of a right
// the role lacks. Usage: node layout.mjs <width>
import assert from "node:assert/strict";
import { readdirSync, rmSync } from "node:fs";
import net from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);
const phone = width < 600;
const axePath = join(dirname(fileURLToPath(import.meta.url)), "../../node_modules/axe-core/axe.min.js");
const DAILY = ["dashboard", "remittance", "endofday", "payouts", "mpesa"];

// The serious and critical axe-core violations of the page as it stands, one line each.
async function axeFindings(page, label) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: axePath });
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.impact} ${v.id}: ${v.help}\n    ${v.nodes.slice(0, 5).map((n) => n.target.join(" ")).join("\n    ")}`);
  });
  return found.map((f) => `${label}: ${f}`);
}

function noViolations(list) {
  if (list.length) console.error(list.join("\n"));
  assert.deepEqual(list, [], "axe-core found serious or critical violations");
}

await run(`layout ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "layout" }));
  const { page, open, shot, call, see } = s;
  const axe = (label) => axeFindings(page, label);
  // Screenshots of an earlier run would mix with this one's numbering.
  for (const f of readdirSync(s.shots)) rmSync(join(s.shots, f), { force: true });

  // A small fleet with a day's postings, so the screens show what an office sees.
  const plates = ["KDA 101A", "KDB 202B", "KCC 303C"];
  for (const [i, plateNo] of plates.entries()) {
    const r = await call("POST", "/api/vehicle", { plateNo, ownerName: `Owner ${i + 1}`, crewName: `Crew ${i + 1}`,
      routeName: "Town - Rongai", dailyTargetKES: 3000, insuranceExpiry: "2099-01-01", inspectionExpiry: "2099-01-01" });
    assert.equal(r.status, 200, JSON.stringify(r.data));
  }
  const vehicles = (await call("GET", "/api/state")).data.vehicles;
  // A seven-figure gross: the widest figure a tile has to hold on one line.
  for (const [v, gross] of [[vehicles[0], 1234567], [vehicles[1], 2500]]) {
    const r = await call("POST", "/api/remittance", { vehicleId: v.id, grossKES: gross, fuelKES: 0, paymentMode: "Stage Cash" });
    assert.equal(r.status, 200, JSON.stringify(r.data));
  }

  await page.goto(s.engine.url);
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) > 0);

  // The skip link is the first stop of the Tab key and lands in the screen.
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.className), "skip-link");
  await page.keyboard.press("Enter");
  assert.ok(await page.evaluate(() => document.getElementById("main").contains(document.activeElement)), "skip link moves focus into the screen");
  assert.equal(await page.evaluate(() => location.hash), "", "the skip link leaves the address alone");

  // The focus ring against what lies behind it, for a control in each part of the frame.
  const ringContrast = (sel) => page.evaluate((q) => {
    const el = document.querySelector(q);
    el.focus({ focusVisible: true });
    const rgb = (c) => c.match(/[\d.]+/g).map(Number);
    const lum = ([r, g, b]) => [r, g, b].map((c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; })
      .reduce((a, c, i) => a + c * [0.2126, 0.7152, 0.0722][i], 0);
    let bg = el.parentElement;
    while (bg && rgb(getComputedStyle(bg).backgroundColor)[3] === 0) bg = bg.parentElement;
    const ring = lum(rgb(getComputedStyle(el).outlineColor));
    const back = lum(rgb(getComputedStyle(bg || document.body).backgroundColor));
    const style = getComputedStyle(el).outlineStyle;
    return style === "none" ? 0 : (Math.max(ring, back) + 0.05) / (Math.min(ring, back) + 0.05);
  }, sel);
  for (const sel of ['.nav a[href="#remittance"]', "#screen-dashboard [data-period=today]", "#dash-date"]) {
    assert.ok(await ringContrast(sel) >= 3, `focus ring of ${sel}: ${await ringContrast(sel)}:1`);
  }
  await page.evaluate(() => document.activeElement.blur());

  // Money is never split between "KES" and its figure, in the dashboard's tiles and lists.
  await see("#dash-tiles .tile", /KES 1,237,067\.00/);
  const split = await page.evaluate(() => [...document.querySelectorAll("#dash-tiles .v, #dash-tiles .money, .rows .side b")]
    .filter((el) => el.getClientRects().length > 1 || (el.classList.contains("v") && (el.scrollWidth > el.clientWidth + 1 ||
      el.getBoundingClientRect().height > 1.6 * parseFloat(getComputedStyle(el).lineHeight))))
    .map((el) => el.textContent));
  assert.deepEqual(split, [], "money figures wrapped or cut");

  // Dashboard order: the day by vehicle, then the charts, then the rest.
  const order = await page.evaluate(() => [...document.querySelectorAll("#screen-dashboard > *")].map((el) => el.id).filter(Boolean));
  assert.deepEqual(order.slice(0, 2), ["dash-day", "dash-charts"]);

  if (!phone) {
    // The grouped menu scrolls on its own and is never taller than the window.
    const menu = await page.evaluate(() => {
      const nav = document.querySelector(".nav"), r = nav.getBoundingClientRect();
      return { bottom: r.bottom, own: nav.scrollHeight > nav.clientHeight && getComputedStyle(nav).overflowY === "auto",
        heads: [...nav.querySelectorAll(".nav-head")].map((h) => h.textContent) };
    });
    assert.ok(menu.bottom <= 768, `menu ends at ${menu.bottom}`);
    assert.ok(menu.own, "the menu scrolls on its own");
    assert.deepEqual(menu.heads, ["Daily work", "Fleet", "Office tools", "Settings"]);
    // A screen reached by its address (a link inside another screen) shows its menu entry.
    await page.evaluate(() => { document.querySelector(".nav").scrollTop = 0; location.hash = "about"; });
    await page.waitForSelector('body[data-screen="about"]');
    assert.ok(await page.evaluate(() => {
      const l = document.querySelector('.nav a[href="#about"]').getBoundingClientRect(), n = document.querySelector(".nav").getBoundingClientRect();
      return l.top >= n.top && l.bottom <= n.bottom;
    }), "About's menu entry scrolled into the menu's view");
  } else {
    // The daily screens sit in the bar, the rest behind "More".
    // (End of day only where this build has its screen.)
    const bar = await page.evaluate((daily) => ({
      shown: [...document.querySelectorAll(".nav-daily a")].filter((a) => a.offsetParent).map((a) => a.getAttribute("href").slice(1)),
      built: daily.filter((id) => document.getElementById(`screen-${id}`)),
    }), DAILY);
    assert.deepEqual(bar.shown, bar.built);
    assert.ok(await page.isHidden('.nav a[href="#vehicles"]'), "Vehicles waits behind More");
    // The sheet opens within the window under the bar, and Escape folds it back.
    await page.click("#nav-more");
    assert.equal(await page.getAttribute("#nav-more", "aria-expanded"), "true");
    const sheet = await page.evaluate(() => document.getElementById("nav-sheet").getBoundingClientRect());
    assert.ok(sheet.bottom <= 844 && (await page.isVisible('.nav a[href="#about"]')), `sheet ends at ${sheet.bottom}`);
    await shot("more-sheet");
    noViolations(await axe("more sheet"));
    await page.keyboard.press("Escape");
    assert.ok(await page.isHidden('.nav a[href="#vehicles"]'));
    const bottom = await page.evaluate(() => document.querySelector(".nav").getBoundingClientRect().bottom);
    assert.ok(bottom <= 200, `the top bar ends at ${bottom}`);
  }

  // Every screen of the menu: axe, a screenshot, the first field, the heading in view.
  const ids = await page.evaluate(() => [...document.querySelectorAll(".nav a[href^='#']")]
    .filter((a) => !a.hidden).map((a) => a.getAttribute("href").slice(1)));
  assert.ok(ids.length >= 20, `menu lists ${ids.length} screens`);
  const violations = [];
  for (const id of ids) {
    // Chosen from a page scrolled to its end: the screen must open at its heading.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await open(id);
    await page.waitForLoadState("networkidle");
    const view = await page.evaluate((sid) => {
      const sec = document.getElementById(`screen-${sid}`);
      const h = sec.querySelector("h2").getBoundingClientRect();
      const cover = Math.max(...[...document.querySelectorAll(".nav, .topbar")].filter((el) => getComputedStyle(el).position === "sticky")
        .map((el) => (el.getBoundingClientRect().top <= 0 ? el.getBoundingClientRect().bottom : 0)), 0);
      const field = [...sec.querySelectorAll("input:not([type=hidden]), select, textarea")].find((el) => el.getClientRects().length);
      return { top: h.top, bottom: h.bottom, cover, field: field ? field.getBoundingClientRect().top + window.scrollY : null, fieldId: field?.id };
    }, id);
    assert.ok(view.top >= view.cover - 1 && view.bottom <= innerHeightOf(width), `${id}: heading at ${view.top} (covered to ${view.cover})`);
    if (phone && DAILY.includes(id) && view.field !== null)
      assert.ok(view.field <= 300, `${id}: first field #${view.fieldId} at ${Math.round(view.field)} px`);
    violations.push(...await axe(id));
    await shot(id);
  }
  noViolations(violations);

  // The engine stops answering (every call refused by the browser's routing): the
  // banner comes, the figures grey, the status pill stops claiming the fleet is legal;
  // when calls go through again the light ping clears it.
  await open("dashboard");
  await page.route("**/api/**", (r) => r.abort("connectionrefused"));
  await open("remittance");
  await open("dashboard");
  await page.waitForSelector("#offline:not([hidden])");
  assert.ok(await page.evaluate(() => document.body.classList.contains("offline")));
  assert.doesNotMatch(await page.innerText("#fleet-status"), /Road Legal/i);
  // The last figures stay on the reopened dashboard, greyed as stale.
  await see("#dash-tiles .tile", /KES 1,237,067\.00/);
  assert.equal(await page.$eval("#dash-tiles .tile", (t) => getComputedStyle(t).filter), "grayscale(1)");
  await shot("offline");
  noViolations(await axe("offline"));
  await page.unroute("**/api/**");
  await page.waitForSelector("#offline", { state: "hidden", timeout: 15000 });
  await see("#fleet-status", /Road Legal/);
  assert.ok(!(await page.evaluate(() => document.body.classList.contains("offline"))));

  // A cashier (no financials right) signed in: no money tile, no money column.
  const cfg = (await call("GET", "/api/velkan/rbac/config")).data;
  const users = cfg.users.map((u) => (u.roleId === "admin" ? { ...u, pin: "1357" } : u));
  users.push({ name: "Wanjiru Kamau", username: "wanjiru", roleId: "cashier", active: true, pin: "2468" });
  const saved = await call("POST", "/api/velkan/rbac/save", { enabled: true, requireLoginOnStart: false, autoLockMinutes: 0, roles: cfg.roles, users });
  assert.equal(saved.status, 200, JSON.stringify(saved.data));
  const cashier = saved.data.users.find((u) => u.username === "wanjiru");
  const login = await call("POST", "/api/velkan/rbac/login", { userId: cashier.id, pin: "2468" });
  assert.equal(login.status, 200, JSON.stringify(login.data));
  await page.evaluate((tok) => sessionStorage.setItem("tarovelo.staffToken", tok), login.data.token);
  await page.goto(s.engine.url + "#dashboard");
  await page.reload();
  await see("#staff-name", "Wanjiru Kamau");
  await see("#dash-tiles", /Remittances/i);
  // Only the tiles of counts: no money tile, none left standing empty.
  assert.deepEqual(await page.$$eval("#dash-tiles .tile .k", (ks) => ks.map((k) => k.textContent)),
    ["Remittances", "PSV Matatus", "Unmatched paybill", "Parcels", "Service visits"]);
  await see("#dash-by-vehicle tbody", /KDA 101A/);
  const shown = await page.evaluate(() => [...document.querySelectorAll("#screen-dashboard *")]
    .filter((el) => el.offsetParent && !el.children.length && /KES/.test(el.textContent)).map((el) => el.textContent));
  assert.deepEqual(shown, [], "money shown to the cashier");
  assert.equal(await page.isVisible("#dash-day-head"), false);
  await shot("dashboard-cashier");
  noViolations(await axe("cashier dashboard"));
  // Controls of rights the cashier lacks are not offered; those of the rights held stay.
  const offered = async (sel) => page.locator(sel).evaluateAll((els) => els.filter((el) => el.getClientRects().length).length);
  await open("vehicles");
  await see("#screen-vehicles", /KDA 101A/);
  assert.deepEqual([await offered("#screen-vehicles [data-act=edit]"), await offered("#screen-vehicles [data-act=stmt]"),
    await offered("#screen-vehicles [data-act=retire]"), await offered("#screen-vehicles [data-act=pass]")], [0, 0, 0, 3]);
  await open("remittance");
  await see("#rem-list", /REM-/);
  assert.deepEqual([await offered("#rem-form"), await offered("#rem-list button")], [1, 0]);
  // The split preview leaves out what rests on withheld balances (the owner's balance, the day so far).
  await page.fill("#rem-find", vehicles[0].plateNo);
  await page.selectOption("#rem-vehicle-id", String(vehicles[0].id));
  await page.fill("#rem-gross", "1000");
  await see("#rem-preview", /Gross collection/);
  assert.doesNotMatch(await page.innerText("#rem-preview"), /balance after|Already in today|KES 0\.00\s*$/);
  await shot("remittance-cashier");

  // The engine process really stopped: the next call fails and the banner comes.
  // (Bringing it back would give it another port, so the return is shown above
  // with the routing.)
  await s.engine.stop();
  // The port is held by a listener that drops every connection, so another
  // test's engine starting meanwhile cannot take it and answer this page.
  const holder = net.createServer((c) => c.destroy());
  await new Promise((resolve) => holder.listen(Number(new URL(s.engine.url).port), "127.0.0.1", resolve));
  await open("dashboard");
  await page.waitForSelector("#offline:not([hidden])");
  assert.doesNotMatch(await page.innerText("#fleet-status"), /Road Legal/i);
  holder.close();
  assert.deepEqual(s.pageErrors, []);
  return s;
});

function innerHeightOf(w) {
  return w < 600 ? 844 : 768;
}
