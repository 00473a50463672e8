// Messages to customers and crews, and customer payments by M-Pesa prompt, card link or PayPal.
import { registerScreen, api, esc, counted, readForm, submit, formMessage, loadInfo, shell } from "/velkan-shell.js";

const sec = document.getElementById("screen-messaging");
let msgForm, payForm, ppForm, watching = null;

function stopWatch() { if (watching) clearTimeout(watching.timer); watching = null; }

// Polls the verify route until the payment is settled, refused or the wait runs out.
function watch(form, path, label) {
  stopWatch();
  const w = { tries: 0 };
  watching = w;
  const box = form.querySelector(".pay-state");
  const step = async () => {
    if (watching !== w) return;
    w.tries++;
    const r = await api("GET", path);
    if (watching !== w) return;
    const st = r.ok ? r.data : { paid: false, status: "pending" };
    if (st.paid) {
      box.innerHTML = `<span class="badge ok">Paid</span> ${esc(label)} confirmed${st.amount ? ` · KES ${Number(st.amount).toFixed(2)}` : ""}.`;
      paintPayments();
      return stopWatch();
    }
    if (st.status && !["pending", "ongoing", "processing", "send_otp", "pay_offline", "created", "approved", "payer_action_required"].includes(String(st.status).toLowerCase())) {
      box.innerHTML = `<span class="badge bad">${esc(st.status)}</span> ${esc(st.gateway_response || "The payment did not go through.")}`;
      paintPayments();
      return stopWatch();
    }
    if (w.tries >= 36) {
      box.innerHTML = `<span class="badge warn">Still pending</span> No confirmation after 3 minutes. Ask the customer, then check again.`;
      return stopWatch();
    }
    box.innerHTML = `<span class="badge warn">Waiting</span> Waiting for the customer to confirm… (checked ${counted(w.tries, "time")})`;
    w.timer = setTimeout(step, 5000);
  };
  box.hidden = false;
  box.innerHTML = `<span class="badge warn">Waiting</span> Waiting for the customer to confirm…`;
  w.timer = setTimeout(step, 4000);
}

// Payments the engine recorded, newest first; their status follows each check.
async function paintPayments() {
  const list = sec.querySelector("#pay-list");
  const r = await api("GET", "/api/velkan/customer-payments");
  if (!r.ok) {
    list.innerHTML = `<li class="empty">${esc(r.error)}</li>`;
    return;
  }
  const badge = (p) => p.paid ? `<span class="badge ok">Paid</span>` : `<span class="badge warn">${esc(p.status || "pending")}</span>`;
  list.innerHTML = (r.data.payments || []).slice(0, 50).map((p) =>
    `<li><span class="main"><b>${esc(p.currency)} ${esc(Number(p.amount).toFixed(2))}</b> · ${esc(p.description || "")}<br>` +
    `<span class="muted mono">${esc(p.reference)}</span> <span class="muted">· ${esc(p.provider)}${p.customer ? ` · ${esc(p.customer)}` : ""} · ${esc(p.createdAt)}</span></span>` +
    `<span class="side">${badge(p)}</span></li>`).join("") ||
    `<li class="empty">No customer payments requested from this computer yet.</li>`;
}

function paintLog() {
  const logs = shell.info?.smsLogs || [];
  sec.querySelector("#msg-log").innerHTML = logs.slice(0, 30).map((l) =>
    `<li><span class="main">${esc(l.message || l.text || "")}<br><span class="muted">${esc(l.channel || "")} · ${counted(l.recipients, "recipient")}</span></span><span class="side muted">${esc(l.createdAt || l.sentAt || l.ts || "")}</span></li>`).join("") ||
    `<li class="empty">No SMS sent from this computer yet.</li>`;
}

registerScreen("messaging", {
  mount() {
    sec.innerHTML = `
      <h2>Messages and customer payments</h2>
      <div class="grid two">
        <div class="stack">
          <div class="card">
            <h3>Send a message</h3>
            <form id="msg-form" novalidate>
              <div class="fields cols">
                <div class="field"><label for="msg-channel">Send by</label><select id="msg-channel" name="channel"><option value="sms">SMS</option><option value="email">E-mail</option><option value="whatsapp">WhatsApp</option></select></div>
                <div class="field"><label for="msg-to" id="msg-to-label">Phone number</label><input id="msg-to" name="recipient" autocomplete="off" inputmode="tel"></div>
                <div class="field full" id="msg-subject-box" hidden><label for="msg-subject">Subject</label><input id="msg-subject" name="subject"></div>
                <div class="field full"><label for="msg-text">Message</label><textarea id="msg-text" name="message"></textarea></div>
              </div>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-paper-plane" aria-hidden="true"></i>Send</button></div>
            </form>
          </div>
          <div class="card"><h3>SMS log</h3><ul class="rows" id="msg-log"></ul></div>
        </div>
        <div class="stack">
          <div class="card">
            <h3>Customer pays by M-Pesa or card</h3>
            <form id="cpay-form" novalidate>
              <div class="fields cols">
                <div class="field"><label for="cpay-amount">Amount (KES)</label><input id="cpay-amount" name="amount" data-kind="money" type="number" min="1" step="0.01" inputmode="decimal"></div>
                <div class="field"><label for="cpay-phone">Customer M-Pesa phone</label><input id="cpay-phone" name="phone" inputmode="tel" autocomplete="off"></div>
                <div class="field"><label for="cpay-email">Customer e-mail</label><input id="cpay-email" name="email" type="email" autocomplete="off"></div>
                <div class="field"><label for="cpay-desc">What for</label><input id="cpay-desc" name="description"></div>
                <label class="check field full"><input type="checkbox" name="hostedOnly" id="cpay-link"> Send a payment link instead of the M-Pesa prompt</label>
              </div>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-mobile-screen" aria-hidden="true"></i>Request payment</button></div>
              <p class="pay-state" role="status" hidden></p>
            </form>
          </div>
          <div class="card">
            <h3>Customer pays by PayPal</h3>
            <form id="pp-form" novalidate>
              <div class="fields cols">
                <div class="field"><label for="pp-amount">Amount (USD)</label><input id="pp-amount" name="amountUsd" data-kind="money" type="number" min="1" step="0.01" inputmode="decimal"></div>
                <div class="field"><label for="pp-desc">What for</label><input id="pp-desc" name="description"></div>
              </div>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-hand-holding-dollar" aria-hidden="true"></i>Open PayPal checkout</button></div>
              <p class="pay-state" role="status" hidden></p>
            </form>
          </div>
          <div class="card"><h3>Customer payments</h3><ul class="rows" id="pay-list"></ul></div>
        </div>
      </div>`;
    msgForm = sec.querySelector("#msg-form");
    payForm = sec.querySelector("#cpay-form");
    ppForm = sec.querySelector("#pp-form");
    const channel = msgForm.elements.namedItem("channel");
    channel.addEventListener("change", () => {
      const email = channel.value === "email";
      sec.querySelector("#msg-to-label").textContent = email ? "E-mail address" : "Phone number";
      msgForm.elements.namedItem("recipient").inputMode = email ? "email" : "tel";
      sec.querySelector("#msg-subject-box").hidden = !email;
    });
    msgForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const body = readForm(msgForm);
      if (body.channel !== "email") delete body.subject;
      const r = await submit(msgForm, "POST", "/api/velkan/messaging/send", body);
      if (!r.ok) return;
      if (r.data.directWa) {
        const digits = body.recipient.replace(/\D/g, "").replace(/^0/, "254");
        window.open(`https://wa.me/${digits}?text=${encodeURIComponent(body.message)}`, "_blank", "noopener");
      }
      formMessage(msgForm, r.data.message || "Sent.", true);
      msgForm.elements.namedItem("message").value = "";
      if ((await loadInfo()).ok) paintLog();
    });
    payForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const r = await submit(payForm, "POST", "/api/velkan/customer-paystack/charge", readForm(payForm));
      if (!r.ok) return;
      formMessage(payForm, r.data.message, true);
      if (r.data.authorization_url) payForm.querySelector(".form-msg").insertAdjacentHTML("beforeend",
        ` <a href="${esc(r.data.authorization_url)}" target="_blank" rel="noopener">Open the payment page</a>`);
      watch(payForm, `/api/velkan/customer-paystack/verify?reference=${encodeURIComponent(r.data.reference)}`, "Payment");
      paintPayments();
    });
    ppForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const r = await submit(ppForm, "POST", "/api/velkan/customer-paypal/create", { ...readForm(ppForm), openBrowser: false });
      if (!r.ok) return;
      formMessage(ppForm, r.data.message, true);
      if (r.data.approve_url) window.open(r.data.approve_url, "_blank", "noopener");
      watch(ppForm, `/api/velkan/customer-paypal/verify?orderId=${encodeURIComponent(r.data.orderId)}`, "PayPal payment");
      paintPayments();
    });
  },
  async open() {
    if ((await loadInfo()).ok) paintLog();
    await paintPayments();
  },
});
