import { registerScreen, moneyHtml, showDoc, esc, money, L, withArticle, api, readForm, submitOnce, formMessage, reload, printHtml,
  vehiclePicker, vehicleById, keepDraft, clearDraft, askReason, can, toast, shell } from "/velkan-shell.js";
import { formChecks, checkPayout, showProblems, showRefusal, clearProblems } from "/ui-checks.js";

const sec = document.getElementById("screen-payouts");
let form, refill, shown = null;

function markShown() {
  if (!shown) return;
  const gone = shown.voided === true ||
    (shell.state?.ownerPayouts || []).some((o) => o.voucherNo === shown.voucherNo && o.voided);
  sec.querySelector("#pay-voucher-void").hidden = !gone;
  sec.querySelector("#pay-void").hidden = gone || !can("canDelete");
}

async function reprint(no) {
  const r = await api("GET", `/api/payout-view?no=${encodeURIComponent(no)}`);
  if (r.ok) showVoucher(r.data); else formMessage(form, r.error);
}

async function voidVoucher(no) {
  const r = await askReason({
    title: `Void voucher ${no}`,
    text: `The voucher stays in the books marked VOID and its amount returns to the ${L("ownerLabel")}'s payable balance.`,
    okLabel: "Void voucher",
    send: (reason) => api("POST", "/api/payout/void", { voucherNo: no, reason }),
  });
  if (!r) return;
  await reload();
  if (shown?.voucherNo === no && r.data.voucherHTML) showVoucher(r.data);
  toast(`${no} is void.`);
}

function balance(v) {
  sec.querySelector("#pay-balance").innerHTML = v
    ? `<b class="mono">${esc(v.plateNo)}</b> · ${esc(v.ownerName)}<br>Available to pay out: <b>${money(v.ownerPayableKES)}</b> · ${esc(L("savingsLabel"))}: ${moneyHtml(v.ownerSavingsKES)}`
    : `<span class="muted">Choose ${esc(withArticle(L("vehicleSingular")))} to see its available balance.</span>`;
}

function showVoucher(d) {
  shown = d;
  const box = sec.querySelector("#pay-voucher");
  box.hidden = false;
  box.querySelector("#pay-voucher-no").textContent = d.voucherNo;
  markShown();
  box.scrollIntoView({ block: "nearest" });
  showDoc(box.querySelector(".doc"), d.voucherHTML);
}

registerScreen("payouts", {
  mount() {
    sec.innerHTML = `
      <h2>Owner payouts</h2>
      <p class="next" id="pay-next"><i class="fa fa-circle-info" aria-hidden="true"></i><span></span></p>
      <div class="grid two">
        <div class="stack">
          <div class="card" data-needs="canCreate">
            <h3>Pay out <span data-la="ownerLabel"></span></h3>
            <form id="pay-form" novalidate>
              <div class="fields cols">
                <div class="field"><label for="pay-find">Find by plate, fleet code or <span data-l="ownerLabel"></span></label><input id="pay-find" type="search" autocomplete="off"></div>
                <div class="field"><label for="pay-vehicle" data-l="vehicleSingular"></label><select id="pay-vehicle" name="vehicleId" data-kind="id" data-no-draft="1"></select></div>
                <div class="field full" id="pay-balance" aria-live="polite"></div>
                <div class="field"><label for="pay-amount">Amount (KES)</label><input id="pay-amount" name="amountKES" data-kind="money" inputmode="decimal" autocomplete="off"></div>
                <div class="field"><label for="pay-mode">Payment mode</label><select id="pay-mode" name="paymentMode"><option>M-Pesa B2C</option><option>Bank Transfer</option><option>Cash</option></select></div>
                <div class="field"><label for="pay-ref">M-Pesa B2C / bank reference</label><input id="pay-ref" name="refCode" class="mono" autocomplete="off" aria-describedby="pay-ref-help"><span class="help" id="pay-ref-help">Needed unless paid in cash.</span></div>
                <div class="field"><label for="pay-notes">Notes</label><input id="pay-notes" name="notes"></div>
              </div>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-hand-holding-dollar" aria-hidden="true"></i>Pay out</button></div>
            </form>
          </div>
          <div class="card" id="pay-voucher" hidden>
            <h3>Voucher <span class="mono" id="pay-voucher-no"></span> <span class="badge void" id="pay-voucher-void" hidden>VOID</span></h3>
            <div class="actions"><button type="button" class="btn" id="pay-print"><i class="fa fa-print" aria-hidden="true"></i>Print voucher</button>
              <button type="button" class="btn ghost" id="pay-void"><i class="fa fa-ban" aria-hidden="true"></i>Void voucher</button></div>
            <div class="doc"></div>
          </div>
        </div>
        <div class="stack">
          <div class="card"><h3>Balances per <span data-l="vehicleSingular"></span></h3><ul class="rows" id="pay-balances"></ul></div>
          <div class="card"><h3>Recent payouts</h3><ul class="rows" id="pay-list"></ul></div>
        </div>
      </div>`;
    form = sec.querySelector("#pay-form");
    keepDraft(form, "payout");
    refill = vehiclePicker(sec.querySelector("#pay-find"), form.elements.namedItem("vehicleId"), { onPick: balance });
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const c = formChecks(form);
      checkPayout(c, vehicleById(form.elements.namedItem("vehicleId").value));
      if (!showProblems(form, c.list)) return;
      const r = await submitOnce(form, "POST", "/api/payout", readForm(form));
      if (!r.ok) { showRefusal(form, r.error); return; }
      clearProblems(form);
      showVoucher(r.data);
      for (const n of ["amountKES", "refCode", "notes"]) form.elements.namedItem(n).value = "";
      clearDraft("payout");
      await reload();
      formMessage(form, `Paid out on ${r.data.voucherNo}. Print the voucher for the ${L("ownerLabel")} to sign.`, true);
    });
    sec.querySelector("#pay-print").addEventListener("click", () => printHtml(shown.voucherHTML, `Voucher ${shown.voucherNo}`));
    sec.querySelector("#pay-void").addEventListener("click", () => voidVoucher(shown.voucherNo));
    sec.querySelector("#pay-balances").addEventListener("click", (e) => {
      const id = e.target.closest("button[data-id]")?.dataset.id;
      if (!id) return;
      sec.querySelector("#pay-find").value = vehicleById(id).plateNo;
      refill();
      form.elements.namedItem("vehicleId").value = id;
      balance(vehicleById(id));
      form.elements.namedItem("amountKES").focus();
    });
    sec.querySelector("#pay-list").addEventListener("click", (e) => {
      const b = e.target.closest("button[data-no]");
      if (b?.dataset.act === "void") voidVoucher(b.dataset.no);
      else if (b) reprint(b.dataset.no);
    });
  },
  render(st) {
    refill();
    markShown();
    // A retired vehicle takes no payout, so it is not offered here.
    const owed = st.vehicles.filter((v) => !v.retired && v.ownerPayableKES > 0.004).sort((a, b) => b.ownerPayableKES - a.ownerPayableKES);
    sec.querySelector("#pay-next span").textContent = owed.length
      ? `${owed.length} ${owed.length === 1 ? L("vehicleSingular") : L("vehiclePlural")} with money to pay: press Pay, type the amount and the reference, then Pay out.`
      : "Nothing to pay out yet: balances grow as remittances are posted.";
    sec.querySelector("#pay-balances").innerHTML = owed.slice(0, 60).map((v) =>
      `<li><span class="main"><b class="mono">${esc(v.plateNo)}</b> · ${esc(v.ownerName)}<br><span class="muted">${esc(L("savingsLabel"))}: ${moneyHtml(v.ownerSavingsKES)}</span></span>` +
      `<span class="side">Payable <b>${money(v.ownerPayableKES)}</b><br><button type="button" class="btn small" data-id="${v.id}" aria-label="Pay ${esc(v.plateNo)}">Pay</button></span></li>`).join("") ||
      `<li class="empty">No open balances.</li>`;
    const voids = can("canDelete");
    sec.querySelector("#pay-list").innerHTML = st.ownerPayouts.slice(0, 15).map((o) =>
      `<li data-no="${esc(o.voucherNo)}"${o.voided ? ' class="void"' : ""}><span class="main"><b class="mono">${esc(o.voucherNo)}</b> · ${esc(o.plateNo)}<br><span class="muted">${esc(o.ownerName)} · ${esc(o.paymentMode)} · ${esc(o.createdAt)}</span></span>` +
      `<span class="side">${o.voided ? '<span class="badge void">VOID</span> ' : ""}<b>${money(o.amountKES)}</b><br><button type="button" class="btn small ghost" data-no="${esc(o.voucherNo)}" aria-label="Show voucher ${esc(o.voucherNo)}">Reprint</button>` +
      (voids && !o.voided ? ` <button type="button" class="btn small ghost" data-act="void" data-no="${esc(o.voucherNo)}" aria-label="Void voucher ${esc(o.voucherNo)}">Void</button>` : "") + `</span></li>`).join("") ||
      `<li class="empty">No payouts yet.</li>`;
  },
});
