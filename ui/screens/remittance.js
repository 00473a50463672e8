import { registerScreen, showDoc, esc, money, moneyHtml, L, api, readForm, submitOnce, formMessage, today, reload,
  printHtml, printThermal, vehiclePicker, vehicleById, keepDraft, clearDraft, shell, askReason, can,
  toast } from "/velkan-shell.js";
import { formChecks, checkRemittance, showProblems, showRefusal, clearProblems, confirmPlausible,
  readAmount } from "/ui-checks.js";

const sec = document.getElementById("screen-remittance");
let form, refill, shown = null;

// What the vehicle's working day already holds, from its live postings in the recent
// list (oldest first; void postings count for nothing). A row without its savings
// figure still shows whether the day's savings were complete: money reaches the owner
// only after them.
function dayTotals(v, workDate) {
  const rows = (shell.state?.recentRemittances || [])
    .filter((r) => r.vehicleId === v.id && r.workDate === workDate && !r.voided).reverse();
  const day = { count: rows.length, gross: 0, levy: 0, savings: 0 };
  for (const r of rows) {
    day.gross += Number(r.grossKES) || 0;
    day.levy += Number(r.saccoFeeKES) || 0;
    if (r.savingsKES !== undefined) day.savings += Number(r.savingsKES) || 0;
    else if ((Number(r.netOwnerKES) || 0) > 0.004) day.savings = v.dailySavingsKES;
  }
  return day;
}

// The split the engine applies when posting, so the clerk sees it while typing: the
// levy and the savings are owed once a working day, the shortfall is the day's.
function split(v, gross, fuel, day) {
  fuel = Math.max(0, fuel);
  let rest = Math.max(0, gross - fuel);
  const levy = Math.min(rest, Math.max(0, v.dailySaccoFeeKES - day.levy));
  rest -= levy;
  const savings = Math.min(rest, Math.max(0, v.dailySavingsKES - day.savings));
  rest -= savings;
  const dayGross = day.gross + gross;
  const shortfall = v.dailyTargetKES > dayGross + 0.009 ? v.dailyTargetKES - dayGross : 0;
  return { fuel, levy, savings, net: rest, shortfall, payable: v.ownerPayableKES + rest };
}

function preview() {
  const v = vehicleById(form.elements.namedItem("vehicleId").value);
  // A figure still being typed (or mistyped) counts as nothing until it reads as one.
  const gross = readAmount(form.elements.namedItem("grossKES").value) || 0;
  const fuel = readAmount(form.elements.namedItem("fuelGarageKES").value) || 0;
  const box = sec.querySelector("#rem-preview");
  const info = sec.querySelector("#rem-vehicle");
  if (!v) {
    info.innerHTML = `<span class="muted">No ${esc(L("vehicleSingular"))} chosen yet.</span>`;
    box.innerHTML = `<li>Choose a ${esc(L("vehicleSingular"))} and type the gross amount to see the split.</li>`;
    return;
  }
  info.innerHTML = `<b class="mono">${esc(v.plateNo)}</b> ${v.compliant ? `<span class="badge ok">Road legal</span>` : `<span class="badge bad">Grounded</span>`}<br>` +
    `<span class="muted">${esc(L("crewLabel"))}: ${esc(v.crewName)} · ${esc(L("routeLabel"))}: ${esc(v.routeName)} · ${esc(L("targetLabel"))}: ${moneyHtml(v.dailyTargetKES)}</span>`;
  if (gross <= 0) {
    box.innerHTML = `<li>Type the gross amount handed in to see the split.</li>`;
    return;
  }
  const day = dayTotals(v, form.elements.namedItem("workDate").value || today());
  const s = split(v, gross, fuel, day);
  const warn = fuel >= gross ? `<li class="short"><span>Fuel / garage must be less than the gross</span><b>!</b></li>` : "";
  const earlier = day.count
    ? `<li data-money><span>Already in today (${day.count} posting${day.count === 1 ? "" : "s"})</span><b>${money(day.gross)}</b></li>` : "";
  box.innerHTML = `${earlier}<li><span>Gross collection</span><b>${money(gross)}</b></li>
    <li><span>Fuel / garage</span><b>− ${money(s.fuel)}</b></li>
    <li><span>${esc(L("saccoFeeLabel"))}</span><b>− ${money(s.levy)}</b></li>
    <li><span>${esc(L("savingsLabel"))}</span><b>− ${money(s.savings)}</b></li>
    <li class="total"><span>${esc(L("ownerLabel"))} net</span><b>${money(s.net)}</b></li>
    <li class="short"><span>${esc(L("crewLabel"))} shortfall for the day vs ${esc(L("targetLabel"))}</span><b>${money(s.shortfall)}</b></li>
    <li data-money><span>${esc(L("ownerLabel"))} balance after</span><b>${money(s.payable)}</b></li>${warn}`;
}

function isVoid(no) {
  return (shell.state?.recentRemittances || []).some((r) => r.receiptNo === no && r.voided);
}

function markShown() {
  if (!shown) return;
  const gone = shown.voided === true || isVoid(shown.receiptNo);
  sec.querySelector("#rem-receipt-void").hidden = !gone;
  sec.querySelector("#rem-void").hidden = gone || !can("canDelete");
}

function showReceipt(d) {
  shown = d;
  const box = sec.querySelector("#rem-receipt");
  box.hidden = false;
  box.querySelector("#rem-receipt-no").textContent = d.receiptNo;
  showDoc(box.querySelector(".doc"), d.receiptHTML);
  box.querySelector("#rem-print-pass").hidden = !d.stagePassHTML;
  markShown();
  box.scrollIntoView({ block: "nearest" });
}

async function reprint(no) {
  const r = await api("GET", `/api/remittance-view?no=${encodeURIComponent(no)}`);
  if (r.ok) showReceipt(r.data); else formMessage(form, r.error);
}

// Any receipt, voucher or waybill, however old: the recent list shows only the last few.
async function findDocuments() {
  const q = sec.querySelector("#rem-search-q").value.trim();
  const note = sec.querySelector("#rem-search-note"), list = sec.querySelector("#rem-search-list");
  if (!q) { note.textContent = "Type a number, a payment code, a plate or a date."; list.innerHTML = ""; return; }
  note.textContent = "Searching…";
  const r = await api("GET", `/api/documents?q=${encodeURIComponent(q)}`);
  if (!r.ok) { note.textContent = r.error; list.innerHTML = ""; return; }
  const items = r.data.items;
  note.textContent = !items.length ? `Nothing found for “${q}”.`
    : r.data.more ? `The newest ${items.length} matches; add more of the number or a date to narrow them.` : `${items.length} found.`;
  const kinds = { remittance: "Receipt", payout: "Voucher", parcel: "Waybill" };
  list.innerHTML = items.map((d) =>
    `<li${d.voided ? ' class="void"' : ""}><span class="main"><b class="mono">${esc(d.number)}</b> · ${esc(kinds[d.kind] || d.kind)}<br><span class="muted">${esc(d.date)} · ${esc(d.plateNo)}</span></span>` +
    `<span class="side">${d.voided ? '<span class="badge void">VOID</span> ' : ""}<b>${money(d.amountKES)}</b><br><button type="button" class="btn small ghost" data-kind="${esc(d.kind)}" data-no="${esc(d.number)}" aria-label="Reprint ${esc(d.number)}">Reprint</button></span></li>`).join("");
}

// A receipt opens here as a posting's does; a voucher or a waybill goes straight to print.
async function reprintAny(kind, no) {
  if (kind === "remittance") return reprint(no);
  const path = kind === "payout" ? "/api/payout-view" : "/api/parcel-view";
  const r = await api("GET", `${path}?no=${encodeURIComponent(no)}`);
  if (!r.ok) { sec.querySelector("#rem-search-note").textContent = r.error; return; }
  if (kind === "payout") printHtml(r.data.voucherHTML, `Voucher ${no}`);
  else printHtml(r.data.waybillHTML, `Waybill ${no}`);
}

// The row stays in the books marked void; the balances are worked out again without it.
async function voidReceipt(no) {
  const r = await askReason({
    title: `Void receipt ${no}`,
    text: "The receipt stays in the books marked VOID and leaves every total; the balances are worked out as if it had never been posted, and its payment code can be used again.",
    okLabel: "Void receipt",
    send: (reason) => api("POST", "/api/remittance/void", { receiptNo: no, reason }),
  });
  if (!r) return;
  await reload();
  // A receipt on screen is shown again as the engine now prints it (the answer
  // carries no document for a role that may not see money).
  if (shown?.receiptNo === no && r.data.receiptHTML) showReceipt(r.data);
  toast(`${no} is void.`);
}

registerScreen("remittance", {
  mount() {
    sec.innerHTML = `
      <h2>Remittance</h2>
      <p class="next" id="rem-next"><i class="fa fa-circle-info" aria-hidden="true"></i><span></span></p>
      <div class="grid two">
        <div class="card" data-needs="canCreate">
          <h3>Post a daily remittance</h3>
          <form id="rem-form" novalidate>
            <div class="fields cols">
              <div class="field"><label for="rem-find">Find by plate, fleet code or <span data-l="ownerLabel"></span></label>
                <input id="rem-find" type="search" autocomplete="off" aria-describedby="rem-find-help" data-autofocus>
                <span class="help" id="rem-find-help">Type, then press Enter to go to the list.</span></div>
              <div class="field"><label for="rem-vehicle-id" data-l="vehicleSingular"></label>
                <select id="rem-vehicle-id" name="vehicleId" data-kind="id" data-no-draft="1"></select></div>
              <div class="field full" id="rem-vehicle" aria-live="polite"></div>
              <div class="field"><label for="rem-gross">Gross collection (KES)</label><input id="rem-gross" name="grossKES" data-kind="money" inputmode="decimal" autocomplete="off"></div>
              <div class="field"><label for="rem-fuel">Fuel / garage deduction (KES)</label><input id="rem-fuel" name="fuelGarageKES" data-kind="money" inputmode="decimal" autocomplete="off"></div>
              <div class="field"><label for="rem-mode">Payment mode</label>
                <select id="rem-mode" name="paymentMode"><option value="">— choose —</option><option>M-Pesa Paybill</option><option>Stage Cash</option><option>M-Pesa Till</option><option>Bank Deposit</option></select></div>
              <div class="field"><label for="rem-ref">M-Pesa / reference code</label><input id="rem-ref" name="refCode" class="mono" autocomplete="off" aria-describedby="rem-ref-help">
                <span class="help" id="rem-ref-help">Needed for every mode except cash.</span></div>
              <div class="field"><label for="rem-date">Working day</label><input id="rem-date" name="workDate" type="date"></div>
              <div class="field"><label for="rem-trips">Trips</label><input id="rem-trips" name="tripsCount" data-kind="int" value="1" inputmode="numeric" autocomplete="off"></div>
              <div class="field full"><label for="rem-notes">Notes</label><input id="rem-notes" name="notes"></div>
            </div>
            <div class="rem-post">
              <section class="rem-split" aria-labelledby="rem-split-title"><h3 id="rem-split-title">Split preview</h3>
                <ul class="waterfall" id="rem-preview" aria-live="polite"></ul></section>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-check" aria-hidden="true"></i>Post remittance</button></div>
            </div>
          </form>
        </div>
        <div class="stack">
          <div class="card" id="rem-receipt" hidden>
            <h3>Receipt <span class="mono" id="rem-receipt-no"></span> <span class="badge void" id="rem-receipt-void" hidden>VOID</span></h3>
            <div class="actions">
              <button type="button" class="btn" id="rem-print"><i class="fa fa-print" aria-hidden="true"></i>Print receipt</button>
              <button type="button" class="btn ghost" id="rem-print-thermal"><i class="fa fa-receipt" aria-hidden="true"></i>Print thermal</button>
              <button type="button" class="btn ghost" id="rem-print-pass"><i class="fa fa-id-card" aria-hidden="true"></i>Print stage pass</button>
              <button type="button" class="btn ghost" id="rem-void"><i class="fa fa-ban" aria-hidden="true"></i>Void receipt</button>
            </div>
            <div class="doc"></div>
          </div>
          <div class="card" id="rem-search">
            <h3>Find any document</h3>
            <form id="rem-search-form" role="search" novalidate>
              <div class="field"><label for="rem-search-q">Receipt, voucher or waybill number, payment code, plate or date</label>
                <input id="rem-search-q" name="q" type="search" autocomplete="off" placeholder="REM-2026-0001, QK12AB34CD, KDA 201A, 2026-03-01"></div>
              <div class="actions"><button type="submit" class="btn ghost"><i class="fa fa-magnifying-glass" aria-hidden="true"></i>Find</button></div>
            </form>
            <p class="muted" id="rem-search-note" aria-live="polite"></p>
            <ul class="rows" id="rem-search-list"></ul>
          </div>
          <div class="card"><h3>Recent remittances</h3><ul class="rows" id="rem-list"></ul></div>
        </div>
      </div>`;
    form = sec.querySelector("#rem-form");
    form.elements.namedItem("workDate").value = today();
    keepDraft(form, "remittance");
    const find = sec.querySelector("#rem-find");
    refill = vehiclePicker(find, form.elements.namedItem("vehicleId"), { onPick: preview, chooseFirst: false });
    form.addEventListener("input", preview);
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const c = formChecks(form);
      const gross = checkRemittance(c);
      if (!showProblems(form, c.list)) return;
      if (!(await confirmPlausible(gross, "gross collection"))) return;
      const r = await submitOnce(form, "POST", "/api/remittance", readForm(form));
      if (!r.ok) { showRefusal(form, r.error); return; }
      clearProblems(form);
      showReceipt(r.data);
      // Every posting starts from a blank choice of vehicle and mode.
      for (const n of ["vehicleId", "paymentMode", "grossKES", "fuelGarageKES", "refCode", "notes"]) form.elements.namedItem(n).value = "";
      form.elements.namedItem("tripsCount").value = "1";
      find.value = "";
      clearDraft("remittance");
      await reload();
      formMessage(form, `Posted ${r.data.receiptNo}. Print the receipt, then post the next remittance.`, true);
      // The receipt stays in view; typing goes to the search for the next vehicle.
      find.focus({ preventScroll: true });
    });
    sec.querySelector("#rem-void").addEventListener("click", () => voidReceipt(shown.receiptNo));
    sec.querySelector("#rem-print").addEventListener("click", () => printHtml(shown.receiptHTML, `Receipt ${shown.receiptNo}`));
    sec.querySelector("#rem-print-thermal").addEventListener("click", () => printThermal(shown.thermal80mm, `Receipt ${shown.receiptNo}`));
    sec.querySelector("#rem-print-pass").addEventListener("click", () => printHtml(shown.stagePassHTML, `Stage pass ${shown.receiptNo}`));
    sec.querySelector("#rem-list").addEventListener("click", (e) => {
      const b = e.target.closest("button[data-no]");
      if (b?.dataset.act === "void") voidReceipt(b.dataset.no);
      else if (b) reprint(b.dataset.no);
    });
    sec.querySelector("#rem-search-form").addEventListener("submit", (e) => { e.preventDefault(); findDocuments(); });
    sec.querySelector("#rem-search-list").addEventListener("click", (e) => {
      const b = e.target.closest("button[data-no]");
      if (b) reprintAny(b.dataset.kind, b.dataset.no);
    });
  },
  render(st) {
    refill();
    markShown();
    sec.querySelector("#rem-next span").textContent = !st.vehicles.length
      ? `Register a ${L("vehicleSingular")} first on the ${L("vehiclePlural")} screen.`
      : shown ? "Print the receipt for the crew, then choose the next vehicle and post again."
        : `Choose the ${L("vehicleSingular")}, type the gross collection and the code, check the split, then press Post remittance.`;
    const voids = can("canDelete");
    sec.querySelector("#rem-list").innerHTML = st.recentRemittances.slice(0, 15).map((r) =>
      `<li data-no="${esc(r.receiptNo)}"${r.voided ? ' class="void"' : ""}><span class="main"><b class="mono">${esc(r.receiptNo)}</b> · ${esc(r.plateNo)}<br><span class="muted">${esc(r.workDate)} · ${esc(r.paymentMode)}${r.refCode ? " · " + esc(r.refCode) : ""}</span></span>` +
      `<span class="side">${r.voided ? '<span class="badge void">VOID</span> ' : ""}<b data-money>${money(r.grossKES)}</b><br><button type="button" class="btn small ghost" data-money data-no="${esc(r.receiptNo)}" aria-label="Show receipt ${esc(r.receiptNo)}">Reprint</button>` +
      (voids && !r.voided ? ` <button type="button" class="btn small ghost" data-act="void" data-no="${esc(r.receiptNo)}" aria-label="Void receipt ${esc(r.receiptNo)}">Void</button>` : "") + `</span></li>`).join("") ||
      `<li class="empty">No remittances yet.</li>`;
  },
});
