import { registerScreen, esc, money, count, L, api, readForm, today, reload, shell, vehicleById,
  submissionKey, settleSubmission, dayStatus } from "/velkan-shell.js";
import { formChecks, checkRemittance, showProblems, showRefusal, clearProblems,
  confirmPlausible } from "/ui-checks.js";

// The evening's postings in one grid: a row per active vehicle of the working day,
// typed with the keyboard only. Enter moves to the next box of the row; Enter in the
// last box posts the row and puts the cursor in the next row's gross at once, so the
// clerk types on while the engine answers; each row then shows its receipt number or
// the engine's refusal (its values kept for the correction).

const sec = document.getElementById("screen-endofday");
let rowsBox, dateBox, noteBox;
let day = "";
let loads = 0;
let refreshTimer = 0;

// The Remittance form's modes, each chosen with one letter.
const MODES = [
  ["c", "Stage Cash"], ["m", "M-Pesa Paybill"], ["t", "M-Pesa Till"], ["b", "Bank Deposit"],
];
const MODE_KEYS = new Map(MODES);
const STATUS = dayStatus;

function rowOf(id) {
  return rowsBox.querySelector(`.eod-row[data-id="${Number(id)}"]`);
}

// A vehicle is grounded for the day when its insurance or inspection ran out before
// it, as the engine decides when posting; without the register, the day's status tells.
function groundedOn(v, entry) {
  const reg = vehicleById(v);
  if (reg?.insuranceExpiry && reg?.inspectionExpiry) return reg.insuranceExpiry < day || reg.inspectionExpiry < day;
  return entry.status === "grounded";
}

function dayCell(entry) {
  const [label, tone] = STATUS[entry.status] || [entry.status, ""];
  const n = Number(entry.postings) || 0;
  return `<span class="badge ${tone}">${esc(label)}</span> <b class="money">${money(entry.grossKES)}</b>` +
    `<span class="muted"> · ${count(n)} posting${n === 1 ? "" : "s"}</span>`;
}

function rowHtml(entry) {
  const id = Number(entry.vehicleId);
  const reg = vehicleById(id);
  const p = `eod-${id}`;
  const plate = esc(entry.plateNo);
  const box = (name, label, attrs) =>
    `<div class="field eod-in-${name}"><label for="${p}-${name}">${label}<span class="sr-only"> for ${plate}</span></label>` +
    `<input id="${p}-${name}" name="${name}" autocomplete="off" ${attrs}></div>`;
  return `<li class="eod-row" data-id="${id}" data-find="${esc(`${entry.plateNo} ${reg?.fleetCode || ""}`.toUpperCase())}">
    <form novalidate role="group" aria-labelledby="${p}-plate">
      <div class="eod-who"><b class="mono" id="${p}-plate">${plate}</b>${reg?.fleetCode ? ` <span class="muted">${esc(reg.fleetCode)}</span>` : ""}<br>
        <span class="muted">${esc(entry.crewName)}</span></div>
      <div class="eod-target"><span class="eod-k">${esc(L("targetLabel"))}</span> <b class="money">${money(entry.targetKES)}</b></div>
      <div class="eod-day" aria-live="polite">${dayCell(entry)}</div>
      <fieldset class="eod-in">
        <legend class="sr-only">Posting for ${plate}</legend>
        <input type="hidden" name="vehicleId" data-kind="id" value="${id}">
        ${box("grossKES", "Gross", 'data-kind="money" inputmode="decimal"')}
        ${box("fuelGarageKES", "Fuel", 'data-kind="money" inputmode="decimal"')}
        <div class="field eod-in-paymentMode"><label for="${p}-paymentMode">Mode<span class="sr-only"> for ${plate}</span></label>
          <select id="${p}-paymentMode" name="paymentMode"><option value="">—</option>${MODES.map(([k, m]) =>
            `<option value="${esc(m)}">${esc(m)} (${k.toUpperCase()})</option>`).join("")}</select></div>
        ${box("refCode", "Code", 'class="mono" autocapitalize="characters"')}
        ${box("notes", "Notes", "")}
      </fieldset>
      <div class="eod-out" id="${p}-out"></div>
    </form></li>`;
}

// Patches a row from the day's table, keeping whatever is typed in it.
function patchRow(li, entry) {
  li.querySelector(".eod-day").innerHTML = dayCell(entry);
  const grounded = groundedOn(entry.vehicleId, entry);
  li.classList.toggle("grounded", grounded);
  const set = li.querySelector("fieldset");
  if (li.dataset.busy !== "1") set.disabled = grounded;
  const out = li.querySelector(".eod-out");
  if (grounded && !out.textContent) out.innerHTML = `<span class="muted">Grounded on this day: renew the insurance or inspection on the ${esc(L("vehiclePlural"))} screen before posting.</span>`;
}

function postable(li) {
  return li && li.dataset.busy !== "1" && !li.classList.contains("grounded");
}

// The next row to type in after `li`: the following postable row, else the first
// one from the top.
function nextRow(li) {
  const all = [...rowsBox.querySelectorAll(".eod-row")];
  const at = all.indexOf(li);
  return [...all.slice(at + 1), ...all.slice(0, Math.max(at, 0))].find(postable) || null;
}

function focusGross(li) {
  const el = li?.querySelector('[name="grossKES"]');
  if (!el) return false;
  el.focus({ preventScroll: true });
  el.scrollIntoView({ block: "nearest" });
  return true;
}

function note() {
  const rows = [...rowsBox.querySelectorAll(".eod-row")];
  const posted = rows.filter((li) => li.dataset.receipt).length;
  const refused = rows.filter((li) => li.classList.contains("refused"));
  const grounded = rows.filter((li) => li.classList.contains("grounded")).length;
  noteBox.textContent = !rows.length
    ? `No active ${L("vehiclePlural")} on this day.`
    : `${count(rows.length)} ${rows.length === 1 ? L("vehicleSingular") : L("vehiclePlural")}` +
      (posted ? ` · ${count(posted)} posted here` : "") +
      (grounded ? ` · ${count(grounded)} grounded` : "") +
      (refused.length ? ` · refused: ${refused.map((li) => li.querySelector(".eod-who b").textContent).join(", ")}` : "");
}

// The day's table from the engine. A new day builds the rows afresh; the same day
// only repaints what the engine knows, so typed values are never lost.
async function loadDay(rebuild = false) {
  const ticket = ++loads;
  const r = await api("GET", `/api/state?date=${encodeURIComponent(day)}`);
  if (ticket !== loads) return;
  if (!r.ok) { noteBox.textContent = r.error; return; }
  if (rebuild) rowsBox.innerHTML = "";
  const seen = new Set();
  for (const entry of r.data.byVehicle || []) {
    seen.add(String(entry.vehicleId));
    let li = rowOf(entry.vehicleId);
    if (!li) {
      rowsBox.insertAdjacentHTML("beforeend", rowHtml(entry));
      li = rowsBox.lastElementChild;
    }
    patchRow(li, entry);
  }
  // A vehicle retired meanwhile leaves the grid, unless its posting is on the way.
  for (const li of rowsBox.querySelectorAll(".eod-row"))
    if (!seen.has(li.dataset.id) && li.dataset.busy !== "1") li.remove();
  note();
}

// The shell's document and this day's table, read again shortly after the last
// posting of a burst (not after each one: thirty rows are posted in a minute).
function refreshSoon() {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => reload(), 400);
}

async function postRow(form) {
  const li = form.closest(".eod-row");
  const out = li.querySelector(".eod-out");
  const c = formChecks(form);
  const gross = checkRemittance(c);
  if (!showProblems(form, c.list, { summary: out, listed: false })) {
    li.classList.add("refused");
    note();
    return;
  }
  if (!(await confirmPlausible(gross, "gross collection"))) { focusGross(li); return; }
  const body = { ...readForm(form), workDate: day, clientRef: submissionKey(form), documents: false };
  li.dataset.busy = "1";
  li.classList.remove("refused");
  form.querySelector("fieldset").disabled = true;
  out.removeAttribute("role");
  out.textContent = "Posting…";
  focusGross(nextRow(li));
  const r = await api("POST", "/api/remittance", body);
  settleSubmission(form, r);
  li.dataset.busy = "";
  form.querySelector("fieldset").disabled = false;
  if (r.ok) {
    clearProblems(form);
    li.dataset.receipt = r.data.receiptNo;
    out.innerHTML = `<span class="badge ok">Posted</span> <b class="mono">${esc(r.data.receiptNo)}</b> <span class="muted">${money(r.data.record?.grossKES ?? body.grossKES)}</span>`;
    // The row is ready for the crew's next instalment.
    for (const name of ["grossKES", "fuelGarageKES", "paymentMode", "refCode", "notes"]) form.elements.namedItem(name).value = "";
    refreshSoon();
  } else {
    // The values stay for the correction; the cursor stays where the clerk is typing.
    li.classList.add("refused");
    showRefusal(form, r.error, { summary: out, focus: false });
  }
  note();
}

registerScreen("endofday", {
  mount() {
    sec.innerHTML = `
      <h2>End of day</h2>
      <p class="next"><i class="fa fa-circle-info" aria-hidden="true"></i><span>Type each crew's gross and press Enter to move on:
        fuel (Enter to skip), the mode by its letter — <kbd>C</kbd> cash, <kbd>M</kbd> M-Pesa Paybill, <kbd>T</kbd> M-Pesa Till, <kbd>B</kbd> bank —,
        the code, notes (Enter to skip). Enter in the notes posts the row and goes to the next; ↑ and ↓ pass over a crew not in yet.</span></p>
      <div class="card">
        <div class="period-bar">
          <h3 id="eod-title">Working day</h3>
          <div class="period-pick">
            <label for="eod-date">Day</label><input id="eod-date" type="date">
            <label for="eod-find">Go to</label><input id="eod-find" type="search" autocomplete="off" placeholder="Plate or fleet code" data-autofocus aria-describedby="eod-find-help">
            <span class="sr-only" id="eod-find-help">Press Enter to go to the first matching row, or to the first row when empty.</span>
          </div>
        </div>
        <p class="muted" id="eod-note" aria-live="polite"></p>
        <div class="eod-head" aria-hidden="true"><span><span data-l="vehicleSingular"></span></span><span data-l="targetLabel"></span><span>The day so far</span>
          <span class="eod-head-in"><span>Gross</span><span>Fuel</span><span>Mode</span><span>Code</span><span>Notes</span></span><span>Receipt</span></div>
        <ol class="eod-rows" id="eod-rows" aria-labelledby="eod-title"></ol>
      </div>`;
    rowsBox = sec.querySelector("#eod-rows");
    dateBox = sec.querySelector("#eod-date");
    noteBox = sec.querySelector("#eod-note");
    day = today();
    dateBox.value = day;
    dateBox.addEventListener("change", () => {
      if (!/^\d{4}-\d{2}-\d{2}$/.test(dateBox.value)) return;
      day = dateBox.value;
      loadDay(true);
    });
    const find = sec.querySelector("#eod-find");
    find.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      const q = find.value.trim().toUpperCase();
      const rows = [...rowsBox.querySelectorAll(".eod-row")].filter(postable);
      focusGross(rows.find((li) => !q || li.dataset.find.includes(q) || li.dataset.find.replace(/\s/g, "").includes(q.replace(/\s/g, ""))));
    });
    rowsBox.addEventListener("keydown", (e) => {
      const el = e.target;
      const form = el.form;
      if (!form || e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
      if (el.tagName === "SELECT" && MODE_KEYS.has(e.key.toLowerCase())) {
        e.preventDefault();
        el.value = MODE_KEYS.get(e.key.toLowerCase());
        el.dispatchEvent(new Event("change", { bubbles: true }));
        return;
      }
      // Up and down go to the same box of the row above or below (a crew not in yet
      // is passed over); a mode list keeps its arrows for its choices.
      if ((e.key === "ArrowDown" || e.key === "ArrowUp") && el.tagName === "INPUT") {
        const all = [...rowsBox.querySelectorAll(".eod-row")].filter(postable);
        const at = all.indexOf(form.closest(".eod-row"));
        const to = all[at + (e.key === "ArrowDown" ? 1 : -1)];
        if (to) { e.preventDefault(); to.querySelector(`[name="${el.name}"]`).focus(); }
        return;
      }
      if (e.key !== "Enter" || e.shiftKey) return;
      e.preventDefault();
      const boxes = [...form.querySelectorAll("fieldset input:not([type=hidden]), fieldset select")];
      const at = boxes.indexOf(el);
      if (at >= 0 && at < boxes.length - 1) boxes[at + 1].focus();
      else postRow(form);
    });
    // A row's own form is never sent by the browser (Enter is taken above).
    rowsBox.addEventListener("submit", (e) => e.preventDefault());
  },
  render() {
    loadDay(false);
  },
});
