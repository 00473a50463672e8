// Screens load when first opened, against a real engine: the dashboard's first load
// fetches no other screen's module; a screen whose module arrives late does not take
// the page back from the screen chosen after it; a module that cannot be fetched is
// said so and can be opened again; an unknown screen name opens the dashboard.
// Usage: node screen_loading.mjs <viewport width>
import assert from "node:assert/strict";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);

await run(`screen loading ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "screen_loading" }));
  const { page, see, pageErrors } = s;
  const modules = [];
  page.on("request", (r) => {
    const m = /\/screens\/([^/?#]+)\.js$/.exec(new URL(r.url()).pathname);
    if (m) modules.push(m[1]);
  });
  const shown = () => page.evaluate(() =>
    [...document.querySelectorAll("main > section")].filter((sec) => !sec.hidden).map((sec) => sec.id));
  const choose = (id) => page.evaluate((h) => { location.hash = h; }, id);

  await page.goto(s.engine.url + "#dashboard");
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) > 0);
  await see("#screen-dashboard h2", /\S/);
  // The staff access module comes with the page; of the screens, only the one opened.
  assert.deepEqual(modules.sort(), ["dashboard", "signin"]);

  // Backups is chosen first but its module is held back; Support, chosen next, stays.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/screens/backups.js", async (route) => { await held; await route.continue(); });
  await choose("backups");
  await choose("support");
  await page.waitForSelector('body[data-screen="support"]');
  release();
  await page.waitForFunction(() => !!document.querySelector("#screen-backups h2"));
  await page.unroute("**/screens/backups.js");
  assert.deepEqual(await shown(), ["screen-support"]);
  assert.equal(await page.evaluate(() => document.body.dataset.screen), "support");

  // A module the engine does not deliver: the open screen stays, a note says why,
  // and choosing the screen again once the engine answers opens it.
  await page.route("**/screens/parcels.js", (route) => route.abort("connectionrefused"));
  await choose("parcels");
  await see("#toast > div", /could not be loaded/);
  assert.deepEqual(await shown(), ["screen-support"]);
  await page.unroute("**/screens/parcels.js");
  await choose("support");
  await page.waitForSelector('body[data-screen="support"]');
  await choose("parcels");
  await page.waitForSelector('body[data-screen="parcels"]');
  await see("#screen-parcels h2", /Parcels/);
  // The refused fetch is the only error the page reported.
  assert.ok(pageErrors.every((e) => /parcels\.js/.test(e)), pageErrors.join("\n"));
  assert.ok(pageErrors.length > 0, "the failed module was not reported");
  pageErrors.length = 0;

  // A name that is no screen opens the dashboard, without asking for a module.
  const before = modules.length;
  await choose("nosuchscreen");
  await page.waitForFunction(() => document.body.dataset.screen === "dashboard");
  assert.deepEqual(await shown(), ["screen-dashboard"]);
  assert.equal(modules.length, before);
  assert.deepEqual(pageErrors, []);
  return s;
});
