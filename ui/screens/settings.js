import { registerScreen, esc, L, api, readForm, submit, formMessage, reload, toast, shell } from "/velkan-shell.js";

const sec = document.getElementById("screen-settings");
// What each fleet type calls things; shown before the clerk applies a type.
const presets = {
  matatu_sacco: ["Matatu SACCO", "PSV Matatu", "PSV Matatus", "Driver & Conductor", "Vehicle Owner", "NTSA Route / Stage", "Daily Squad Target", "Daily SACCO Stage Levy", "Owner SACCO Shares / Savings", "SACCO Chairman", "Route / Stage Inspector", "Stage Office Cashier"],
  boda_lease: ["Boda-boda & tuk-tuk lease", "Motorbike / Tuk-Tuk", "Bikes & Tuk-Tuks", "Assigned Rider", "Asset Financier / Owner", "Stage / Zone", "Daily Lease Target", "Stage / Tracker Fee", "Rider Service & Gear Reserve", "Fleet Operations Manager", "Stage Chairman", "Collections Officer"],
  shuttle_bus: ["Shuttle & coach", "Shuttle / Coach", "Shuttles & Coaches", "Captain / Driver", "Investor / Bus Owner", "Highway Corridor", "Daily Waybill Target", "Booking Office Commission", "Tyre & Overhaul Reserve", "General Manager", "Fleet Inspector", "Waybill Cashier"],
  lorry_tipper: ["Lorry & tipper haulage", "Truck / Tipper", "Trucks & Tippers", "Heavy Commercial Driver", "Truck Owner", "Haulage Contract / Quarry", "Daily Tonnage Target", "Dispatch Agency Fee", "Maintenance Sinking Fund", "Transport Director", "Workshop Engineer", "Dispatch Clerk"],
  school_staff: ["School & staff transport", "Bus / Van", "School & Staff Buses", "Assigned Driver & Minder", "Institution / Contractor", "Estate Pick-Up Route", "Daily Contract Rate", "Admin & Control Fee", "Service & Insurance Reserve", "Transport Coordinator", "Safety Officer", "Transport Accounts Clerk"],
};
const labelNames = ["One vehicle", "Many vehicles", "Crew", "Owner", "Route", "Target", "Levy", "Savings", "Signature 1", "Signature 2", "Signature 3"];
// The office's own details start empty; the hint says what to type. Older
// installs stored these hints as values: such a value shows as empty (and is
// saved empty with the form), as it already prints as nothing.
const hints = {
  addressLine: "Main Terminus Office, Kenya",
  phoneEmail: "Stage Office Tel | Email",
  ntsaSaccoRegInfo: "NTSA Operator Lic | Co-op Reg No",
  paybillBankInfo: "Paybill | Account: Vehicle Plate No",
};
const shown = (n, value) => (hints[n] && String(value ?? "").trim() === hints[n] ? "" : value ?? "");
const textFields = [
  ["fleetName", "SACCO / fleet name"], ["tagline", "Tagline"], ["addressLine", "Address"],
  ["phoneEmail", "Phone & email"], ["ntsaSaccoRegInfo", "NTSA licence & registration"],
  ["paybillBankInfo", "Paybill / bank details"], ["receiptFooter", "Receipt footer"],
  ["saccoFeeLabel", "Levy label"], ["savingsLabel", "Savings label"],
  ["sign1Title", "Signature 1 title"], ["sign2Title", "Signature 2 title"], ["sign3Title", "Signature 3 title"],
];
let details, presetForm, deviceForm, logo = null;

function showPreset() {
  const type = presetForm.elements.namedItem("fleetType").value;
  const row = presets[type];
  sec.querySelector("#set-preset-labels").innerHTML =
    labelNames.map((n, i) => `<dt>${n}</dt><dd>${esc(row[i + 1])}</dd>`).join("");
}

// A logo is kept small: drawn onto a canvas at most 320×160 and stored as a PNG data URI.
async function takeLogo(file) {
  if (!file) return;
  try {
    const bitmap = await createImageBitmap(file);
    const scale = Math.min(1, 320 / bitmap.width, 160 / bitmap.height);
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    canvas.getContext("2d").drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    logo = canvas.toDataURL("image/png");
    const img = sec.querySelector("#set-logo-img");
    img.src = logo; img.hidden = false;
    sec.querySelector("#set-logo-clear").hidden = false;
    details.dataset.dirty = "1";
    formMessage(details, "Logo ready: press Save fleet details to keep it.", true);
  } catch {
    formMessage(details, "That file is not a picture this browser can read. Choose a PNG or JPEG.");
  }
}

registerScreen("settings", {
  mount() {
    sec.innerHTML = `
      <h2>Settings</h2>
      <p class="next"><i class="fa fa-circle-info" aria-hidden="true"></i><span>Type your fleet's details and press Save fleet details. Choose your fleet type to see its words, then press Apply fleet type.</span></p>
      <div class="grid two">
        <div class="card">
          <h3>Fleet details</h3>
          <form id="set-details" novalidate>
            <div class="fields cols">
              ${textFields.map(([n, t]) => `<div class="field${n === "receiptFooter" ? " full" : ""}"><label for="set-${n}">${t}</label>` +
                (n === "receiptFooter" ? `<textarea id="set-${n}" name="${n}"></textarea>`
                  : `<input id="set-${n}" name="${n}"${hints[n] ? ` placeholder="${esc(hints[n])}"` : ""}>`) + `</div>`).join("")}
              <div class="field"><label for="set-warn">Warn before expiry (days)</label><input id="set-warn" name="complianceWarnDays" data-kind="int" type="number" min="3" step="1" inputmode="numeric"></div>
              <div class="field"><label for="set-color">Brand colour</label><input id="set-color" name="brandColor" type="color"></div>
              <div class="field full"><label for="set-logo">Logo (PNG or JPEG)</label><input id="set-logo" type="file" accept="image/*">
                <img id="set-logo-img" class="logo-preview" alt="Logo preview" hidden>
                <div class="actions"><button type="button" class="btn small ghost" id="set-logo-clear">Remove logo</button></div></div>
            </div>
            <div class="actions"><button type="submit" class="btn" data-needs="canManageSettings"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save fleet details</button></div>
          </form>
        </div>
        <div class="stack">
          <div class="card">
            <h3>Fleet type</h3>
            <form id="set-preset" novalidate>
              <div class="field"><label for="set-type">Fleet type</label>
                <select id="set-type" name="fleetType">${Object.entries(presets).map(([k, v]) => `<option value="${k}">${esc(v[0])}</option>`).join("")}</select></div>
              <p class="muted" style="margin-top:.6rem">Words used on every screen and document with this type:</p>
              <dl class="preset-labels" id="set-preset-labels"></dl>
              <div class="actions"><button type="submit" class="btn" data-needs="canManageSettings"><i class="fa fa-check" aria-hidden="true"></i>Apply fleet type</button></div>
            </form>
          </div>
          <div class="card">
            <h3>This device</h3>
            <form id="set-device" novalidate>
              <div class="fields">
                <div class="field"><label for="set-paper">Paper for receipts and reports</label>
                  <select id="set-paper" name="paper"><option value="a4">A4 sheet</option><option value="80mm">80 mm roll</option></select></div>
                <div class="field"><label for="set-printer">Receipt printer name for thermal text</label><input id="set-printer" name="printer" autocomplete="off" aria-describedby="set-printer-help">
                  <span class="help" id="set-printer-help">Leave blank to print thermal receipts as an 80 mm page from this browser.</span></div>
              </div>
              <div class="actions"><button type="submit" class="btn ghost"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save for this device</button></div>
            </form>
          </div>
        </div>
      </div>`;
    details = sec.querySelector("#set-details");
    presetForm = sec.querySelector("#set-preset");
    deviceForm = sec.querySelector("#set-device");
    details.addEventListener("input", () => (details.dataset.dirty = "1"));
    sec.querySelector("#set-logo").addEventListener("change", (e) => takeLogo(e.target.files[0]));
    sec.querySelector("#set-logo-clear").addEventListener("click", () => {
      logo = ""; sec.querySelector("#set-logo-img").hidden = true; details.dataset.dirty = "1";
      formMessage(details, "Logo removed: press Save fleet details to keep the change.", true);
    });
    details.addEventListener("submit", async (e) => {
      e.preventDefault();
      const body = readForm(details);
      if (logo !== null) body.logoDataURI = logo;
      const r = await submit(details, "POST", "/api/settings", body);
      if (!r.ok) return;
      delete details.dataset.dirty;
      logo = null;
      await reload();
      formMessage(details, "Saved. Receipts and reports now carry these details.", true);
    });
    presetForm.addEventListener("change", () => { presetForm.dataset.touched = "1"; showPreset(); });
    presetForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const r = await submit(presetForm, "POST", "/api/preset", { fleetType: presetForm.elements.namedItem("fleetType").value });
      if (!r.ok) return;
      delete presetForm.dataset.touched;
      // The type rewrites these labels; a half-edited details form must not put the old ones back.
      for (const n of ["saccoFeeLabel", "savingsLabel", "sign1Title", "sign2Title", "sign3Title"])
        details.elements.namedItem(n).value = r.data.settings[n] ?? "";
      await reload();
      formMessage(presetForm, `Applied. Screens and documents now say "${L("vehiclePlural")}".`, true);
    });
    try {
      deviceForm.elements.namedItem("paper").value = localStorage.getItem("tarovelo.paper") || "a4";
      deviceForm.elements.namedItem("printer").value = localStorage.getItem("tarovelo.thermalPrinter") || "";
    } catch { /* storage blocked: defaults stay */ }
    deviceForm.addEventListener("submit", (e) => {
      e.preventDefault();
      try {
        localStorage.setItem("tarovelo.paper", deviceForm.elements.namedItem("paper").value);
        localStorage.setItem("tarovelo.thermalPrinter", deviceForm.elements.namedItem("printer").value.trim());
        formMessage(deviceForm, "Saved for this device.", true);
      } catch {
        formMessage(deviceForm, "This browser does not allow saving settings here.");
      }
    });
  },
  render(st) {
    const s = st.settings;
    // Never overwrite what the clerk is typing with a fresh copy from the engine.
    if (!details.dataset.dirty) {
      for (const [n] of textFields) details.elements.namedItem(n).value = shown(n, s[n]);
      details.elements.namedItem("complianceWarnDays").value = s.complianceWarnDays;
      details.elements.namedItem("brandColor").value = /^#[0-9a-f]{6}$/i.test(s.brandColor) ? s.brandColor : "#0284c7";
      const img = sec.querySelector("#set-logo-img");
      img.hidden = !s.logoDataURI;
      sec.querySelector("#set-logo-clear").hidden = !s.logoDataURI;
      if (s.logoDataURI) img.src = s.logoDataURI;
    }
    if (!presetForm.dataset.touched) presetForm.elements.namedItem("fleetType").value = presets[s.fleetType] ? s.fleetType : "matatu_sacco";
    showPreset();
  },
});
