import { registerScreen, moneyHtml, esc, count, L, readForm, submitOnce, formMessage, reload, keepDraft,
  clearDraft, today } from "/velkan-shell.js";
import { formChecks, checkService, showProblems, showRefusal, clearProblems } from "/ui-checks.js";

const sec = document.getElementById("screen-service");
let form;

registerScreen("service", {
  mount() {
    sec.innerHTML = `
      <h2>Service logs</h2>
      <p class="next"><i class="fa fa-circle-info" aria-hidden="true"></i><span>After each garage visit, fill in the odometer and cost and press Add service log. Leave "next service due" blank for +5,000 km.</span></p>
      <div class="grid two">
        <div class="card">
          <h3>Add a service log</h3>
          <form id="svc-form" novalidate>
            <div class="fields cols">
              <div class="field"><label for="svc-plate"><span data-l="vehicleSingular"></span> plate</label><input id="svc-plate" name="plateNo" class="plate" list="svc-plates" autocomplete="off"></div>
              <div class="field"><label for="svc-date">Service date</label><input id="svc-date" name="serviceDate" type="date"></div>
              <div class="field"><label for="svc-type">Service type</label><input id="svc-type" name="serviceType" list="svc-types" placeholder="General Service"></div>
              <div class="field"><label for="svc-garage">Garage</label><input id="svc-garage" name="garageName"></div>
              <div class="field"><label for="svc-km">Odometer now (km)</label><input id="svc-km" name="currentKm" data-kind="int" inputmode="numeric" autocomplete="off"></div>
              <div class="field"><label for="svc-due">Next service due (km)</label><input id="svc-due" name="nextDueKm" data-kind="int" inputmode="numeric" autocomplete="off"></div>
              <div class="field"><label for="svc-cost">Cost (KES)</label><input id="svc-cost" name="costKES" data-kind="money" inputmode="decimal" autocomplete="off"></div>
            </div>
            <datalist id="svc-plates"></datalist>
            <datalist id="svc-types"><option value="General Service"><option value="Brake Service"><option value="Tyres"><option value="Engine Overhaul"><option value="Electrical"></datalist>
            <div class="actions"><button type="submit" class="btn"><i class="fa fa-screwdriver-wrench" aria-hidden="true"></i>Add service log</button></div>
          </form>
        </div>
        <div class="card"><h3>Latest service visits</h3><ul class="rows" id="svc-list"></ul></div>
      </div>`;
    form = sec.querySelector("#svc-form");
    form.elements.namedItem("serviceDate").value = today();
    keepDraft(form, "service");
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const c = formChecks(form);
      checkService(c);
      if (!showProblems(form, c.list)) return;
      const r = await submitOnce(form, "POST", "/api/service-log", readForm(form));
      if (!r.ok) { showRefusal(form, r.error); return; }
      clearProblems(form);
      for (const n of ["plateNo", "serviceType", "garageName", "currentKm", "nextDueKm", "costKES"]) form.elements.namedItem(n).value = "";
      clearDraft("service");
      await reload();
      formMessage(form, `Logged for ${r.data.plateNo}. Next service due at ${count(r.data.nextDueKm)} km.`, true);
    });
  },
  render(st) {
    sec.querySelector("#svc-plates").innerHTML = st.vehicles.filter((v) => !v.retired).slice(0, 300).map((v) => `<option value="${esc(v.plateNo)}">`).join("");
    sec.querySelector("#svc-list").innerHTML = st.serviceLogs.slice(0, 40).map((s) =>
      `<li><span class="main"><b class="mono">${esc(s.plateNo)}</b> · ${esc(s.serviceType)}<br>` +
      `<span class="muted">${esc(s.serviceDate)} · ${esc(s.garageName)} · at ${count(s.currentKm)} km</span></span>` +
      `<span class="side">Next due <b>${count(s.nextDueKm)} km</b><br>${moneyHtml(s.costKES)}</span></li>`).join("") ||
      `<li class="empty">No service visits logged yet.</li>`;
  },
});
