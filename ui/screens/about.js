// About: the product, this computer and how to reach the vendor.
import { registerScreen, esc, loadInfo, shell } from "/velkan-shell.js";

const sec = document.getElementById("screen-about");

function paint() {
  const i = shell.info;
  if (!i) return;
  const a = i.about || {};
  const row = (k, v) => (v ? `<dt>${k}</dt><dd>${v}</dd>` : "");
  const link = (href, text) => `<a href="${esc(href)}" target="_blank" rel="noopener">${esc(text)}</a>`;
  sec.querySelector("#about-app").innerHTML = row("Product", esc(i.appName)) + row("Version", esc(i.version)) +
    row("Platform", esc(i.platform)) + row("Machine ID", `<span class="mono">${esc(i.machineId)}</span>`) +
    row("Phone address", i.lanPhoneURL ? link(i.lanPhoneURL, i.lanPhoneURL) : "") + row("Product page", i.productPageURL ? link(i.productPageURL, i.productPageURL) : "");
  sec.querySelector("#about-vendor").innerHTML = row("Company", esc(a.company)) + row("Office", esc(a.headquarters)) +
    row("Website", a.website ? link(a.website, a.website) : "") + row("Support e-mail", a.supportEmail ? link(`mailto:${a.supportEmail}`, a.supportEmail) : "") +
    row("Phone", esc(a.phone)) + row("WhatsApp", a.whatsappUrl ? link(a.whatsappUrl, a.whatsapp || a.whatsappUrl) : esc(a.whatsapp));
}

registerScreen("about", {
  mount() {
    sec.innerHTML = `
      <h2>About</h2>
      <div class="grid two">
        <div class="card"><h3>This installation</h3><dl class="preset-labels" id="about-app"></dl></div>
        <div class="card"><h3>Made by</h3><dl class="preset-labels" id="about-vendor"></dl></div>
      </div>`;
  },
  async open() { if ((await loadInfo()).ok) paint(); },
});
