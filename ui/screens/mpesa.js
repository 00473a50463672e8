import { registerScreen, moneyHtml, showDoc, esc, money, counted, L, api, submit, formMessage, reload, printHtml, printThermal,
  vehiclePicker, toast, askReason, can } from "/velkan-shell.js";

const sec = document.getElementById("screen-mpesa");
const templateHeader = "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference(VehiclePlate_e.g._KDP882M),PaidInKES\r\n";
let uploadForm, assignForm, refill, csvText = "", shown = null, queueItem = null;

async function takeFile(file) {
  if (!file) return;
  try {
    csvText = await file.text();
  } catch {
    formMessage(uploadForm, "That file could not be read. Choose the statement again.");
    return;
  }
  const lines = csvText.split(/\r\n|\r|\n/).filter((l) => l.trim()).length;
  sec.querySelector("#mp-file").textContent = `${file.name}: ${counted(lines, "line")}. Press Import statement.`;
  formMessage(uploadForm, "");
}

// A dismissed payment (a wrong deposit, a test) leaves the queue but stays on record,
// and its code stays taken so a later statement cannot post it.
async function dismiss(item) {
  const r = await askReason({
    title: `Dismiss ${item.refCode}`,
    text: `${money(item.amountKES)} from ${item.senderName || item.senderPhone} leaves the queue without being posted. It stays listed under Dismissed and can be restored.`,
    okLabel: "Dismiss payment",
    send: (reason) => api("POST", "/api/mpesa-unmatched/dismiss", { id: item.id, reason }),
  });
  if (!r) return;
  if (queueItem?.id === item.id) pickItem(null);
  await reload();
  toast(`${item.refCode} dismissed.`);
}

async function restore(item) {
  const r = await api("POST", "/api/mpesa-unmatched/restore", { id: item.id });
  if (!r.ok) { toast(r.error, true); return; }
  await reload();
  toast(`${item.refCode} is back in the queue.`);
}

function attentionRow(a) {
  return `<li><span class="main"><b class="mono">${esc(a.receiptNo)}</b> · ${esc(a.plateNo)} · ${moneyHtml(a.amountKES)}<br>` +
    `<span class="muted">${esc(a.refCode)} reversed by ${esc(a.reversalCode)} · void ${esc(a.vouchers)} first</span></span></li>`;
}

function pickItem(item) {
  queueItem = item;
  assignForm.hidden = !item;
  if (!item) return;
  sec.querySelector("#mp-assign-what").innerHTML =
    `<b class="mono">${esc(item.refCode)}</b> · ${moneyHtml(item.amountKES)} from ${esc(item.senderName || item.senderPhone)} · account typed: <b>${esc(item.plateHint)}</b>`;
  formMessage(assignForm, "");
  sec.querySelector("#mp-assign-find").focus();
}

registerScreen("mpesa", {
  mount() {
    sec.innerHTML = `
      <h2>M-Pesa paybill</h2>
      <p class="next" id="mp-next"><i class="fa fa-circle-info" aria-hidden="true"></i><span></span></p>
      <div class="grid two">
        <div class="stack">
          <div class="card">
            <h3>Import a paybill statement</h3>
            <form id="mp-upload" novalidate>
              <div class="drop" id="mp-drop">
                <p><i class="fa fa-upload" aria-hidden="true"></i> Drop the statement CSV here, or choose it:</p>
                <div class="field"><label for="mp-csv">Statement file (CSV)</label><input id="mp-csv" type="file" accept=".csv,text/csv,text/plain"></div>
                <p class="muted" id="mp-file" aria-live="polite">No file chosen yet.</p>
              </div>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-upload" aria-hidden="true"></i>Import statement</button></div>
            </form>
            <div class="tiles" id="mp-counts" hidden style="margin-top:1rem"></div>
          </div>
          <div class="card" id="mp-attention" hidden>
            <h3><i class="fa fa-triangle-exclamation" aria-hidden="true"></i> Reversals that need attention</h3>
            <p class="muted">M-Pesa reversed these payments after the owner was paid: void the vouchers named, then void the receipt.</p>
            <ul class="rows" id="mp-attention-list"></ul>
          </div>
          <div class="card">
            <h3>Statement template</h3>
            <p class="muted">The columns the import reads: code, time, phone, name, account (plate or fleet code), amount.</p>
            <div class="actions">
              <button type="button" class="btn ghost" id="mp-template"><i class="fa fa-file-csv" aria-hidden="true"></i>Save template on this computer</button>
              <a class="btn ghost" id="mp-template-dl" download="tarovelo_paybill_template.csv" href="#"><i class="fa fa-download" aria-hidden="true"></i>Download template</a>
            </div>
            <p class="muted" id="mp-template-path" aria-live="polite"></p>
          </div>
        </div>
        <div class="stack">
          <div class="card">
            <h3>Unmatched queue</h3>
            <ul class="rows" id="mp-queue"></ul>
            <form id="mp-assign" novalidate hidden>
              <p id="mp-assign-what"></p>
              <div class="fields cols">
                <div class="field"><label for="mp-assign-find">Find by plate, fleet code or <span data-l="ownerLabel"></span></label><input id="mp-assign-find" type="search" autocomplete="off"></div>
                <div class="field"><label for="mp-assign-vehicle" data-l="vehicleSingular"></label><select id="mp-assign-vehicle" name="vehicleId"></select></div>
              </div>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-check" aria-hidden="true"></i>Assign to <span data-l="vehicleSingular"></span></button>
                <button type="button" class="btn ghost" id="mp-assign-cancel">Cancel</button></div>
            </form>
            <details class="folded" id="mp-dismissed" hidden>
              <summary>Dismissed (<span id="mp-dismissed-count">0</span>)</summary>
              <ul class="rows" id="mp-dismissed-list"></ul>
            </details>
          </div>
          <div class="card" id="mp-receipt" hidden>
            <h3>Receipt <span class="mono" id="mp-receipt-no"></span></h3>
            <div class="actions"><button type="button" class="btn" id="mp-print"><i class="fa fa-print" aria-hidden="true"></i>Print receipt</button>
              <button type="button" class="btn ghost" id="mp-print-thermal"><i class="fa fa-receipt" aria-hidden="true"></i>Print thermal</button></div>
            <div class="doc"></div>
          </div>
        </div>
      </div>`;
    uploadForm = sec.querySelector("#mp-upload");
    assignForm = sec.querySelector("#mp-assign");
    const drop = sec.querySelector("#mp-drop");
    sec.querySelector("#mp-csv").addEventListener("change", (e) => takeFile(e.target.files[0]));
    drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (e) => {
      e.preventDefault();
      drop.classList.remove("over");
      takeFile(e.dataTransfer?.files?.[0]);
    });
    const layoutNames = {
      template: "Read as our six-column template.",
      portal: "Read as an M-Pesa portal statement (Receipt No. \u2026 A/C No.).",
      "portal-legacy": "Read as an older M-Pesa portal statement (Receipt \u2026 Transaction Party Details).",
      "portal-statements": "Read as an M-Pesa \u201cStatements for\u201d export (the account taken from Details after \u201cAcc.\u201d).",
    };
    uploadForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      if (!csvText.trim()) { formMessage(uploadForm, "Choose the statement CSV file first (or drop it on the box)."); return; }
      const r = await submit(uploadForm, "POST", "/api/import-mpesa", { csvContent: csvText });
      if (!r.ok) return;
      const c = r.data, counts = sec.querySelector("#mp-counts");
      counts.hidden = false;
      counts.innerHTML = `<div class="tile" style="border-top-color:#16a34a"><div class="k">Matched</div><div class="v" id="mp-matched">${c.matchedCount}</div><div class="s">posted as remittances</div></div>
        <div class="tile" style="border-top-color:#d97706"><div class="k">Unmatched</div><div class="v" id="mp-unmatched">${c.unmatchedCount}</div><div class="s">waiting in the queue</div></div>
        <div class="tile" style="border-top-color:#64748b"><div class="k">Duplicates</div><div class="v" id="mp-dupes">${c.skippedDupes}</div><div class="s">already recorded, skipped</div></div>
        <div class="tile" style="border-top-color:#94a3b8"><div class="k">Not payments</div><div class="v" id="mp-nonpay">${c.skippedNonPayments ?? 0}</div><div class="s">withdrawals, charges, reversals</div></div>
        <div class="tile" style="border-top-color:#b91c1c"><div class="k">Unreadable</div><div class="v" id="mp-unreadable">${c.skippedUnreadable ?? 0}</div><div class="s">lines not read at all</div></div>
        <div class="tile" style="border-top-color:#7c3aed"><div class="k">Reversed</div><div class="v" id="mp-reversed">${c.reversed ?? 0}</div><div class="s">postings voided, queued items dismissed</div></div>
        <div class="tile" style="border-top-color:#b91c1c"><div class="k">Need attention</div><div class="v" id="mp-attention-count">${c.needsAttention ?? 0}</div><div class="s">reversals of money paid out</div></div>
        <div class="tile" style="border-top-color:#64748b"><div class="k">Undated</div><div class="v" id="mp-undated">${c.undatedRows ?? 0}</div><div class="s">time unreadable, booked today</div></div>
        <p class="muted" id="mp-layout" style="grid-column:1/-1;margin:0">${layoutNames[c.layout] || "Read as our six-column template."}</p>
        ${c.skippedUnreadable ? `<p class="muted" id="mp-unreadable-lines" style="grid-column:1/-1;margin:0">Check line${c.skippedUnreadable > 1 ? "s" : ""} ${(c.unreadableLines || []).join(", ")}${c.skippedUnreadable > (c.unreadableLines || []).length ? ` and ${c.skippedUnreadable - c.unreadableLines.length} more` : ""} of the file against the statement.</p>` : ""}`;
      csvText = "";
      sec.querySelector("#mp-csv").value = "";
      sec.querySelector("#mp-file").textContent = "Imported. Choose the next statement when it comes.";
      await reload();
      formMessage(uploadForm, c.needsAttention ? "Imported. Some reversals need attention: see the list below."
        : c.unmatchedCount ? "Imported. Assign the unmatched payments in the queue." : "Imported.", true);
    });
    const dl = sec.querySelector("#mp-template-dl");
    dl.href = URL.createObjectURL(new Blob([templateHeader], { type: "text/csv" }));
    sec.querySelector("#mp-template").addEventListener("click", async () => {
      const r = await api("POST", "/api/template");
      sec.querySelector("#mp-template-path").textContent = r.ok ? `Saved at ${r.data.filePath}` : r.error;
    });
    refill = vehiclePicker(sec.querySelector("#mp-assign-find"), assignForm.elements.namedItem("vehicleId"));
    sec.querySelector("#mp-queue").addEventListener("click", (e) => {
      const b = e.target.closest("button[data-id]");
      const item = b && this.items.find((x) => x.id === Number(b.dataset.id));
      if (!item) return;
      if (b.dataset.act === "dismiss") dismiss(item); else pickItem(item);
    });
    sec.querySelector("#mp-dismissed-list").addEventListener("click", (e) => {
      const id = e.target.closest("button[data-id]")?.dataset.id;
      const item = id && this.dismissed.find((x) => x.id === Number(id));
      if (item) restore(item);
    });
    sec.querySelector("#mp-assign-cancel").addEventListener("click", () => pickItem(null));
    assignForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const vehicleId = Number(assignForm.elements.namedItem("vehicleId").value) || 0;
      const r = await submit(assignForm, "POST", "/api/assign-unmatched", { unmatchedId: queueItem.id, vehicleId });
      if (!r.ok) { await reload(); return; }
      shown = r.data;
      const box = sec.querySelector("#mp-receipt");
      box.hidden = false;
      box.querySelector("#mp-receipt-no").textContent = r.data.receiptNo;
      showDoc(box.querySelector(".doc"), r.data.receiptHTML);
      pickItem(null);
      await reload();
      toast(`Assigned and posted ${r.data.receiptNo}.`);
    });
    sec.querySelector("#mp-print").addEventListener("click", () => printHtml(shown.receiptHTML, `Receipt ${shown.receiptNo}`));
    sec.querySelector("#mp-print-thermal").addEventListener("click", () => printThermal(shown.thermal80mm, `Receipt ${shown.receiptNo}`));
  },
  items: [],
  dismissed: [],
  render(st) {
    refill();
    this.items = st.unmatchedMpesa;
    this.dismissed = st.dismissedUnmatched || [];
    // A failed assignment puts the payment back under a new number: follow it by its code.
    if (queueItem) pickItem(st.unmatchedMpesa.find((x) => x.refCode === queueItem.refCode) || null);
    sec.querySelector("#mp-next span").textContent = st.unmatchedMpesa.length
      ? `${counted(st.unmatchedMpesa.length, "payment")} could not be matched: press Assign on each and choose the ${L("vehicleSingular")}.`
      : "Export the paybill statement as CSV, then drop it on the box or choose it and press Import statement.";
    sec.querySelector("#mp-queue").innerHTML = st.unmatchedMpesa.slice(0, 100).map((x) =>
      `<li><span class="main"><b class="mono">${esc(x.refCode)}</b> · ${moneyHtml(x.amountKES)}<br><span class="muted">${esc(x.senderName)} ${esc(x.senderPhone)} · account: ${esc(x.plateHint)} · ${esc(x.txTime)}</span></span>` +
      `<span class="side"><button type="button" class="btn small" data-id="${x.id}" aria-label="Assign ${esc(x.refCode)}">Assign</button>` +
      (can("canDelete") ? ` <button type="button" class="btn small ghost" data-act="dismiss" data-id="${x.id}" aria-label="Dismiss ${esc(x.refCode)}">Dismiss</button>` : "") +
      `</span></li>`).join("") ||
      `<li class="empty">No unmatched payments.</li>`;
    const attention = st.needsAttention || [];
    sec.querySelector("#mp-attention").hidden = !attention.length;
    sec.querySelector("#mp-attention-list").innerHTML = attention.map(attentionRow).join("");
    sec.querySelector("#mp-dismissed").hidden = !this.dismissed.length;
    sec.querySelector("#mp-dismissed-count").textContent = this.dismissed.length;
    sec.querySelector("#mp-dismissed-list").innerHTML = this.dismissed.slice(0, 100).map((x) =>
      `<li><span class="main"><b class="mono">${esc(x.refCode)}</b> · ${moneyHtml(x.amountKES)}<br><span class="muted">${esc(x.senderName)} ${esc(x.senderPhone)} · account: ${esc(x.plateHint)}<br>` +
      `Dismissed ${esc(x.dismissedAt)}: ${esc(x.reason)}</span></span>` +
      `<span class="side"><button type="button" class="btn small ghost" data-id="${x.id}" aria-label="Restore ${esc(x.refCode)}">Restore</button></span></li>`).join("");
  },
});
