// Printers, the cash drawer and the GSM modem found on this computer.
import { registerScreen, api, esc, counted, submit, formMessage, loadInfo, shell } from "/velkan-shell.js";

const sec = document.getElementById("screen-hardware");
let form;

function paint(scan) {
  const hw = scan || shell.info?.hardware || { printers: [], modems: [] };
  const printers = hw.printers || [];
  sec.querySelector("#hw-when").textContent = hw.scannedAt ? `Last scan: ${hw.scannedAt}` : "Not scanned yet: press Scan hardware.";
  sec.querySelector("#hw-printers").innerHTML = printers.map((p) =>
    `<li><span class="main"><b>${esc(p.name)}</b>${p.isDefault ? ` <span class="badge ok">Default</span>` : ""}<br><span class="muted">${esc(p.port)}</span></span><span class="side"><span class="badge ${p.status === "Ready" ? "ok" : "bad"}">${esc(p.status)}</span></span></li>`).join("") ||
    `<li class="empty">No printer found.</li>`;
  sec.querySelector("#hw-modems").innerHTML = (hw.modems || []).map((m) =>
    `<li><span class="main"><b>${esc(m.model)}</b><br><span class="muted">${esc(m.port)}${m.imei ? ` · IMEI ${esc(m.imei)}` : ""}</span></span><span class="side"><span class="badge ok">${esc(m.status)}</span></span></li>`).join("") ||
    `<li class="empty">No GSM modem found.</li>`;
  const sel = form.elements.namedItem("printerName");
  const keep = sel.value || shell.info?.integrations?.defaultPrinter || "";
  sel.innerHTML = `<option value="">Default printer</option>` + printers.map((p) => `<option value="${esc(p.name)}">${esc(p.name)}</option>`).join("");
  if ([...sel.options].some((o) => o.value === keep)) sel.value = keep;
}

registerScreen("hardware", {
  mount() {
    sec.innerHTML = `
      <h2>Hardware</h2>
      <div class="grid two">
        <div class="card">
          <h3>Printers and cash drawer</h3>
          <p class="muted" id="hw-when"></p>
          <ul class="rows" id="hw-printers"></ul>
          <form id="hw-form" novalidate>
            <div class="field"><label for="hw-printer">Printer</label><select id="hw-printer" name="printerName"></select></div>
            <div class="actions">
              <button type="button" class="btn" id="hw-scan"><i class="fa fa-magnifying-glass" aria-hidden="true"></i>Scan hardware</button>
              <button type="submit" class="btn ghost" data-needs="canPrint"><i class="fa fa-print" aria-hidden="true"></i>Print a test page</button>
              <button type="button" class="btn ghost" id="hw-drawer"><i class="fa fa-cash-register" aria-hidden="true"></i>Open cash drawer</button>
            </div>
          </form>
        </div>
        <div class="card"><h3>GSM modems</h3><ul class="rows" id="hw-modems"></ul>
          <p class="muted">Choose the modem port and the default printer on the Integrations screen.</p></div>
      </div>`;
    form = sec.querySelector("#hw-form");
    sec.querySelector("#hw-scan").addEventListener("click", async () => {
      formMessage(form, "Scanning printers and serial ports…", true);
      const r = await api("POST", "/api/velkan/hardware/scan", {});
      if (!r.ok) return formMessage(form, r.error);
      paint(r.data);
      formMessage(form, `Found ${counted(r.data.printers.length, "printer")} and ${counted(r.data.modems.length, "modem")}.`, true);
    });
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const r = await submit(form, "POST", "/api/velkan/hardware/print", { printerName: form.elements.namedItem("printerName").value });
      if (r.ok) formMessage(form, r.data.message, true);
    });
    sec.querySelector("#hw-drawer").addEventListener("click", async () => {
      const r = await submit(form, "POST", "/api/velkan/hardware/cash-drawer", { printerName: form.elements.namedItem("printerName").value });
      if (r.ok) formMessage(form, r.data.message, true);
    });
  },
  async open() { if ((await loadInfo()).ok) paint(); },
});
