// Every office tool screen at one width: opened from the menu, checked for sideways
// overflow and unlabelled inputs, and saved as a screenshot. Along the way the short
// paths of the smaller screens: customer search, a support ticket kept locally, a test
// alert, a hardware scan, and the phone address QR code read back by a decoder.
// Usage: node suite_screens.mjs <width>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);
const screens = ["customers", "messaging", "hardware", "notifications", "backups", "integrations", "sync", "support", "updates", "staff", "about"];

// The interface's own files (the icon font aside) stay small enough for a phone on stage Wi-Fi.
const uiDir = join(process.env.TAROVELO_APP_DIR || ".", "ui");
const uiBytes = readdirSync(uiDir).filter((f) => f.endsWith(".html") || f.endsWith(".js") || f.endsWith(".css"))
  .reduce((sum, f) => sum + statSync(join(uiDir, f)).size, 0);
assert.ok(uiBytes < 300 * 1024, `interface files take ${uiBytes} bytes`);

await run(`suite_screens ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "screens" }));
  const { page, see, open, shot, call } = s;
  await page.goto(s.engine.url);
  await page.waitForFunction(() => Number(document.body.dataset.loaded || 0) > 0);

  async function layoutCheck(id) {
    const problems = await page.evaluate(() => {
      const out = [];
      const vw = document.documentElement.clientWidth;
      if (document.documentElement.scrollWidth > vw + 1) out.push(`page scrolls sideways (${document.documentElement.scrollWidth} > ${vw})`);
      const sec = document.querySelector("main > section:not([hidden])");
      for (const el of sec.querySelectorAll("*")) {
        if (el.closest(".table-wrap, [hidden]") || !el.getClientRects().length) continue;
        const r = el.getBoundingClientRect();
        if (r.right > vw + 1) out.push(`${el.tagName}#${el.id}.${el.className} ends at ${Math.round(r.right)}`);
      }
      for (const el of sec.querySelectorAll("input:not([type=hidden]), select, textarea")) {
        const named = el.labels?.length || el.getAttribute("aria-label") || el.getAttribute("aria-labelledby");
        if (!named) out.push(`${el.tagName}#${el.id} name=${el.name} has no label`);
      }
      return out;
    });
    assert.deepEqual(problems, [], `${id} at ${width}px`);
  }

  for (const id of screens) {
    await open(id);
    await page.waitForLoadState("networkidle");
    await layoutCheck(id);
    await shot(id);
  }

  // Address book: two customers, the search narrows to one.
  await open("customers");
  for (const [name, phone] of [["Jane Wambui", "0711 222 333"], ["Peter Mwangi", "0722 444 555"]]) {
    await page.fill("#cus-name", name);
    await page.fill("#cus-phone", phone);
    await page.click("#cus-form button[type=submit]");
    await see("#cus-form .form-msg", "Customer saved for instant recall!");
  }
  await page.fill("#cus-search", "0722");
  await see("#cus-count", "1 of 2 match");
  await see("#cus-list", /^Peter Mwangi/);
  await page.fill("#cus-search", "");
  await page.fill("#cus-name", "");
  await page.click("#cus-form button[type=submit]");
  await see("#cus-form .form-msg", "Enter customer name.");
  await shot("customers-filled");

  // A support ticket while the vendor cannot be reached is kept with a local reference.
  await open("support");
  await page.fill("#sup-name", "Grace");
  await page.fill("#sup-phone", "0700 111 222");
  await page.fill("#sup-message", "Receipts print twice.");
  await page.click("#sup-form button[type=submit]");
  await see("#sup-form .form-msg", /^Saved as TCK-LOCAL-\d{6}\. It is sent as soon as this computer reaches the internet\.$/);
  await see("#sup-list", /Waiting to send/);
  await page.click("#prov-form button[type=submit]");
  await see("#prov-form .form-msg", "Enter the provider name you would like us to add.");

  await open("notifications");
  await page.click("#ntf-form button[type=submit]");
  await see("#ntf-form .form-msg", /^Notification logged/);
  await see("#ntf-list", /Test alert/);

  await open("hardware");
  await page.click("#hw-scan");
  await see("#hw-form .form-msg", /^Found (1 printer|(?!1 )\d+ printers) and (1 modem|(?!1 )\d+ modems)\.$/);

  await open("messaging");
  await page.click("#msg-form button[type=submit]");
  await see("#msg-form .form-msg", "Enter recipient and message first.");

  // An update check that cannot reach the vendor ends with its reason, not "Checking…" for good.
  await open("updates");
  await page.click("#upd-form button[type=submit]");
  await see("#upd-state", /Could not reach the update service[\s\S]*The engine could not reach the update service: check the internet connection\./);

  // The phone address as a QR code: a decoder must read back exactly the address shown.
  await open("sync");
  const url = (await call("GET", "/api/velkan/sync/ping")).data.lanPhoneURL;
  await see("#sync-url", url);
  const png = join(s.shots, "qr.png");
  await page.locator("#sync-qr").screenshot({ path: png });
  const decoded = execFileSync("zbarimg", ["--quiet", "--raw", png], { stdio: ["ignore", "pipe", "ignore"] }).toString().trim();
  assert.equal(decoded, url);
  await page.click("#sync-now");
  await see("#sync-form .form-msg", "Enter your Team Sync Code and Team Sync Password (at least 4 characters each) first.");

  // A display error is reported once, however often it repeats.
  const reports = [];
  page.on("request", (r) => { if (r.url().includes("/api/velkan/error-report")) reports.push(r.postDataJSON()); });
  await page.evaluate(() => { for (let i = 0; i < 3; i++) setTimeout(() => { throw new Error("screen fault for the test"); }, 0); });
  await page.waitForTimeout(500);
  assert.equal(reports.length, 1);
  assert.equal(reports[0].error_message, "Uncaught Error: screen fault for the test");
  s.pageErrors.splice(0, s.pageErrors.length, ...s.pageErrors.filter((e) => !e.includes("screen fault for the test")));
  assert.deepEqual(s.pageErrors, []);
  return s;
});
