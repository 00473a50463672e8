// SMS to owners and crews: the evening digest, payout and expiry messages, their
// templates with a preview for one owner, per-owner opt-out, sending the digest or
// a test at once, and the log of what was sent (failed sends shown as failed).
import { registerScreen, api, esc, count, counted, L, readForm, submit, formMessage, today, shell } from "/velkan-shell.js";
import { formChecks, showProblems, showRefusal } from "/ui-checks.js";

const sec = document.getElementById("screen-alerts");
// The message kinds the office words itself; a kind the engine adds later shows under its own name.
const kindNames = {
  digest: "Daily digest", payout: "Payout", expiry7: "Expiry in 7 days", expiry1: "Expiry tomorrow",
  grounded: "Grounded vehicle", test: "Test",
};
const defaultKinds = ["digest", "payout", "expiry7", "expiry1", "grounded", "test"];
// What each kind's message can name; the engine leaves any other {word} as typed.
const placeholders = {
  digest: ["owner", "plate", "gross", "net", "shortfall", "balance", "date"],
  payout: ["owner", "plate", "voucher", "amount", "mode", "balance"],
  expiry7: ["plate", "certificate", "expiry", "days"],
  expiry1: ["plate", "certificate", "expiry"],
  grounded: ["plate", "certificate", "expiry", "date"],
  test: ["fleet", "date"],
};
const anyPlaceholders = ["plate", "owner", "gross", "net", "shortfall", "balance", "date"];
const channels = [["sms", "SMS provider"], ["modem", "GSM modem"], ["whatsapp", "WhatsApp"]];
const HH_MM = /^([01]\d|2[0-3]):[0-5]\d$/;
// A preview is asked for this long after the last change of owner, kind or date.
const PREVIEW_DELAY_MS = 300;

let form, previewForm, nowForm, testForm, logForm;
let saved = null;        // the settings as the engine last answered them
let kinds = defaultKinds;
let previewTimer = 0, previewTurn = 0;

const kindName = (k) => kindNames[k] || k;
const kindOptions = () => kinds.map((k) => `<option value="${esc(k)}">${esc(kindName(k))}</option>`).join("");

// Owners with a phone, from the register: one entry per phone, with the plates it owns.
function owners() {
  const byPhone = new Map();
  for (const v of shell.state?.vehicles || []) {
    const phone = String(v.ownerPhone || "").trim();
    if (!phone || v.retired) continue;
    const o = byPhone.get(phone) || { phone, name: v.ownerName, plates: [] };
    o.plates.push(v.plateNo);
    byPhone.set(phone, o);
  }
  return [...byPhone.values()].sort((a, b) => a.name.localeCompare(b.name) || a.phone.localeCompare(b.phone));
}

function paintTemplates() {
  const texts = saved?.templates || {};
  sec.querySelector("#al-templates").innerHTML = kinds.map((k) => `<div class="field full"><label for="al-tpl-${esc(k)}">${esc(kindName(k))} message</label>
      <textarea id="al-tpl-${esc(k)}" data-kind-template="${esc(k)}" rows="3">${esc(texts[k] ?? "")}</textarea>
      <span class="help placeholders">${(placeholders[k] || anyPlaceholders).map((p) =>
        `<button type="button" class="btn small ghost" data-insert="{${p}}" data-into="${esc(k)}" aria-label="Put {${p}} into the ${esc(kindName(k).toLowerCase())} message">{${p}}</button>`).join(" ")}</span></div>`).join("");
}

// Phones compared as the engine keeps them: "0711 000 001", "254711000001" and
// "+254711000001" are one number.
function phoneKey(phone) {
  const d = String(phone ?? "").replace(/\D/g, "");
  return d.length >= 9 ? d.slice(-9) : d;
}

// Opted-out phones: every owner of the register, ticked when out, then any number kept
// out that no longer owns a vehicle (so saving does not quietly let it back in).
function paintOptOut() {
  // Ticks changed but not yet saved survive a repaint of the register.
  const outList = form.dataset.dirty
    ? [...form.querySelectorAll("[data-optout]:checked")].map((b) => b.dataset.optout) : saved?.optOutPhones || [];
  const out = new Set(outList.map(phoneKey));
  const list = owners();
  const known = new Set(list.map((o) => phoneKey(o.phone)));
  const rows = list.map((o) => ({ ...o, out: out.has(phoneKey(o.phone)) }))
    .concat(outList.filter((p) => !known.has(phoneKey(p))).map((p) => ({ phone: p, name: "", plates: [], out: true })));
  sec.querySelector("#al-optout").innerHTML = rows.map((o, i) => `<li><label class="check main">
      <input type="checkbox" data-optout="${esc(o.phone)}" id="al-out-${i}"${o.out ? " checked" : ""}>
      <span>${o.name ? `${esc(o.name)} · ` : ""}<span class="mono">${esc(o.phone)}</span>${o.plates.length ? ` <span class="muted">(${esc(o.plates.join(", "))})</span>` : ""}</span></label></li>`).join("") ||
    `<li class="empty">No ${esc(L("ownerLabel"))} has a phone number yet: add one on the ${esc(L("vehiclePlural"))} screen.</li>`;
  const n = rows.filter((o) => o.out).length;
  sec.querySelector("#al-optout-count").textContent = `· ${n ? counted(n, "number") : "none"}`;
}

function paintOwnerChoice() {
  const sel = previewForm.elements.namedItem("ownerPhone");
  const keep = sel.value;
  const list = owners();
  sel.innerHTML = list.map((o) => `<option value="${esc(o.phone)}">${esc(o.name)} · ${esc(o.phone)}</option>`).join("") ||
    `<option value="">No ${esc(L("ownerLabel"))} with a phone</option>`;
  if (list.some((o) => o.phone === keep)) sel.value = keep;
}

function fill(settings) {
  saved = settings;
  const t = settings.templates && typeof settings.templates === "object" ? Object.keys(settings.templates) : [];
  kinds = t.length ? t : defaultKinds;
  const el = (n) => form.elements.namedItem(n);
  el("digestEnabled").checked = settings.digestEnabled === true;
  el("payoutEnabled").checked = settings.payoutEnabled === true;
  el("expiryEnabled").checked = settings.expiryEnabled === true;
  el("digestTime").value = settings.digestTime || "20:00";
  el("channel").value = settings.channel || "sms";
  paintTemplates();
  paintOptOut();
  for (const f of [previewForm, testForm]) {
    const sel = f.elements.namedItem("kind");
    const keep = sel.value;
    sel.innerHTML = kindOptions();
    if (kinds.includes(keep)) sel.value = keep;
    else if (f === testForm && kinds.includes("test")) sel.value = "test";
  }
  delete form.dataset.dirty;
}

async function loadSettings() {
  const r = await api("GET", "/api/alerts/settings");
  if (!r.ok) { formMessage(form, r.error); return false; }
  // Typed but unsaved changes are kept when the screen is opened again.
  if (!form.dataset.dirty) fill(r.data);
  return true;
}

async function preview() {
  clearTimeout(previewTimer);
  const turn = ++previewTurn;
  const body = readForm(previewForm);
  const out = sec.querySelector("#al-preview");
  if (!body.ownerPhone) { out.hidden = true; return; }
  const r = await api("POST", "/api/alerts/preview", body);
  // An older answer arriving after a newer request is dropped.
  if (turn !== previewTurn) return;
  if (!r.ok) { out.hidden = true; formMessage(previewForm, r.error); return; }
  formMessage(previewForm, "");
  out.hidden = false;
  out.querySelector("pre").textContent = r.data.text ?? "";
  const parts = Number(r.data.parts) || 0;
  out.querySelector(".parts").textContent = `${counted(parts, "SMS part")} · ${counted(String(r.data.text ?? "").length, "character")}`;
}

function previewSoon() {
  clearTimeout(previewTimer);
  previewTimer = setTimeout(preview, PREVIEW_DELAY_MS);
}

// sent; retry (the first try failed, one more is due); failed (the retry failed too); skipped.
function statusBadge(e) {
  const s = String(e.status || "");
  if (s === "sent") return `<span class="badge ok">Sent</span>`;
  if (s === "failed") return `<span class="badge bad">Failed</span>`;
  if (s === "skipped") return `<span class="badge void">Skipped</span>`;
  if (s === "retry") return `<span class="badge warn">Failed · retry${e.retryAt ? ` at ${esc(String(e.retryAt).slice(11, 16))}` : " due"}</span>`;
  return `<span class="badge warn">${esc(s || "Pending")}</span>`;
}

async function paintLog() {
  const list = sec.querySelector("#al-log");
  const { from, to } = readForm(logForm);
  const r = await api("GET", `/api/alerts/log?from=${encodeURIComponent(from)}&to=${encodeURIComponent(to)}`);
  if (!r.ok) { list.innerHTML = `<li class="empty">${esc(r.error)}</li>`; return; }
  const entries = r.data.entries || [];
  list.innerHTML = entries.map((e) => `<li>
      <span class="main"><b>${esc(kindName(e.kind))}</b> to <span class="mono">${esc(e.phone)}</span> · ${counted(e.parts, "part")}<br>
        <span class="muted">${esc(e.time)}${e.providerAnswer ? ` · ${esc(e.providerAnswer)}` : ""}</span></span>
      <span class="side">${statusBadge(e)}</span></li>`).join("") ||
    `<li class="empty">No messages between ${esc(from)} and ${esc(to)}.</li>`;
  const failed = entries.filter((e) => e.status === "failed" || e.status === "retry").length;
  sec.querySelector("#al-log-count").textContent = entries.length
    ? `${counted(entries.length, "message")}${failed ? `, ${count(failed)} failed` : ""}` : "";
}

registerScreen("alerts", {
  mount() {
    sec.innerHTML = `
      <h2>Owner and crew SMS</h2>
      <p class="next"><i class="fa fa-circle-info" aria-hidden="true"></i><span>Choose what is sent and when, word the messages and press Save. Preview a message for one owner before the evening digest goes out.</span></p>
      <div class="grid two">
        <div class="stack">
          <div class="card">
            <h3>What is sent</h3>
            <form id="al-form" novalidate>
              <div class="fields cols">
                <label class="check field full"><input type="checkbox" name="digestEnabled" id="al-digest"> Daily digest to each owner: what each vehicle paid</label>
                <label class="check field full"><input type="checkbox" name="payoutEnabled" id="al-payout"> Payout message to the owner</label>
                <label class="check field full"><input type="checkbox" name="expiryEnabled" id="al-expiry"> Insurance and inspection reminders, and grounding, to owner and crew</label>
                <div class="field"><label for="al-time">Digest send time</label><input id="al-time" name="digestTime" type="time" step="60"></div>
                <div class="field"><label for="al-channel">Send by</label><select id="al-channel" name="channel">${channels.map(([v, t]) => `<option value="${v}">${t}</option>`).join("")}</select></div>
              </div>
              <fieldset><legend>Messages</legend>
                <p class="muted">The words in braces are filled in for each message: press one to put it where the cursor is.</p>
                <div class="fields cols" id="al-templates"></div></fieldset>
              <fieldset><legend>Opted out <span class="muted" id="al-optout-count"></span></legend><ul class="rows" id="al-optout"></ul></fieldset>
              <div class="actions"><button type="submit" class="btn" data-needs="canManageSettings"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save SMS settings</button></div>
            </form>
          </div>
          <div class="card" data-money>
            <h3>Preview for one owner</h3>
            <form id="al-preview-form" novalidate>
              <div class="fields cols">
                <div class="field"><label for="al-pv-owner">Owner</label><select id="al-pv-owner" name="ownerPhone"></select></div>
                <div class="field"><label for="al-pv-kind">Message</label><select id="al-pv-kind" name="kind"></select></div>
                <div class="field"><label for="al-pv-date">Working day</label><input id="al-pv-date" name="date" type="date"></div>
              </div>
              <div class="actions"><button type="submit" class="btn ghost" data-needs="canManageSettings"><i class="fa fa-eye" aria-hidden="true"></i>Preview</button></div>
            </form>
            <div id="al-preview" role="region" aria-label="Message preview" hidden><pre class="thermal sms-text"></pre><p class="muted parts"></p></div>
            <p class="muted">The preview uses the saved messages: save a change to see it here.</p>
          </div>
        </div>
        <div class="stack">
          <div class="card" data-needs="canManageSettings">
            <h3>Send now</h3>
            <form id="al-now" novalidate>
              <div class="fields cols">
                <div class="field"><label for="al-now-date">Working day</label><input id="al-now-date" name="date" type="date"></div>
              </div>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-paper-plane" aria-hidden="true"></i>Send today's digest now</button></div>
              <p class="muted">An owner already sent that day's digest is not sent it again.</p>
              <ul class="rows" id="al-now-skipped" aria-label="Owners skipped"></ul>
            </form>
            <form id="al-test" novalidate>
              <div class="fields cols">
                <div class="field"><label for="al-test-phone">Phone number</label><input id="al-test-phone" name="phone" type="tel" inputmode="tel" autocomplete="off"></div>
                <div class="field"><label for="al-test-kind">Message</label><select id="al-test-kind" name="kind"></select></div>
              </div>
              <div class="actions"><button type="submit" class="btn ghost"><i class="fa fa-comment-sms" aria-hidden="true"></i>Send a test to this number</button></div>
            </form>
          </div>
          <div class="card" data-money>
            <h3>Messages sent <span class="muted" id="al-log-count"></span></h3>
            <form id="al-log-form" novalidate>
              <div class="fields cols">
                <div class="field"><label for="al-log-from">From</label><input id="al-log-from" name="from" type="date"></div>
                <div class="field"><label for="al-log-to">To</label><input id="al-log-to" name="to" type="date"></div>
              </div>
              <div class="actions"><button type="submit" class="btn ghost"><i class="fa fa-rotate" aria-hidden="true"></i>Show</button></div>
            </form>
            <ul class="rows" id="al-log"></ul>
          </div>
        </div>
      </div>`;
    form = sec.querySelector("#al-form");
    previewForm = sec.querySelector("#al-preview-form");
    nowForm = sec.querySelector("#al-now");
    testForm = sec.querySelector("#al-test");
    logForm = sec.querySelector("#al-log-form");
    for (const name of ["date", "from", "to"]) {
      for (const f of [previewForm, nowForm, logForm]) {
        const el = f.elements.namedItem(name);
        if (el) el.value = today();
      }
    }
    form.addEventListener("input", () => (form.dataset.dirty = "1"));
    form.addEventListener("click", (e) => {
      const b = e.target.closest("button[data-insert]");
      if (!b) return;
      const area = form.querySelector(`[data-kind-template="${CSS.escape(b.dataset.into)}"]`);
      const text = b.dataset.insert;
      const at = area.selectionStart ?? area.value.length;
      area.setRangeText(text, at, area.selectionEnd ?? at, "end");
      area.focus();
      form.dataset.dirty = "1";
    });
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const c = formChecks(form);
      if (!HH_MM.test(c.text("digestTime"))) c.add("digestTime", "Enter the digest send time as hh:mm, e.g. 20:00.");
      if (!showProblems(form, c.list)) return;
      const fields = readForm(form);
      const body = {
        digestEnabled: fields.digestEnabled, digestTime: fields.digestTime,
        payoutEnabled: fields.payoutEnabled, expiryEnabled: fields.expiryEnabled,
        channel: fields.channel,
        templates: Object.fromEntries([...form.querySelectorAll("[data-kind-template]")].map((t) => [t.dataset.kindTemplate, t.value])),
        optOutPhones: [...form.querySelectorAll("[data-optout]:checked")].map((b) => b.dataset.optout),
      };
      const r = await submit(form, "POST", "/api/alerts/settings", body);
      if (!r.ok) { showRefusal(form, r.error); return; }
      delete form.dataset.dirty;
      await loadSettings();
      formMessage(form, "SMS settings saved.", true);
      previewSoon();
    });
    previewForm.addEventListener("change", previewSoon);
    previewForm.addEventListener("submit", (e) => { e.preventDefault(); preview(); });
    nowForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const body = readForm(nowForm);
      const r = await submit(nowForm, "POST", "/api/alerts/digest-now", body);
      if (!r.ok) { showRefusal(nowForm, r.error); return; }
      const d = r.data;
      formMessage(nowForm, `Digest for ${body.date}: ${counted(d.owners, "owner")} · ${count(d.sent)} sent · ${count(d.failed)} failed · ${count(d.skipped)} skipped` +
        `${Number(d.alreadySent) > 0 ? ` · ${count(d.alreadySent)} already sent` : ""}.`, !(Number(d.failed) > 0));
      sec.querySelector("#al-now-skipped").innerHTML = (d.skippedList || []).map((k) =>
        `<li><span class="main">${esc(k.owner)} · <span class="mono">${esc(k.phone)}</span></span><span class="side muted">${esc(k.reason)}</span></li>`).join("");
      paintLog();
    });
    testForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const c = formChecks(testForm);
      if (c.text("phone").replace(/\D/g, "").length < 9) c.add("phone", "Enter the phone number to send the test to, e.g. 0712 345 678.");
      if (!showProblems(testForm, c.list)) return;
      const body = readForm(testForm);
      const r = await submit(testForm, "POST", "/api/alerts/test", body);
      if (!r.ok) { showRefusal(testForm, r.error); return; }
      // The answer tallies one message: sent, failed (one more try is due) or skipped.
      const d = r.data;
      if (Number(d.sent) > 0) formMessage(testForm, `Test sent to ${body.phone}.`, true);
      else if (Number(d.failed) > 0) formMessage(testForm, `The provider did not take the test to ${body.phone}: it is tried once more in 15 minutes. Its answer is in the log below.`);
      else formMessage(testForm, `Nothing sent to ${body.phone}: ${d.skippedList?.[0]?.reason || "the number was skipped"}.`);
      paintLog();
    });
    logForm.addEventListener("submit", (e) => { e.preventDefault(); paintLog(); });
    // Until the engine answers, the form shows the usual kinds, empty.
    paintTemplates();
    paintOptOut();
    for (const f of [previewForm, testForm]) f.elements.namedItem("kind").innerHTML = kindOptions();
    testForm.elements.namedItem("kind").value = "test";
  },
  render() {
    paintOwnerChoice();
    if (saved) paintOptOut();
  },
  async open() {
    if (await loadSettings()) previewSoon();
    paintLog();
  },
});
