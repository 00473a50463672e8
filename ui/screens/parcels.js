import { registerScreen, showDoc, esc, money, counted, L, api, readForm, submit, formMessage, reload, printHtml,
  printThermal, keepDraft, clearDraft, today, submitOnce } from "/velkan-shell.js";
import { formChecks, checkParcel, showProblems, showRefusal, clearProblems } from "/ui-checks.js";

const sec = document.getElementById("screen-parcels");
let book, find, shown = null, found = null;

function showFound(d) {
  found = d;
  const box = sec.querySelector("#par-found");
  box.hidden = false;
  box.querySelector("#par-found-no").textContent = d.waybillNo;
  const status = box.querySelector("#par-found-status");
  status.textContent = d.status;
  status.className = `badge ${/^collected$/i.test(d.status) ? "ok" : "warn"}`;
  showDoc(box.querySelector(".doc"), d.waybillHTML);
  sec.querySelector("#par-collect-fields").hidden = /^collected$/i.test(d.status);
}

registerScreen("parcels", {
  mount() {
    sec.innerHTML = `
      <h2>Parcels</h2>
      <p class="next" id="par-next"><i class="fa fa-circle-info" aria-hidden="true"></i><span></span></p>
      <div class="grid two">
        <div class="stack">
          <div class="card" id="par-booked" hidden>
            <h3>Booked</h3>
            <div class="codes">
              <div><div class="muted">Waybill number</div><div class="big-code" id="par-wb"></div></div>
              <div><div class="muted">Pickup code: give it to the receiver only</div><div class="big-code" id="par-code"></div></div>
            </div>
            <div class="actions"><button type="button" class="btn" id="par-print"><i class="fa fa-print" aria-hidden="true"></i>Print waybill</button>
              <button type="button" class="btn ghost" id="par-print-thermal"><i class="fa fa-receipt" aria-hidden="true"></i>Print thermal</button></div>
          </div>
          <div class="card">
            <h3>Book a parcel</h3>
            <form id="par-book" novalidate>
              <div class="fields cols">
                <div class="field"><label for="par-sname">Sender name</label><input id="par-sname" name="senderName"></div>
                <div class="field"><label for="par-sphone">Sender phone</label><input id="par-sphone" name="senderPhone" type="tel" inputmode="tel"></div>
                <div class="field"><label for="par-rname">Receiver name</label><input id="par-rname" name="receiverName"></div>
                <div class="field"><label for="par-rphone">Receiver phone</label><input id="par-rphone" name="receiverPhone" type="tel" inputmode="tel"></div>
                <div class="field"><label for="par-from">From stage</label><input id="par-from" name="originStage"></div>
                <div class="field"><label for="par-to">To stage</label><input id="par-to" name="destStage"></div>
                <div class="field"><label for="par-plate"><span data-l="vehicleSingular"></span> plate (blank: next dispatch)</label><input id="par-plate" name="plateNo" class="plate" list="par-plates" autocomplete="off"></div>
                <div class="field"><label for="par-item">What is in it</label><input id="par-item" name="itemDesc"></div>
                <div class="field"><label for="par-fee">Fee (KES)</label><input id="par-fee" name="feeKES" data-kind="money" inputmode="decimal" autocomplete="off"></div>
                <div class="field"><label for="par-mode">Payment mode</label><select id="par-mode" name="paymentMode"><option>Stage Cash</option><option>M-Pesa</option><option>Pay on Delivery</option></select></div>
              </div>
              <datalist id="par-plates"></datalist>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-box" aria-hidden="true"></i>Book parcel</button></div>
            </form>
          </div>
        </div>
        <div class="stack">
          <div class="card">
            <h3>Find a parcel</h3>
            <form id="par-find" novalidate>
              <div class="field"><label for="par-find-no">Waybill number</label><input id="par-find-no" name="waybillNo" class="mono" autocomplete="off"></div>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-magnifying-glass" aria-hidden="true"></i>Find</button></div>
            </form>
            <div id="par-found" hidden>
              <h3 style="margin-top:1rem"><span class="mono" id="par-found-no"></span> <span id="par-found-status" class="badge"></span></h3>
              <form id="par-collect" novalidate>
                <div class="actions"><button type="button" class="btn ghost" id="par-ready"><i class="fa fa-hourglass-half" aria-hidden="true"></i>Mark ready for pickup</button>
                  <button type="button" class="btn ghost" id="par-reprint"><i class="fa fa-print" aria-hidden="true"></i>Reprint waybill</button></div>
                <div id="par-collect-fields">
                  <div class="field" style="margin-top:.8rem"><label for="par-pickup">Receiver's pickup code</label><input id="par-pickup" name="pickupCode" class="mono" inputmode="numeric" autocomplete="off"></div>
                  <div class="actions"><button type="submit" class="btn"><i class="fa fa-check" aria-hidden="true"></i>Collect</button></div>
                </div>
              </form>
              <div class="doc"></div>
            </div>
          </div>
          <div class="card"><h3>Recent parcels</h3><ul class="rows" id="par-list"></ul></div>
        </div>
      </div>`;
    book = sec.querySelector("#par-book");
    find = sec.querySelector("#par-find");
    const collect = sec.querySelector("#par-collect");
    keepDraft(book, "parcel");
    book.addEventListener("submit", async (e) => {
      e.preventDefault();
      const c = formChecks(book);
      checkParcel(c);
      if (!showProblems(book, c.list)) return;
      const body = { ...readForm(book), createdDate: today() };
      const r = await submitOnce(book, "POST", "/api/parcel", body);
      if (!r.ok) { showRefusal(book, r.error); return; }
      clearProblems(book);
      shown = r.data;
      const box = sec.querySelector("#par-booked");
      box.hidden = false;
      box.querySelector("#par-wb").textContent = r.data.waybillNo;
      box.querySelector("#par-code").textContent = r.data.pickupCode;
      box.scrollIntoView({ block: "nearest" });
      book.reset();
      clearDraft("parcel");
      await reload();
      formMessage(book, `Booked ${r.data.waybillNo}. Print the waybill and tell the receiver the pickup code.`, true);
    });
    sec.querySelector("#par-print").addEventListener("click", () => printHtml(shown.waybillHTML, `Waybill ${shown.waybillNo}`));
    sec.querySelector("#par-print-thermal").addEventListener("click", () => printThermal(shown.thermal80mm, `Waybill ${shown.waybillNo}`));
    const lookUp = async (no) => {
      const r = await submit(find, "GET", `/api/parcel-view?waybillNo=${encodeURIComponent(no)}`);
      if (r.ok) showFound(r.data); else sec.querySelector("#par-found").hidden = true;
      return r;
    };
    find.addEventListener("submit", (e) => {
      e.preventDefault();
      const no = find.elements.namedItem("waybillNo").value.trim();
      if (!no) { formMessage(find, "Type the waybill number printed on the parcel (e.g. WB-2026-0001)."); return; }
      lookUp(no);
    });
    const setStatus = async (body) => {
      const r = await submit(collect, "POST", "/api/parcel-collect", { id: found.id, ...body });
      if (!r.ok) return;
      showFound({ ...found, ...r.data });
      collect.elements.namedItem("pickupCode").value = "";
      await reload();
      formMessage(collect, `${r.data.waybillNo} is now ${r.data.status}.`, true);
    };
    sec.querySelector("#par-ready").addEventListener("click", () => setStatus({ status: "Ready for Pickup" }));
    collect.addEventListener("submit", (e) => {
      e.preventDefault();
      setStatus({ status: "Collected", pickupCode: collect.elements.namedItem("pickupCode").value });
    });
    sec.querySelector("#par-reprint").addEventListener("click", () => printHtml(found.waybillHTML, `Waybill ${found.waybillNo}`));
    sec.querySelector("#par-list").addEventListener("click", (e) => {
      const no = e.target.closest("button[data-no]")?.dataset.no;
      if (!no) return;
      find.elements.namedItem("waybillNo").value = no;
      lookUp(no).then(() => sec.querySelector("#par-found").scrollIntoView({ block: "nearest" }));
    });
  },
  render(st) {
    sec.querySelector("#par-plates").innerHTML = st.vehicles.filter((v) => !v.retired).slice(0, 300).map((v) => `<option value="${esc(v.plateNo)}">`).join("");
    const open = st.kpis.openParcelCount;
    sec.querySelector("#par-next span").textContent = open
      ? `${counted(open, "parcel")} not yet collected. When a receiver comes, find the waybill, then type their pickup code and press Collect.`
      : "Fill in the booking form and press Book parcel; give the pickup code to the receiver.";
    sec.querySelector("#par-list").innerHTML = st.parcels.slice(0, 15).map((p) =>
      `<li><span class="main"><b class="mono">${esc(p.waybillNo)}</b> <span class="badge ${/^collected$/i.test(p.status) ? "ok" : "warn"}">${esc(p.status)}</span><br>` +
      `<span class="muted">${esc(p.originStage)} → ${esc(p.destStage)} · ${esc(p.receiverName)} · ${esc(p.plateNo)}</span></span>` +
      `<span class="side"><b>${money(p.feeKES)}</b><br><button type="button" class="btn small ghost" data-no="${esc(p.waybillNo)}" aria-label="Open ${esc(p.waybillNo)}">Open</button></span></li>`).join("") ||
      `<li class="empty">No parcels yet.</li>`;
  },
});
