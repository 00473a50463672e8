import { registerScreen, showDoc, esc, money, L, api, readForm, submit, formMessage, displayPlate,
  normalizePlate, today, reload, printHtml, vehicleById, keepDraft, clearDraft, go, shell, askReason, can,
  toast } from "/velkan-shell.js";
import { formChecks, checkVehicle, showProblems, showRefusal, clearProblems, confirmPlausible } from "/ui-checks.js";

const sec = document.getElementById("screen-vehicles");
let form;

function fillForm(v) {
  const set = (n, x) => (form.elements.namedItem(n).value = x ?? "");
  set("plateNo", v ? v.plateNo : ""); set("fleetCode", v?.fleetCode); set("routeName", v?.routeName);
  set("ownerName", v?.ownerName); set("ownerPhone", v?.ownerPhone); set("crewName", v?.crewName);
  set("crewBadgeNo", v?.crewBadgeNo); set("crewPhone", v?.crewPhone); set("dailyTargetKES", v ? v.dailyTargetKES : "");
  set("dailySaccoFeeKES", v ? v.dailySaccoFeeKES : ""); set("dailySavingsKES", v ? v.dailySavingsKES : "");
  set("insuranceExpiry", v?.insuranceExpiry); set("inspectionExpiry", v?.inspectionExpiry);
  sec.querySelector("#veh-form-title").textContent = v ? `Edit ${v.plateNo}` : "";
  sec.querySelector("#veh-form-title").hidden = !v;
  plateHint();
  clearProblems(form);
  formMessage(form, "");
}

function plateHint() {
  const el = form.elements.namedItem("plateNo");
  const p = normalizePlate(el.value);
  const exists = (shell.state?.vehicles || []).some((v) => v.rawPlate === p);
  sec.querySelector("#veh-plate-help").textContent = p
    ? `Saved as ${displayPlate(p)}${exists ? " — already registered: saving updates it" : ""}`
    : "Letters and digits, e.g. KDP 882M";
}

function badge(v, warnTo) {
  if (!v.compliant) return `<span class="badge bad">Grounded</span>`;
  if (v.insuranceExpiry <= warnTo || v.inspectionExpiry <= warnTo) return `<span class="badge warn">Expires soon</span>`;
  return `<span class="badge ok">Road legal</span>`;
}

async function showPass(id) {
  const r = await api("GET", `/api/stage-pass?vehicleId=${id}`);
  const box = sec.querySelector("#veh-pass");
  if (!r.ok) { box.hidden = false; box.querySelector(".doc").textContent = r.error; return; }
  box.hidden = false;
  showDoc(box.querySelector(".doc"), r.data.stagePassHTML);
  box.dataset.html = r.data.stagePassHTML;
  box.scrollIntoView({ block: "nearest" });
}

async function retire(v) {
  const r = await askReason({
    title: `Retire ${v.plateNo}`,
    text: `A retired ${L("vehicleSingular")} takes no remittance or payout and leaves the fleet counts; its past records stay in every report. It can be reactivated later.`,
    okLabel: "Retire", confirmLabel: "Retire anyway",
    // The engine asks for a confirmation when a balance is left; the balance on screen
    // may be older than a posting made elsewhere, so it is read again first. A role
    // that may not see money gets it as null: the engine's sentence then tells.
    needsConfirm: async (a) => {
      if (a.status === 401 || a.status === 403) return false;
      await reload();
      const now = vehicleById(v.id);
      return !!now && (now.ownerPayableKES === null || Math.abs(Number(now.ownerPayableKES) || 0) > 0.004);
    },
    send: (reason, confirm) => api("POST", "/api/vehicle/retire", { vehicleId: v.id, reason, confirm }),
  });
  if (!r) return;
  await reload();
  toast(`${v.plateNo} is retired.`);
}

async function reactivate(v) {
  const r = await askReason({
    title: `Reactivate ${v.plateNo}`,
    text: `The ${L("vehicleSingular")} takes remittances and payouts again and counts in the fleet.`,
    okLabel: "Reactivate",
    send: (reason) => api("POST", "/api/vehicle/reactivate", { vehicleId: v.id, reason }),
  });
  if (!r) return;
  await reload();
  toast(`${v.plateNo} is active again.`);
}

registerScreen("vehicles", {
  mount() {
    sec.innerHTML = `
      <h2 data-l="vehiclePlural">Vehicles</h2>
      <p class="next" id="veh-next"><i class="fa fa-circle-info" aria-hidden="true"></i><span></span></p>
      <div class="grid wide-left">
        <div class="card">
          <h3>Register or edit <span data-la="vehicleSingular"></span></h3>
          <p class="muted" id="veh-form-title" hidden></p>
          <form id="veh-form" novalidate>
            <div class="fields cols">
              <div class="field"><label for="veh-plate">Registration plate</label>
                <input id="veh-plate" name="plateNo" class="plate" autocomplete="off" required aria-describedby="veh-plate-help">
                <span class="help" id="veh-plate-help"></span></div>
              <div class="field"><label for="veh-code">Fleet code</label><input id="veh-code" name="fleetCode" autocomplete="off"></div>
              <div class="field"><label for="veh-route" data-l="routeLabel"></label><input id="veh-route" name="routeName"></div>
              <div class="field"><label for="veh-owner" data-l="ownerLabel"></label><input id="veh-owner" name="ownerName" required></div>
              <div class="field"><label for="veh-ophone"><span data-l="ownerLabel"></span> phone</label><input id="veh-ophone" name="ownerPhone" type="tel" inputmode="tel"></div>
              <div class="field"><label for="veh-crew" data-l="crewLabel"></label><input id="veh-crew" name="crewName" required></div>
              <div class="field"><label for="veh-badge"><span data-l="crewLabel"></span> badge no.</label><input id="veh-badge" name="crewBadgeNo"></div>
              <div class="field"><label for="veh-cphone"><span data-l="crewLabel"></span> phone</label><input id="veh-cphone" name="crewPhone" type="tel" inputmode="tel" aria-describedby="veh-cphone-help">
                <span class="help" id="veh-cphone-help">Optional: this vehicle's expiry and grounding reminders go to this number too.</span></div>
              <div class="field"><label for="veh-target"><span data-l="targetLabel"></span> (KES)</label><input id="veh-target" name="dailyTargetKES" data-kind="money" inputmode="decimal" autocomplete="off" required></div>
              <div class="field"><label for="veh-fee"><span data-l="saccoFeeLabel"></span> per day (KES)</label><input id="veh-fee" name="dailySaccoFeeKES" data-kind="money" inputmode="decimal" autocomplete="off"></div>
              <div class="field"><label for="veh-sav"><span data-l="savingsLabel"></span> per day (KES)</label><input id="veh-sav" name="dailySavingsKES" data-kind="money" inputmode="decimal" autocomplete="off"></div>
              <div class="field"><label for="veh-ins">PSV insurance expires</label><input id="veh-ins" name="insuranceExpiry" type="date" required></div>
              <div class="field"><label for="veh-insp">NTSA inspection expires</label><input id="veh-insp" name="inspectionExpiry" type="date" required></div>
            </div>
            <div class="actions">
              <button type="submit" class="btn"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save <span data-l="vehicleSingular"></span></button>
              <button type="button" class="btn ghost" id="veh-new">Clear form</button>
            </div>
          </form>
        </div>
        <div class="stack">
          <div class="card">
            <h3>Register</h3>
            <div class="field"><label for="veh-find">Find by plate, fleet code or <span data-l="ownerLabel"></span></label>
              <input id="veh-find" type="search" autocomplete="off"></div>
            <ul class="rows" id="veh-list"></ul>
            <details class="folded" id="veh-retired" hidden>
              <summary>Retired (<span id="veh-retired-count">0</span>)</summary>
              <ul class="rows" id="veh-retired-list"></ul>
            </details>
          </div>
          <div class="card" id="veh-pass" hidden>
            <h3>Stage pass</h3>
            <div class="actions"><button type="button" class="btn" id="veh-pass-print"><i class="fa fa-print" aria-hidden="true"></i>Print stage pass</button></div>
            <div class="doc"></div>
          </div>
        </div>
      </div>`;
    form = sec.querySelector("#veh-form");
    keepDraft(form, "vehicle");
    const plate = form.elements.namedItem("plateNo");
    plate.addEventListener("input", () => {
      // Show the display form while typing; only rewrite when the caret is at the end.
      const atEnd = plate.selectionStart === plate.value.length;
      const shown = displayPlate(plate.value);
      if (atEnd && shown !== plate.value) plate.value = shown;
      plateHint();
    });
    sec.querySelector("#veh-new").addEventListener("click", () => { fillForm(null); clearDraft("vehicle"); plate.focus(); });
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const c = formChecks(form);
      const target = checkVehicle(c);
      if (!showProblems(form, c.list)) return;
      // A target saved before (confirmed then) is not asked about again.
      const before = (shell.state?.vehicles || []).find((v) => v.rawPlate === normalizePlate(form.elements.namedItem("plateNo").value));
      if (before?.dailyTargetKES !== target && !(await confirmPlausible(target, L("targetLabel").toLowerCase()))) return;
      const body = readForm(form);
      const r = await submit(form, "POST", "/api/vehicle", body);
      if (!r.ok) { showRefusal(form, r.error); return; }
      clearDraft("vehicle");
      await reload();
      const v = vehicleById(r.data.vehicleId);
      fillForm(null);
      formMessage(form, `Saved ${v ? v.plateNo : displayPlate(body.plateNo)}. Register the next ${L("vehicleSingular")}, or print its stage pass from the register.`, true);
      plate.focus();
    });
    sec.querySelector("#veh-find").addEventListener("input", () => shell.state && this.render(shell.state));
    const act = (e) => {
      const b = e.target.closest("button[data-act]");
      if (!b) return;
      const v = vehicleById(b.dataset.id);
      if (b.dataset.act === "edit") { fillForm(v); plate.focus(); }
      if (b.dataset.act === "pass") showPass(b.dataset.id);
      if (b.dataset.act === "stmt") { sessionStorage.setItem("tarovelo.statement", b.dataset.id); go("reports"); }
      if (b.dataset.act === "retire") retire(v);
      if (b.dataset.act === "reactivate") reactivate(v);
    };
    sec.querySelector("#veh-list").addEventListener("click", act);
    sec.querySelector("#veh-retired-list").addEventListener("click", act);
    sec.querySelector("#veh-pass-print").addEventListener("click", () =>
      printHtml(sec.querySelector("#veh-pass").dataset.html || "", "Stage pass"));
  },
  render(st) {
    const editId = sessionStorage.getItem("tarovelo.editVehicle");
    if (editId) { sessionStorage.removeItem("tarovelo.editVehicle"); fillForm(vehicleById(editId)); }
    const warnTo = today(Math.min(Number(st.settings.complianceWarnDays) || 0, 3660));
    const q = sec.querySelector("#veh-find").value.trim().toUpperCase();
    const qp = normalizePlate(q);
    const live = st.vehicles.filter((v) => !v.retired);
    const retired = st.vehicles.filter((v) => v.retired);
    const hits = live.filter((v) => !q || (qp && v.rawPlate.includes(qp)) ||
      v.fleetCode.toUpperCase().includes(q) || v.ownerName.toUpperCase().includes(q));
    const rows = hits.slice(0, 100).map((v) => `<li data-plate="${esc(v.rawPlate)}">
      <span class="main"><b class="mono">${esc(v.plateNo)}</b>${v.fleetCode ? ` · ${esc(v.fleetCode)}` : ""} ${badge(v, warnTo)}<br>
        <span class="muted">${esc(v.ownerName)} · ${esc(v.crewName)} · ${esc(v.routeName)}<br>Insurance ${esc(v.insuranceExpiry)} · Inspection ${esc(v.inspectionExpiry)}</span></span>
      <span class="side"><button type="button" class="btn small ghost" data-needs="canEdit" data-act="edit" data-id="${v.id}" aria-label="Edit ${esc(v.plateNo)}"><i class="fa fa-pen" aria-hidden="true"></i>Edit</button>
        <button type="button" class="btn small ghost" data-act="pass" data-id="${v.id}" aria-label="Stage pass for ${esc(v.plateNo)}">Stage pass</button>
        <button type="button" class="btn small ghost" data-money data-act="stmt" data-id="${v.id}" aria-label="Statement for ${esc(v.plateNo)}">Statement</button>${
        can("canDelete") ? `
        <button type="button" class="btn small ghost" data-act="retire" data-id="${v.id}" aria-label="Retire ${esc(v.plateNo)}">Retire</button>` : ""}</span></li>`);
    sec.querySelector("#veh-list").innerHTML = rows.join("") + (hits.length > 100
      ? `<li class="muted">${hits.length - 100} more: type part of a plate to narrow the list.</li>` : "") +
      (hits.length ? "" : `<li class="empty">${live.length ? "No match." : retired.length ? `No ${esc(L("vehiclePlural"))} in service.`
        : `No ${esc(L("vehiclePlural"))} yet: fill in the form to register the first.`}</li>`);
    sec.querySelector("#veh-retired").hidden = !retired.length;
    sec.querySelector("#veh-retired-count").textContent = retired.length;
    sec.querySelector("#veh-retired-list").innerHTML = retired.map((v) => `<li data-plate="${esc(v.rawPlate)}">
      <span class="main"><b class="mono">${esc(v.plateNo)}</b>${v.fleetCode ? ` · ${esc(v.fleetCode)}` : ""} <span class="badge void">Retired</span><br>
        <span class="muted">${esc(v.ownerName)} · ${esc(v.crewName)}</span></span>
      <span class="side"><button type="button" class="btn small ghost" data-money data-act="stmt" data-id="${v.id}" aria-label="Statement for ${esc(v.plateNo)}">Statement</button>
        <button type="button" class="btn small ghost" data-act="reactivate" data-id="${v.id}" aria-label="Reactivate ${esc(v.plateNo)}">Reactivate</button></span></li>`).join("");
    const n = st.kpis.groundedVehicleCount;
    sec.querySelector("#veh-next span").textContent = !st.vehicles.length
      ? `Fill in the form and press Save to register your first ${L("vehicleSingular")}.`
      : n ? `${n} grounded: press Edit, enter the renewed expiry dates and Save.`
        : `Register more ${L("vehiclePlural")}, or press Stage pass to print today's pass.`;
    plateHint();
  },
});
