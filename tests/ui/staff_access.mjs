// Staff access through the browser: the owner sets a PIN, adds a cashier and
// switches access on; the cashier is refused settings with the engine's own
// sentence, posts a remittance, is locked out by idleness and signs back in;
// six wrong PINs meet the sign-in throttle. Usage: node staff_access.mjs <width>
import assert from "node:assert/strict";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);

await run(`staff_access ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "staff" }));
  const { page, see, open, shot, call } = s;
  const saved = await call("POST", "/api/vehicle", { plateNo: "KDA 101A", ownerName: "Achieng", crewName: "Otieno",
    dailyTargetKES: 3000, insuranceExpiry: "2099-01-01", inspectionExpiry: "2099-01-01" });
  assert.equal(saved.status, 200, JSON.stringify(saved.data));

  await page.goto(s.engine.url + "#staff");
  await page.waitForSelector('body[data-screen="staff"]');
  await see("#stf-users", /Admin \/ Owner/);

  // A cashier who may also open Settings (to pick the receipt printer) but holds the role's rights.
  await page.click("#stf-new");
  await page.fill("#stf-name", "Wanjiru Kamau");
  await page.fill("#stf-username", "wanjiru");
  await page.selectOption("#stf-role", "cashier");
  await page.fill("#stf-pin", "12ab");
  await page.click("#stf-editor button[type=submit]");
  await see("#stf-editor .form-msg", "A PIN is 4 to 8 digits.");
  await page.fill("#stf-pin", "2468");
  await page.check("#stf-custom");
  assert.equal(await page.isChecked('#stf-editor [data-view="remittance"]'), true, "front-desk screens start ticked");
  assert.equal(await page.isChecked('#stf-editor [data-view="payouts"]'), false);
  await page.check('#stf-editor [data-view="settings"]');
  await page.click("#stf-editor button[type=submit]");
  await see("#stf-editor .form-msg", "Wanjiru Kamau saved with a new PIN.");
  await see("#stf-users", /Wanjiru Kamau[\s\S]*PIN set/);
  // An accountant on the role's own screen set.
  await page.click("#stf-new");
  await page.fill("#stf-name", "Otieno Books");
  await page.selectOption("#stf-role", "accountant");
  await page.fill("#stf-pin", "8642");
  await page.click("#stf-editor button[type=submit]");
  await see("#stf-editor .form-msg", "Otieno Books saved with a new PIN.");

  // Switching access on while the owner has no PIN is refused with the engine's rule.
  await page.check("#stf-enabled");
  await page.fill("#stf-lock", "1");
  await page.check("#stf-require");
  await page.click("#stf-switches button[type=submit]");
  await see("#stf-switches .form-msg", "Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff Access.");
  await page.click('#stf-users button[data-edit="usr-admin"]');
  await page.fill("#stf-pin", "1357");
  await page.click("#stf-editor button[type=submit]");
  await see("#stf-editor .form-msg", "Admin / Owner saved with a new PIN.");
  await page.check("#stf-enabled");
  await page.fill("#stf-lock", "1");
  await page.check("#stf-require");
  await page.click("#stf-switches button[type=submit]");
  await see("#stf-switches .form-msg", /Staff access is on/);
  await see("#staff-name", "Admin / Owner");
  await shot("staff-screen");

  // Sign out: the sign-in screen cannot be skipped because the office asks for a PIN at start.
  await page.click("#staff-out");
  await page.waitForSelector("#signin:not([hidden])");
  assert.equal(await page.isVisible("#signin-skip"), false);
  await shot("signin");
  // The owner signs in with the PIN typed on the keyboard and keeps every screen.
  await page.selectOption("#signin-user", { label: "Admin / Owner (admin)" });
  await page.fill("#signin-pin", "1357");
  await page.press("#signin-pin", "Enter");
  await page.waitForSelector("#signin", { state: "hidden" });
  await see("#staff-name", "Admin / Owner");
  assert.equal(await page.locator('nav a[href="#payouts"]').isVisible(), true);
  await page.click("#staff-out");
  await page.waitForSelector("#signin:not([hidden])");
  await page.selectOption("#signin-user", { label: "Wanjiru Kamau (wanjiru)" });
  for (const d of "2468") await page.click(`.pinpad [data-digit="${d}"]`);
  await page.click("#signin-form button[type=submit]");
  await page.waitForSelector("#signin", { state: "hidden" });
  await see("#staff-name", "Wanjiru Kamau");
  const visible = async (id) => page.locator(`nav a[href="#${id}"]`).isVisible();
  assert.equal(await visible("remittance"), true);
  assert.equal(await visible("payouts"), false, "payouts hidden from the cashier");
  assert.equal(await visible("reports"), false);
  if (await page.isVisible("#nav-more")) await page.click("#nav-more");
  assert.equal(await visible("staff"), false, "staff screen hidden from the cashier");
  assert.equal(await visible("backups"), false);

  // Settings open for the printer choice, but the fleet's own settings offer no Save
  // button to a role without the settings right; the engine refuses them all the same.
  await open("settings");
  assert.equal(await page.isVisible("#set-details button[type=submit]"), false, "Save fleet details hidden from the cashier");
  assert.equal(await page.isVisible("#set-preset button[type=submit]"), false);
  assert.equal(await page.isVisible("#set-device button[type=submit]"), true, "the device's own choices stay");
  const refused = await page.evaluate(async () => {
    const res = await fetch("/api/settings", { method: "POST", headers: { "Content-Type": "application/json",
      "X-Velkan-Session": sessionStorage.getItem("tarovelo.staffToken") }, body: JSON.stringify({ fleetName: "Cashier Was Here" }) });
    return (await res.json()).error;
  });
  assert.equal(refused, "This action is restricted by your administrator.");

  await open("remittance");
  await page.fill("#rem-find", "KDA");
  await page.selectOption("#rem-vehicle-id", { index: 0 });
  await page.fill("#rem-gross", "3500");
  await page.selectOption("#rem-mode", "Stage Cash");
  await page.click("#rem-form button[type=submit]");
  await see("#rem-form .form-msg", /^Posted /);
  // The cashier's role may not delete, so no void is offered on the list or the receipt.
  assert.equal(await page.locator("#rem-list li[data-no]").count(), 1);
  assert.equal(await page.locator('#rem-list button[data-act="void"]').count(), 0);
  assert.equal(await page.isVisible("#rem-void"), false);

  // Idle for longer than the lock time: the screen locks and the session ends at the engine.
  const token = await page.evaluate(() => sessionStorage.getItem("tarovelo.staffToken"));
  await page.clock.setSystemTime(Date.now() + 2 * 60000);
  await page.waitForSelector("#signin:not([hidden])", { timeout: 10000 });
  await see("#signin-note", /Locked after 1 minute without use/);
  assert.equal(await page.isVisible("#screen-remittance"), false, "the locked screen hides the work behind it");
  const stale = await call("POST", `/api/remittance?_vlk_tok=${token}`, {});
  assert.equal(stale.status, 401, "the locked session no longer works");
  await shot("locked");
  assert.equal(await page.inputValue("#signin-user"), await page.evaluate(() => [...document.querySelectorAll("#signin-user option")].find((o) => o.text.startsWith("Wanjiru")).value));
  await page.fill("#signin-pin", "2468");
  await page.click("#signin-form button[type=submit]");
  await page.waitForSelector("#signin", { state: "hidden" });
  await see("#staff-name", "Wanjiru Kamau");

  // Six wrong PINs: five are wrong-PIN answers, the sixth meets the throttle.
  await page.click("#staff-out");
  await page.waitForSelector("#signin:not([hidden])");
  await page.selectOption("#signin-user", { label: "Wanjiru Kamau (wanjiru)" });
  for (let i = 1; i <= 6; i++) {
    for (const d of "9999") await page.click(`.pinpad [data-digit="${d}"]`);
    await page.click("#signin-form button[type=submit]");
    if (i < 6) await see("#signin-form .form-msg", "Incorrect PIN. Please try again.");
    await page.waitForFunction(() => !document.querySelector("#signin-form button[type=submit]").disabled);
    if (i < 6) await page.evaluate(() => (document.querySelector("#signin-form .form-msg").textContent = ""));
  }
  await see("#signin-form .form-msg", /^Too many incorrect PIN attempts\. Please wait \d+ seconds? before trying again\.$/);
  await shot("throttled");

  // The accountant sees the finance screens and the role's tools, nothing more.
  await page.selectOption("#signin-user", { label: "Otieno Books (otieno.books)" });
  await page.fill("#signin-pin", "8642");
  await page.click("#signin-form button[type=submit]");
  await page.waitForSelector("#signin", { state: "hidden" });
  await see("#staff-name", "Otieno Books");
  const shown = await page.evaluate(() => [...document.querySelectorAll(".nav a")].filter((a) => !a.hidden).map((a) => a.getAttribute("href").slice(1)));
  // End of day posts remittances, so it comes with the Remittance screen.
  assert.deepEqual(shown, ["dashboard", "remittance", "endofday", "payouts", "mpesa", "vehicles", "reports", "customers", "backups", "about"]);
  // The role may read payouts but not make one: the form is not offered.
  await open("payouts");
  await page.waitForSelector("#pay-list", { state: "attached" });
  assert.equal(await page.isVisible("#pay-form"), false);
  assert.deepEqual(s.pageErrors, []);
  return s;
});
