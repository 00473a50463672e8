// Messages and customer payments through the browser: a WhatsApp message opens a
// wa.me link, an M-Pesa prompt shows a clear waiting state while the verify route
// says pending and turns to paid when the (fake) Paystack confirms, and a refused
// send keeps the typed text; the payment stays in the payments list. Usage: node messaging.mjs <width>
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { run, session } from "./suite_common.mjs";

const width = Number(process.argv[2] || 390);

// A fake Paystack on loopback: the prompt is accepted, the first verify says pending.
const seen = [];
let verifies = 0;
const paystack = createServer((req, res) => {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    seen.push({ method: req.method, url: req.url, auth: req.headers.authorization, body });
    res.setHeader("Content-Type", "application/json");
    if (req.url === "/charge") return res.end(JSON.stringify({ status: true, data: { status: "send_otp" } }));
    if (req.url.startsWith("/transaction/verify/")) {
      verifies++;
      return res.end(JSON.stringify({ status: true, data: verifies < 2
        ? { status: "pending", amount: 0 } : { status: "success", amount: 125000, gateway_response: "Approved" } }));
    }
    res.statusCode = 404;
    res.end("{}");
  });
});
await new Promise((r) => paystack.listen(0, "127.0.0.1", r));

await run(`messaging ${width}`, async (keep) => {
  const s = keep(await session(width, { shotsDir: "messaging", env: { VELKAN_PAYSTACK_BASE: `http://127.0.0.1:${paystack.address().port}` } }));
  const { page, see, open, shot, call } = s;
  s.close = ((close) => async (failed) => { await close(failed); paystack.close(); })(s.close);
  assert.equal((await call("POST", "/api/velkan/integrations", { paystackSecretKey: "sk_test_fake_0001" })).status, 200);
  await page.goto(s.engine.url);
  await open("messaging");

  // WhatsApp without a provider: the engine sends nothing and the page opens wa.me itself.
  await page.evaluate(() => { window.opened = []; window.open = (u) => { window.opened.push(u); return null; }; });
  await page.selectOption("#msg-channel", "whatsapp");
  await page.fill("#msg-to", "0712 345 678");
  await page.fill("#msg-text", "Your parcel is at the stage.");
  await page.click("#msg-form button[type=submit]");
  await see("#msg-form .form-msg", "Opening WhatsApp directly.");
  assert.deepEqual(await page.evaluate(() => window.opened), ["https://wa.me/254712345678?text=Your%20parcel%20is%20at%20the%20stage."]);

  // E-mail without a provider saved: refused with the engine's sentence, the text stays.
  await page.selectOption("#msg-channel", "email");
  await page.fill("#msg-to", "owner@example.com");
  await page.fill("#msg-text", "Statement attached.");
  await page.click("#msg-form button[type=submit]");
  await see("#msg-form .form-msg", "Save your Email provider settings first.");
  assert.equal(await page.inputValue("#msg-text"), "Statement attached.");

  await page.fill("#cpay-amount", "1250");
  await page.fill("#cpay-phone", "0712345678");
  await page.click("#cpay-form button[type=submit]");
  await see("#cpay-form .form-msg", /^M-Pesa STK prompt sent to customer \(\+254712345678\)\. Watching for confirmation\.\.\.$/);
  await see("#cpay-form .pay-state", /^Waiting/);
  await shot("waiting");
  await see("#cpay-form .pay-state", /^Paid Payment confirmed · KES 1250\.00\.$/, 20000);
  assert.equal(verifies, 2, "polling stops once paid");
  const charge = seen.find((r) => r.url === "/charge");
  assert.equal(charge.auth, "Bearer sk_test_fake_0001");
  assert.equal(JSON.parse(charge.body).amount, 125000);
  // The payment stays listed with the status its last check brought.
  await see("#pay-list li", /^KES 1250\.00 [\s\S]*MERCH_\d{14}_\d{3}[\s\S]*\+254712345678[\s\S]*Paid$/);
  await shot("paid");
  assert.deepEqual(s.pageErrors, []);
  return s;
});
