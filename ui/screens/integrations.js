// Integrations: payment, SMS, e-mail and WhatsApp providers, printer and modem.
// Stored secrets are never put on screen: only whether one is saved and its mask.
import { registerScreen, api, esc, counted, submit, formMessage, loadInfo, shell } from "/velkan-shell.js";

const sec = document.getElementById("screen-integrations");
const providers = {
  sms: { key: "smsProvider", cfg: "smsProviderConfig", list: {
    mspace: ["MSpace (its own settings)", []],
    africastalking: ["Africa's Talking", [["username", "Username"], ["apiKey", "API key", 1], ["senderId", "Sender ID"]]],
    twilio: ["Twilio", [["accountSid", "Account SID"], ["authToken", "Auth token", 1], ["fromNumber", "From number"]]],
    vonage: ["Vonage", [["apiKey", "API key"], ["apiSecret", "API secret", 1], ["senderId", "Sender ID"]]],
    clicksend: ["ClickSend", [["username", "Username"], ["apiKey", "API key", 1]]] } },
  email: { key: "emailProvider", cfg: "emailProviderConfig", list: Object.fromEntries(
    [["resend", "Resend"], ["sendgrid", "SendGrid"], ["brevo", "Brevo"], ["mailgun", "Mailgun"], ["postmark", "Postmark"]].map(([k, n]) =>
      [k, [n, [["apiKey", "API key", 1], ["fromEmail", "From e-mail"], ["fromName", "From name"], ...(k === "mailgun" ? [["domain", "Mailgun domain"]] : [])]]])) },
  wa: { key: "waProvider", cfg: "waProviderConfig", list: {
    direct_wa: ["Open WhatsApp on this device", []],
    meta_cloud: ["Meta WhatsApp Cloud", [["phoneNumberId", "Phone number ID"], ["accessToken", "Access token", 1]]],
    twilio_wa: ["Twilio WhatsApp", [["accountSid", "Account SID"], ["authToken", "Auth token", 1], ["fromNumber", "From number"]]],
    ultramsg: ["UltraMsg", [["instanceUrl", "Instance link"], ["accessToken", "Access token", 1]]] } },
};
const titles = { sms: "SMS provider", email: "E-mail provider", wa: "WhatsApp provider" };
let forms = {};

const secretState = (on, mask) => on ? `<span class="badge ok">Saved</span> <span class="mono">${esc(mask || "********")}</span>` : `<span class="badge warn">Not set</span>`;

function providerFields(ch) {
  const p = providers[ch];
  const f = forms[ch];
  const name = f.elements.namedItem("provider").value;
  const stored = shell.info?.integrations?.[p.cfg] || {};
  const same = (shell.info?.integrations?.[p.key] || "") === name;
  f.querySelector(".pv-fields").innerHTML = p.list[name][1].map(([k, label, secret]) => {
    const id = `int-${ch}-${k}`;
    if (!secret) return `<div class="field"><label for="${id}">${label}</label><input id="${id}" data-cfg="${k}" autocomplete="off" value="${same ? esc(stored[k] || "") : ""}"></div>`;
    const saved = same && String(stored[k] || "").trim() !== "";
    return `<div class="field"><label for="${id}">${label}</label><input id="${id}" data-cfg="${k}" data-secret="1" type="password" autocomplete="new-password" placeholder="${saved ? "Saved: type to replace" : ""}">` +
      `<span class="help">${saved ? "A key is saved. Leave blank to keep it." : "Not set."}</span></div>`;
  }).join("") || `<p class="muted">No keys needed.</p>`;
  f.querySelector("[data-clear-cfg]").hidden = !Object.keys(stored).length;
}

function paint() {
  const d = shell.info?.integrations;
  if (!d) return;
  const set = (form, n, v) => { const el = form.elements.namedItem(n); if (el.type === "checkbox") el.checked = !!v; else el.value = v ?? ""; };
  for (const n of ["paystackPublicKey", "paystackCurrency", "paypalClientId", "paypalMode"]) set(forms.pay, n, d[n]);
  forms.pay.elements.namedItem("paystackSecretKey").value = "";
  forms.pay.elements.namedItem("paypalClientSecret").value = "";
  for (const [flag, on] of [["clearPaystackSecret", d.paystackSecretConfigured], ["clearPaypalSecret", d.paypalSecretConfigured], ["clearMspaceApiKey", d.mspaceApiKeyConfigured]])
    sec.querySelector(`button[data-clear="${flag}"]`).hidden = !on;
  sec.querySelector("#int-ps-state").innerHTML = secretState(d.paystackSecretConfigured, d.paystackSecretMask);
  sec.querySelector("#int-pp-state").innerHTML = secretState(d.paypalSecretConfigured, d.paypalSecretMask);
  for (const n of ["mspaceEndpoint", "mspaceUsername", "mspaceSenderId", "mspaceMethod", "defaultSmsChannel"]) set(forms.mspace, n, d[n]);
  forms.mspace.elements.namedItem("mspaceApiKey").value = "";
  sec.querySelector("#int-ms-state").innerHTML = secretState(d.mspaceApiKeyConfigured, d.mspaceApiKeyMask);
  for (const ch of Object.keys(providers)) {
    const sel = forms[ch].elements.namedItem("provider");
    sel.value = providers[ch].list[d[providers[ch].key]] ? d[providers[ch].key] : Object.keys(providers[ch].list)[0];
    providerFields(ch);
  }
  const hw = shell.info.hardware || {};
  const opts = (list, cur, label) => {
    const names = [...new Set([...(list || []).map(label), cur].filter(Boolean))];
    return names.map((n) => `<option value="${esc(n)}">${esc(n)}</option>`).join("");
  };
  forms.dev.elements.namedItem("defaultPrinter").innerHTML = `<option value="">System default printer</option>` + opts(hw.printers, d.defaultPrinter, (p) => p.name);
  forms.dev.elements.namedItem("modemPort").innerHTML = `<option value="">No modem</option>` + opts(hw.modems, d.modemPort, (m) => m.port);
  set(forms.dev, "defaultPrinter", d.defaultPrinter);
  set(forms.dev, "modemPort", d.modemPort);
  set(forms.dev, "notificationsEnabled", d.notificationsEnabled !== false);
  set(forms.dev, "allowedHostNames", d.allowedHostNames || "");
}

async function refresh() {
  const r = await loadInfo();
  if (r.ok) paint();
}

async function save(form, body, done) {
  const r = await submit(form, "POST", "/api/velkan/integrations", body);
  if (!r.ok) return;
  await refresh();
  formMessage(form, done, true);
}

registerScreen("integrations", {
  mount() {
    const pv = (ch) => `<div class="card"><h3>${titles[ch]}</h3><form data-ch="${ch}" novalidate><div class="fields cols">
      <div class="field full"><label for="int-${ch}-provider">Provider</label><select id="int-${ch}-provider" name="provider">${Object.entries(providers[ch].list).map(([k, [n]]) => `<option value="${k}">${esc(n)}</option>`).join("")}</select></div>
      <div class="pv-fields fields cols field full"></div></div>
      <div class="actions"><button type="submit" class="btn" data-needs="canManageSettings"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save ${titles[ch]}</button>
      <button type="button" class="btn ghost" data-needs="canManageSettings" data-clear-cfg="${ch}"><i class="fa fa-xmark" aria-hidden="true"></i>Clear saved keys</button></div></form></div>`;
    sec.innerHTML = `
      <h2>Integrations</h2>
      <p class="next"><i class="fa fa-circle-info" aria-hidden="true"></i><span>Paste each key once and save. Saved keys are never shown again: type a new one to replace it, or clear it.</span></p>
      <div class="grid two">
        <div class="stack">
          <div class="card"><h3>Payments: Paystack and PayPal</h3>
            <form id="int-pay" novalidate><div class="fields cols">
              <div class="field"><label for="int-ps-pub">Paystack public key</label><input id="int-ps-pub" name="paystackPublicKey" autocomplete="off"></div>
              <div class="field"><label for="int-ps-cur">Paystack currency</label><input id="int-ps-cur" name="paystackCurrency" autocomplete="off" maxlength="3"></div>
              <div class="field full"><label for="int-ps-secret">Paystack secret key</label><input id="int-ps-secret" name="paystackSecretKey" type="password" autocomplete="new-password" aria-describedby="int-ps-state">
                <span class="help" id="int-ps-state"></span></div>
              <div class="field"><label for="int-pp-id">PayPal client ID</label><input id="int-pp-id" name="paypalClientId" autocomplete="off"></div>
              <div class="field"><label for="int-pp-mode">PayPal mode</label><select id="int-pp-mode" name="paypalMode"><option value="live">Live</option><option value="sandbox">Sandbox (testing)</option></select></div>
              <div class="field full"><label for="int-pp-secret">PayPal client secret</label><input id="int-pp-secret" name="paypalClientSecret" type="password" autocomplete="new-password" aria-describedby="int-pp-state">
                <span class="help" id="int-pp-state"></span></div>
            </div>
            <div class="actions"><button type="submit" class="btn" data-needs="canManageSettings"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save payments</button>
              <button type="button" class="btn ghost" data-needs="canManageSettings" data-clear="clearPaystackSecret">Clear Paystack secret</button>
              <button type="button" class="btn ghost" data-needs="canManageSettings" data-clear="clearPaypalSecret">Clear PayPal secret</button></div></form></div>
          <div class="card"><h3>MSpace bulk SMS</h3>
            <form id="int-mspace" novalidate><div class="fields cols">
              <div class="field full"><label for="int-ms-url">Gateway address</label><input id="int-ms-url" name="mspaceEndpoint" autocomplete="off"></div>
              <div class="field"><label for="int-ms-user">Username</label><input id="int-ms-user" name="mspaceUsername" autocomplete="off"></div>
              <div class="field"><label for="int-ms-sender">Sender ID</label><input id="int-ms-sender" name="mspaceSenderId" autocomplete="off"></div>
              <div class="field full"><label for="int-ms-key">API key</label><input id="int-ms-key" name="mspaceApiKey" type="password" autocomplete="new-password" aria-describedby="int-ms-state">
                <span class="help" id="int-ms-state"></span></div>
              <div class="field"><label for="int-ms-method">Request style</label><select id="int-ms-method" name="mspaceMethod"><option value="POST_JSON">JSON post</option><option value="POST_XML">XML post</option><option value="GET">Web address (GET)</option></select></div>
              <div class="field"><label for="int-ms-channel">Send SMS through</label><select id="int-ms-channel" name="defaultSmsChannel"><option value="mspace">MSpace gateway</option><option value="modem">GSM modem on this computer</option></select></div>
            </div>
            <div class="actions"><button type="submit" class="btn" data-needs="canManageSettings"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save MSpace</button>
              <button type="button" class="btn ghost" data-needs="canManageSettings" data-clear="clearMspaceApiKey">Clear MSpace key</button></div></form></div>
          <div class="card"><h3>Printer, modem and alerts</h3>
            <form id="int-dev" novalidate><div class="fields cols">
              <div class="field"><label for="int-printer">Default printer</label><select id="int-printer" name="defaultPrinter"></select></div>
              <div class="field"><label for="int-modem">GSM modem port</label><select id="int-modem" name="modemPort"></select></div>
              <label class="check field full"><input type="checkbox" name="notificationsEnabled" id="int-notify"> Desktop notifications</label>
              <div class="field full"><label for="int-hosts">Other names of this computer</label><input id="int-hosts" name="allowedHostNames" autocomplete="off" spellcheck="false" aria-describedby="int-hosts-help">
                <span class="help" id="int-hosts-help">Only needed when phones open the engine by a name from your router, e.g. fleet.office.lan. Separate names with commas.</span></div>
            </div>
            <div class="actions"><button type="submit" class="btn" data-needs="canManageSettings"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save devices</button>
              <button type="button" class="btn ghost" id="int-scan"><i class="fa fa-magnifying-glass" aria-hidden="true"></i>Scan hardware</button></div></form></div>
        </div>
        <div class="stack">${pv("sms")}${pv("email")}${pv("wa")}</div>
      </div>`;
    forms = { pay: sec.querySelector("#int-pay"), mspace: sec.querySelector("#int-mspace"), dev: sec.querySelector("#int-dev") };
    for (const f of sec.querySelectorAll("form[data-ch]")) forms[f.dataset.ch] = f;
    const typed = (form, names) => Object.fromEntries(names.map((n) => [n, form.elements.namedItem(n).value.trim()]));
    forms.pay.addEventListener("submit", (e) => {
      e.preventDefault();
      save(forms.pay, typed(forms.pay, ["paystackPublicKey", "paystackSecretKey", "paystackCurrency", "paypalClientId", "paypalClientSecret", "paypalMode"]), "Payment settings saved.");
    });
    forms.mspace.addEventListener("submit", (e) => {
      e.preventDefault();
      save(forms.mspace, typed(forms.mspace, ["mspaceEndpoint", "mspaceApiKey", "mspaceUsername", "mspaceSenderId", "mspaceMethod", "defaultSmsChannel"]), "MSpace settings saved.");
    });
    forms.dev.addEventListener("submit", (e) => {
      e.preventDefault();
      save(forms.dev, { ...typed(forms.dev, ["defaultPrinter", "modemPort", "allowedHostNames"]), notificationsEnabled: forms.dev.elements.namedItem("notificationsEnabled").checked }, "Device settings saved.");
    });
    sec.querySelector("#int-scan").addEventListener("click", async () => {
      formMessage(forms.dev, "Scanning printers and serial ports…", true);
      const r = await api("POST", "/api/velkan/hardware/scan", {});
      if (!r.ok) return formMessage(forms.dev, r.error);
      await refresh();
      formMessage(forms.dev, `Found ${counted(r.data.printers.length, "printer")} and ${counted(r.data.modems.length, "modem")}.`, true);
    });
    sec.addEventListener("click", (e) => {
      const flag = e.target.closest("button[data-clear]")?.dataset.clear;
      if (flag) save(e.target.closest("form"), { [flag]: true }, "Cleared.");
      const ch = e.target.closest("button[data-clear-cfg]")?.dataset.clearCfg;
      if (ch) save(forms[ch], { [providers[ch].cfg]: {} }, "Saved keys cleared.");
    });
    for (const ch of Object.keys(providers)) {
      const f = forms[ch];
      f.elements.namedItem("provider").addEventListener("change", () => providerFields(ch));
      f.addEventListener("submit", (e) => {
        e.preventDefault();
        const p = providers[ch];
        const name = f.elements.namedItem("provider").value;
        // The engine replaces the whole config object, so a key left blank keeps its saved value.
        const same = shell.info?.integrations?.[p.key] === name;
        const cfg = same ? { ...(shell.info.integrations[p.cfg] || {}) } : {};
        for (const el of f.querySelectorAll("[data-cfg]")) {
          const v = el.value.trim();
          if (v || !el.dataset.secret) cfg[el.dataset.cfg] = v;
        }
        save(f, { [p.key]: name, [p.cfg]: cfg }, `${titles[ch]} saved.`);
      });
    }
  },
  open: refresh,
});
