// Integration keys through the browser: saved keys show only as set and masked,
// a blank field keeps the key, "clear" removes it, and no secret ever reaches the
// page's DOM, its storage or an engine answer. Usage: node integrations.mjs <width>
import assert from "node:assert/strict";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);
const secrets = {
  paystack: "sk_live_PAYSTACK0secret0991",
  paypal: "PAYPAL-client-secret-55aa",
  mspace: "MSPACE-api-key-77zz88",
  sync: "TEAM-passkey-4321",
};
const twilioToken = "TWILIO-auth-token-3344";

await run(`integrations ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "integrations" }));
  const { page, see, open, shot } = s;
  const bodies = [];
  page.on("response", async (r) => bodies.push({ url: r.url(), body: await r.text().catch(() => "") }));

  await page.goto(s.engine.url);
  await open("integrations");
  await see("#int-ps-state", "Not set");
  await page.fill("#int-ps-pub", "pk_live_public_123");
  await page.fill("#int-ps-secret", secrets.paystack);
  await page.fill("#int-pp-secret", secrets.paypal);
  await page.selectOption("#int-pp-mode", "sandbox");
  await page.click("#int-pay button[type=submit]");
  await see("#int-pay .form-msg", "Payment settings saved.");
  // The engine tells only that a secret is set, never any of its characters.
  await see("#int-ps-state", "Saved ********");
  await see("#int-pp-state", "Saved ********");
  assert.equal(await page.inputValue("#int-ps-secret"), "");
  assert.equal(await page.inputValue("#int-ps-pub"), "pk_live_public_123");

  await page.fill("#int-ms-key", secrets.mspace);
  await page.fill("#int-ms-user", "sacco-office");
  await page.click("#int-mspace button[type=submit]");
  await see("#int-mspace .form-msg", "MSpace settings saved.");
  await see("#int-ms-state", /^Saved /);

  // Saving payments again with the secret fields blank keeps both keys.
  await page.fill("#int-ps-cur", "kes");
  await page.click("#int-pay button[type=submit]");
  await see("#int-pay .form-msg", "Payment settings saved.");
  await see("#int-ps-state", "Saved ********");
  assert.equal(await page.inputValue("#int-ps-cur"), "KES");

  // A provider's own keys: the secret one is a blank password field once saved.
  await page.selectOption("#int-sms-provider", "twilio");
  await page.fill("#int-sms-accountSid", "AC123");
  await page.fill("#int-sms-authToken", twilioToken);
  await page.fill("#int-sms-fromNumber", "+254700000001");
  await page.click('form[data-ch="sms"] button[type=submit]');
  await see('form[data-ch="sms"] .form-msg', "SMS provider saved.");
  assert.equal(await page.inputValue("#int-sms-authToken"), "");
  await see('form[data-ch="sms"] .pv-fields', /A key is saved/);
  await page.fill("#int-sms-fromNumber", "+254700000002");
  await page.click('form[data-ch="sms"] button[type=submit]');
  await see('form[data-ch="sms"] .form-msg', "SMS provider saved.");

  await open("sync");
  await page.fill("#sync-room", "matatu9");
  await page.fill("#sync-key", secrets.sync);
  await page.click("#sync-form button[type=submit]");
  await see("#sync-form .form-msg", /saved/i);
  await see("#sync-key-state", "Saved");
  await open("integrations");
  await shot("integrations");

  await page.click('button[data-clear="clearPaystackSecret"]');
  await see("#int-ps-state", "Not set");
  await see("#int-pp-state", /^Saved /);

  const dom = await page.evaluate(() => document.documentElement.outerHTML +
    [...document.querySelectorAll("input, textarea")].map((el) => el.value).join("\n") +
    JSON.stringify({ ...sessionStorage }) + JSON.stringify({ ...localStorage }));
  for (const secret of [...Object.values(secrets), twilioToken]) assert.ok(!dom.includes(secret), `${secret} is in the page`);
  for (const { url, body } of bodies)
    for (const secret of Object.values(secrets)) assert.ok(!body.includes(secret), `${secret} came back from ${url}`);
  assert.deepEqual(s.pageErrors, []);
  return s;
});
