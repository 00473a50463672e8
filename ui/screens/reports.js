import { registerScreen, showDoc, esc, L, api, submit, formMessage, printHtml, vehiclePicker, vehicleById, staffToken, toast, bytesText, saveBlob } from "/velkan-shell.js";

const sec = document.getElementById("screen-reports");
const kinds = [
  ["summary", "Stage closing sign-off"],
  ["compliance", "NTSA & insurance watch list"],
  ["owners", "Owner payout schedule"],
  ["vehicle", "Vehicle statement"],
  ["owner", "Owner statement (all their vehicles)"],
];
let form, refill, html = "", asked = 0;

// The period as the pickers hold it; empty ends are open (the sign-off alone means today).
function period() {
  return { from: form.elements.namedItem("from").value, to: form.elements.namedItem("to").value };
}

// Every file of the exports folder, newest first, each with its download.
async function listExports() {
  const r = await api("GET", "/api/exports");
  const list = sec.querySelector("#rep-list");
  if (!list) return;
  if (!r.ok) { list.innerHTML = `<li class="muted">${esc(r.error)}</li>`; return; }
  list.innerHTML = r.data.exports.length
    ? r.data.exports.map((f) => `<li><i class="fa ${f.name.endsWith(".csv") ? "fa-file-csv" : "fa-chart-column"}" aria-hidden="true"></i>` +
        `<span class="main mono" style="overflow-wrap:anywhere">${esc(f.name)}<br><small class="muted">${esc(f.modified)} &middot; ${esc(bytesText(f.sizeBytes))}</small></span>` +
        `<button type="button" class="btn ghost" data-needs="canExport" data-file="${esc(f.name)}"><i class="fa fa-download" aria-hidden="true"></i>Download</button></li>`).join("")
    : `<li class="muted">No exports yet.</li>`;
}

// The file comes through fetch so the staff session rides in its header, never in a link.
async function download(name) {
  const headers = {};
  const tok = staffToken();
  if (tok) headers["X-Velkan-Session"] = tok;
  let res;
  try {
    res = await fetch(`/api/export-file?name=${encodeURIComponent(name)}`, { headers });
  } catch {
    return toast("Could not reach the fleet engine on this computer.", true);
  }
  if (!res.ok) {
    const data = await res.json().catch(() => null);
    return toast(data?.error || `The download failed (status ${res.status}).`, true);
  }
  saveBlob(name, await res.blob());
}

async function preview() {
  const kind = form.elements.namedItem("kind").value;
  const vehicleId = Number(form.elements.namedItem("vehicleId").value) || 0;
  const { from, to } = period();
  const q = new URLSearchParams({ kind, vehicleId, from, to });
  const mine = ++asked;
  const r = await submit(form, "GET", `/api/report-preview?${q}`);
  // Only the latest choice is shown, whichever answer comes back last.
  if (!r.ok || mine !== asked) return;
  html = r.data.html;
  const box = sec.querySelector("#rep-doc");
  box.hidden = false;
  showDoc(box.querySelector(".doc"), html);
  box.dataset.kind = kind;
}

registerScreen("reports", {
  mount() {
    sec.innerHTML = `
      <h2>Reports</h2>
      <p class="next"><i class="fa fa-circle-info" aria-hidden="true"></i><span>Pick a report and press Preview. At day end print the closing sign-off, then Export to keep the reports and the audit CSV on this computer.</span></p>
      <div class="grid wide-left">
        <div class="card">
          <h3>Preview a report</h3>
          <form id="rep-form" novalidate>
            <fieldset style="border:0;padding:0;margin:0"><legend class="label" style="font-weight:600;margin-bottom:.3rem">Report</legend>
              <div class="fields cols">${kinds.map(([k, t], i) =>
                `<label class="btn ghost" style="justify-content:flex-start"><input type="radio" name="kind" value="${k}"${i ? "" : " checked"} style="width:auto;min-height:0"> ${t}</label>`).join("")}</div>
            </fieldset>
            <div class="fields cols" style="margin-top:.8rem">
              <div class="field"><label for="rep-from">From</label><input id="rep-from" name="from" type="date"></div>
              <div class="field"><label for="rep-to">To</label><input id="rep-to" name="to" type="date"></div>
            </div>
            <p class="muted" style="margin:.3rem 0 0">Leave both empty for all dates; the closing sign-off then covers today.</p>
            <div class="fields cols" id="rep-vehicle" hidden style="margin-top:.8rem">
              <div class="field"><label for="rep-find">Find by plate, fleet code or <span data-l="ownerLabel"></span></label><input id="rep-find" type="search" autocomplete="off"></div>
              <div class="field"><label for="rep-vehicle-id" data-l="vehicleSingular"></label><select id="rep-vehicle-id" name="vehicleId"></select></div>
            </div>
            <div class="actions"><button type="submit" class="btn"><i class="fa fa-magnifying-glass" aria-hidden="true"></i>Preview</button>
              <button type="button" class="btn ghost" id="rep-print" data-needs="canPrint"><i class="fa fa-print" aria-hidden="true"></i>Print report</button></div>
          </form>
        </div>
        <div class="card">
          <h3>Export</h3>
          <p class="muted">Writes the reports and the audit CSV for the chosen period into the exports folder of this computer. Earlier exports are kept.</p>
          <form id="rep-export" novalidate><div class="actions"><button type="submit" class="btn ghost" data-needs="canExport"><i class="fa fa-file-csv" aria-hidden="true"></i>Export reports &amp; audit CSV</button></div></form>
          <div id="rep-files" aria-live="polite"></div>
          <h3 style="margin-top:1rem">Earlier exports</h3>
          <ul class="rows" id="rep-list"></ul>
        </div>
      </div>
      <div class="card" id="rep-doc" hidden><div class="doc"></div></div>`;
    form = sec.querySelector("#rep-form");
    const vehicleBox = sec.querySelector("#rep-vehicle");
    // A retired vehicle's statement stays available.
    refill = vehiclePicker(sec.querySelector("#rep-find"), form.elements.namedItem("vehicleId"), { includeRetired: true });
    form.addEventListener("change", (e) => {
      if (e.target.name === "kind") { vehicleBox.hidden = !["vehicle", "owner"].includes(e.target.value); preview(); }
      if (e.target.name === "from" || e.target.name === "to") preview();
    });
    form.addEventListener("submit", (e) => { e.preventDefault(); preview(); });
    sec.querySelector("#rep-print").addEventListener("click", async () => {
      if (!html) await preview();
      if (html) printHtml(html, "Fleet report");
    });
    const exp = sec.querySelector("#rep-export");
    exp.addEventListener("submit", async (e) => {
      e.preventDefault();
      const vehicleId = Number(form.elements.namedItem("vehicleId").value) || 0;
      const r = await submit(exp, "POST", "/api/export-reports", { vehicleId, ...period() });
      if (!r.ok) return;
      const files = r.data.keptFiles || r.data.files;
      sec.querySelector("#rep-files").innerHTML = `<p>Saved in <b class="mono" style="overflow-wrap:anywhere">${esc(r.data.exportDir)}</b>:</p>` +
        `<ul class="rows">${files.map((f) => `<li><i class="fa ${f.endsWith(".csv") ? "fa-file-csv" : "fa-chart-column"}" aria-hidden="true"></i><span class="main mono">${esc(f)}</span></li>`).join("")}</ul>`;
      listExports();
    });
    sec.querySelector("#rep-list").addEventListener("click", (e) => {
      const b = e.target.closest("button[data-file]");
      if (b) download(b.dataset.file);
    });
  },
  render() {
    refill();
    listExports();
    const id = sessionStorage.getItem("tarovelo.statement");
    if (id && vehicleById(id)) {
      sessionStorage.removeItem("tarovelo.statement");
      form.querySelector('input[value="vehicle"]').checked = true;
      sec.querySelector("#rep-vehicle").hidden = false;
      sec.querySelector("#rep-find").value = vehicleById(id).plateNo;
      refill();
      form.elements.namedItem("vehicleId").value = id;
      preview();
    }
  },
});
