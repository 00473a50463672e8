// Team sync through the browser: phone actions the engine refused are listed with
// the engine's reason; a retry that is refused again stays with its new attempt
// count, and a discard (after the confirmation) takes the action off the list.
// Usage: node team_sync.mjs <width>
import assert from "node:assert/strict";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);

await run(`team_sync ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "team_sync" }));
  const { page, see, open, shot, call } = s;
  // A remittance for a vehicle that is not registered, and an action that may never run.
  const r = await call("POST", "/api/velkan/sync/import", { actions: [
    { path: "/api/remittance", body: { vehicleId: 99, grossKES: 700, paymentMode: "Stage Cash" } },
    { path: "/api/velkan/sync/import" }] });
  assert.equal(r.status, 200);
  assert.equal(r.data.appliedCount, 0);
  assert.equal(r.data.rejectedCount, 2);

  await page.goto(s.engine.url);
  await open("sync");
  const rows = page.locator("#sync-rejects li[data-id]");
  await see("#sync-rejects li", /^POST \/api\/remittance\n[^\n]+\nFrom a phone on this network · /);
  await see("#sync-rejects li", /Team sync actions cannot start another sync\./);
  assert.equal(await rows.count(), 2);
  await shot("refused");

  await rows.first().locator("[data-retry]").click();
  await see("#toast > div", /^The action was refused again: /);
  await see("#sync-rejects li", /tried 2 times/);
  await rows.nth(1).locator("[data-discard]").click();
  await page.locator("dialog.confirm button[value=ok]").click();
  await see("#toast > div", /^Refused action discarded\.$/);
  await page.waitForFunction(() => document.querySelectorAll("#sync-rejects li[data-id]").length === 1);
  assert.match(await rows.first().innerText(), /^POST \/api\/remittance/);
  assert.equal((await call("GET", "/api/velkan/sync/rejects")).data.rejects.length, 1);
  await shot("after");
  assert.deepEqual(s.pageErrors, []);
  return s;
});
