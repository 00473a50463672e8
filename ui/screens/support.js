// Support: a ticket to the vendor, a request for a new provider, and past tickets.
import { registerScreen, esc, readForm, submit, formMessage, loadInfo, shell } from "/velkan-shell.js";

const sec = document.getElementById("screen-support");

function paint() {
  sec.querySelector("#sup-list").innerHTML = (shell.info?.tickets || []).slice(0, 30).map((t) =>
    `<li><span class="main"><b>${esc(t.subject)}</b><br><span class="muted">${esc(t.ticketRef)} · ${esc(t.createdAt)}</span></span>` +
    `<span class="side">${t.synced ? `<span class="badge ok">Sent</span>` : `<span class="badge warn">Waiting to send</span>`}</span></li>`).join("") ||
    `<li class="empty">No tickets yet.</li>`;
}

registerScreen("support", {
  mount() {
    sec.innerHTML = `
      <h2>Support</h2>
      <div class="grid two">
        <div class="stack">
          <div class="card"><h3>Ask for help</h3>
            <form id="sup-form" novalidate><div class="fields cols">
              <div class="field"><label for="sup-name">Your name</label><input id="sup-name" name="name" autocomplete="name"></div>
              <div class="field"><label for="sup-phone">WhatsApp phone</label><input id="sup-phone" name="phone" inputmode="tel" autocomplete="tel"></div>
              <div class="field"><label for="sup-email">E-mail</label><input id="sup-email" name="email" type="email" autocomplete="email"></div>
              <div class="field"><label for="sup-subject">Subject</label><input id="sup-subject" name="subject"></div>
              <div class="field full"><label for="sup-message">How can we help?</label><textarea id="sup-message" name="message"></textarea></div>
            </div>
            <div class="actions"><button type="submit" class="btn"><i class="fa fa-paper-plane" aria-hidden="true"></i>Send ticket</button></div></form></div>
          <div class="card"><h3>Your tickets</h3><ul class="rows" id="sup-list"></ul></div>
        </div>
        <div class="card"><h3>Ask for a new SMS, e-mail or WhatsApp provider</h3>
          <form id="prov-form" novalidate><div class="fields cols">
            <div class="field"><label for="prov-channel">For</label><select id="prov-channel" name="channel"><option>SMS</option><option>Email</option><option>WhatsApp</option><option>Payments</option></select></div>
            <div class="field"><label for="prov-name">Provider name</label><input id="prov-name" name="providerName"></div>
            <div class="field"><label for="prov-country">Country</label><input id="prov-country" name="country" value="Kenya"></div>
            <div class="field"><label for="prov-contact">Your phone or e-mail</label><input id="prov-contact" name="contact"></div>
            <div class="field"><label for="prov-biz">Business name</label><input id="prov-biz" name="businessName"></div>
            <div class="field full"><label for="prov-notes">Notes</label><textarea id="prov-notes" name="notes"></textarea></div>
          </div>
          <div class="actions"><button type="submit" class="btn ghost"><i class="fa fa-paper-plane" aria-hidden="true"></i>Send request</button></div></form></div>
      </div>`;
    for (const [id, path] of [["#sup-form", "/api/velkan/support-ticket"], ["#prov-form", "/api/velkan/provider-request"]]) {
      const form = sec.querySelector(id);
      form.addEventListener("submit", async (e) => {
        e.preventDefault();
        const r = await submit(form, "POST", path, readForm(form));
        if (!r.ok) return;
        formMessage(form, r.data.synced ? `Sent. Your reference is ${r.data.ticketRef}.`
          : `Saved as ${r.data.ticketRef}. It is sent as soon as this computer reaches the internet.`, true);
        form.elements.namedItem(id === "#sup-form" ? "message" : "notes").value = "";
        if ((await loadInfo()).ok) paint();
      });
    }
  },
  async open() { if ((await loadInfo()).ok) paint(); },
});
