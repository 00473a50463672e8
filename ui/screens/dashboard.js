import { registerScreen, moneyHtml, esc, money, count, counted, withArticle, L, go, today, api, isOffline, dayStatus } from "/velkan-shell.js";

const sec = document.getElementById("screen-dashboard");

// The period the day's table, the tiles, the lists and the charts cover: today unless
// the office picks another day or this month. The compliance cards and milestones
// always show the fleet as it stands now.
let period = { kind: "today" };
let periodLoads = 0;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const STATUS = dayStatus;
const TABLE_ROWS = 200;
// The period's lists as they were before a reopening cleared them.
const STASHED = ["#dash-tiles", "#dash-by-vehicle tbody", "#dash-rem", "#dash-pay"];
let stash = null;

// "Tue 15 Dec 2026" of a "yyyy-mm-dd" day, in English whatever the browser's language.
function dayText(iso) {
  const [y, m, d] = iso.split("-").map(Number);
  const wd = new Date(y, m - 1, d).getDay();
  return `${WEEKDAYS[wd]} ${d} ${MONTHS[m - 1]} ${y}`;
}

function periodQuery() {
  if (period.kind === "yesterday") return `date=${today(-1)}`;
  if (period.kind === "month") return `from=${today().slice(0, 8)}01&to=${today()}`;
  if (period.kind === "day") return `date=${encodeURIComponent(period.date)}`;
  return `date=${today()}`;
}

function periodTitle() {
  if (period.kind === "yesterday") return `Yesterday, ${dayText(today(-1))}`;
  if (period.kind === "month") return `This month, ${dayText(today().slice(0, 8) + "01")} to ${dayText(today())}`;
  if (period.kind === "day") return period.date === today() ? `Today, ${dayText(period.date)}` : dayText(period.date);
  return `Today, ${dayText(today())}`;
}

// "18:05" for a posting on the day shown alone, the date and time over a longer period.
function postedAt(at, oneDay) {
  if (!at) return "—";
  return oneDay ? at.slice(11, 16) : `${at.slice(0, 10)} ${at.slice(11, 16)}`;
}

function byVehicleRows(rows, oneDay) {
  if (!rows.length) return `<tr><td colspan="7" class="empty">No active ${esc(L("vehiclePlural"))} yet: register them on the <a href="#vehicles">${esc(L("vehiclePlural"))}</a> screen.</td></tr>`;
  const shown = rows.slice(0, TABLE_ROWS).map((v) => {
    const [label, tone] = STATUS[v.status] || [v.status, ""];
    return `<tr data-status="${esc(v.status)}"><td><b class="mono">${esc(v.plateNo)}</b><br><span class="muted">${esc(v.crewName)}</span></td>` +
      `<td><span class="badge ${tone}">${esc(label)}</span></td>` +
      `<td class="num" data-money>${money(v.grossKES)}</td><td class="num" data-money>${money(v.targetKES)}</td>` +
      `<td class="num" data-money>${money(v.shortfallKES)}</td><td class="num">${count(v.postings)}</td>` +
      `<td class="num">${esc(postedAt(v.lastPostingAt, oneDay))}</td></tr>`;
  }).join("");
  return shown + (rows.length > TABLE_ROWS
    ? `<tr><td colspan="7" class="empty">The first ${TABLE_ROWS} of ${count(rows.length)} shown, those needing attention first.</td></tr>` : "");
}

function statusSummary(rows) {
  const n = { unpaid: 0, short: 0, grounded: 0, paid: 0 };
  for (const v of rows) n[v.status] = (n[v.status] || 0) + 1;
  return ["paid", "short", "unpaid", "grounded"].map((k) => `${count(n[k])} ${STATUS[k][0].toLowerCase()}`).join(" · ");
}

// What depends on the period: asked for anew on each repaint, the newest answer wins.
async function loadPeriod() {
  const ticket = ++periodLoads;
  const query = periodQuery();
  const [doc, charts] = await Promise.all([api("GET", `/api/state?${query}`), api("GET", `/api/charts?${query}`)]);
  if (ticket !== periodLoads) return;
  const oneDay = doc.ok && doc.data.period.from === doc.data.period.to;
  sec.querySelector("#dash-period-title").textContent = periodTitle();
  if (!doc.ok) {
    sec.querySelector("#dash-period-note").textContent = doc.error;
    if (isOffline()) for (const [sel, html] of stash || []) sec.querySelector(sel).innerHTML = html;
    return;
  }
  stash = null;
  const st = doc.data, k = st.kpis;
  sec.querySelector("#dash-day-head").textContent = oneDay ? "Collected" : "Collected in the period";
  sec.querySelector("#dash-period-note").textContent = statusSummary(st.byVehicle);
  sec.querySelector("#dash-by-vehicle tbody").innerHTML = byVehicleRows(st.byVehicle, oneDay);
  // The engine sends null for the money an account may not see: those tiles are left
  // out (a count takes their place where the tile has one) rather than shown empty.
  const hidden = k.grossRemittedKES === null;
  sec.querySelector("#dash-tiles").innerHTML = [
    tile("Gross remitted", money(k.grossRemittedKES), counted(k.remittanceCount, "remittance")),
    hidden && tile("Remittances", count(k.remittanceCount), "posted in the period"),
    tile(L("saccoFeeLabel"), money(k.totalSaccoLevyKES), "", "#16a34a"),
    tile(`${L("ownerLabel")} payable`, money(k.netOwnerPayableOpenKES), "open balance now", "#d97706"),
    tile("Paid out", money(k.totalOwnerPaidOutKES), counted(k.payoutCount, "voucher"), "#d97706"),
    tile(L("savingsLabel"), money(k.totalOwnerSavingsKES), "balance now", "#7c3aed"),
    tile(`${L("crewLabel")} shortfall`, money(k.totalTargetShortfallKES), "balance now", "#b91c1c"),
    tile("M-Pesa / cash", money(k.mpesaRemittedKES), k.cashRemittedKES === null ? "" : `cash ${moneyHtml(k.cashRemittedKES)}`),
    tile("Fuel & garage", money(k.totalFuelGarageKES)),
    tile(L("vehiclePlural"), count(k.vehicleCount), `${count(k.compliantVehicleCount)} legal · ${count(k.groundedVehicleCount)} grounded`),
    tile("Unmatched paybill", count(k.unmatchedMpesaCount), "waiting in the queue"),
    tile("Parcels", money(st.parcelRevenueKES), `${count(k.parcelCount)} booked · ${count(k.openParcelCount)} open`),
    hidden && tile("Parcels", count(k.parcelCount), `booked · ${count(k.openParcelCount)} open`),
    tile("Service costs", money(k.totalServiceCostKES), counted(k.serviceLogCount, "visit")),
    hidden && tile("Service visits", count(k.serviceLogCount), "logged in the period"),
  ].filter(Boolean).join("");
  sec.querySelector("#dash-rem").innerHTML = st.recentRemittances.slice(0, 8).map((r) =>
    `<li${r.voided ? ' class="void"' : ""}><span class="main"><b class="mono">${esc(r.receiptNo)}</b> · ${esc(r.plateNo)}<br><span class="muted">${esc(r.workDate)} · ${esc(r.paymentMode)}</span></span>` +
    `<span class="side">${r.voided ? '<span class="badge void">VOID</span> ' : ""}<b data-money>${money(r.grossKES)}</b></span></li>`).join("") ||
    `<li class="empty">No remittances in this period: <a href="#remittance">post one</a></li>`;
  sec.querySelector("#dash-pay").innerHTML = st.ownerPayouts.slice(0, 8).map((o) =>
    `<li${o.voided ? ' class="void"' : ""}><span class="main"><b class="mono">${esc(o.voucherNo)}</b> · ${esc(o.plateNo)}<br><span class="muted">${esc(o.ownerName)} · ${esc(o.createdAt)}</span></span>` +
    `<span class="side">${o.voided ? '<span class="badge void">VOID</span> ' : ""}<b data-money>${money(o.amountKES)}</b></span></li>`).join("") ||
    `<li class="empty">No payouts in this period.</li>`;
  // Charts are money figures: an account without that right gets no card at all.
  const card = sec.querySelector("#dash-charts");
  card.hidden = !charts.ok;
  if (charts.ok) {
    sec.querySelector("#dash-chart-daily-title").textContent = `Collections per day, ${dayText(charts.data.dailyFrom)} to ${dayText(charts.data.to)}`;
    sec.querySelector("#dash-chart-daily").innerHTML = charts.data.dailySvg;
    sec.querySelector("#dash-chart-vehicles").innerHTML = charts.data.vehiclesSvg;
  }
}

function pickPeriod(next) {
  period = next;
  for (const b of sec.querySelectorAll("[data-period]")) b.setAttribute("aria-pressed", String(b.dataset.period === period.kind));
  sec.querySelector("#dash-date").value = period.kind === "day" ? period.date : (period.kind === "yesterday" ? today(-1) : today());
  loadPeriod();
}

function nextStep(st) {
  const k = st.kpis;
  if (!k.vehicleCount)
    return `Start by registering your first ${esc(L("vehicleSingular"))} on the <a href="#vehicles">${esc(L("vehiclePlural"))}</a> screen.`;
  if (k.groundedVehicleCount)
    return `${k.groundedVehicleCount} grounded: renew the insurance or inspection dates on the <a href="#vehicles">${esc(L("vehiclePlural"))}</a> screen before dispatch.`;
  if (k.unmatchedMpesaCount)
    return `${counted(k.unmatchedMpesaCount, "paybill payment")} ${k.unmatchedMpesaCount === 1 ? "waits" : "wait"} for ${esc(withArticle(L("vehicleSingular")))}: assign ${k.unmatchedMpesaCount === 1 ? "it" : "them"} on the <a href="#mpesa">M-Pesa paybill</a> screen.`;
  if (!k.remittanceCount)
    return `Post today's first remittance on the <a href="#remittance">Remittance</a> screen.`;
  return `All clear. Post remittances as crews hand in, and print the closing report in <a href="#reports">Reports</a> at day end.`;
}

// `sub` is markup (it may hold a figure kept whole); a money tile whose figure the
// engine withheld ("—") is not drawn.
function tile(label, value, sub = "", color = "") {
  if (value === money(null)) return "";
  return `<div class="tile"${color ? ` style="border-top-color:${color}"` : ""}><div class="k">${esc(label)}</div>` +
    `<div class="v">${esc(value)}</div>${sub ? `<div class="s">${sub}</div>` : ""}</div>`;
}


function vehicleRow(v, note) {
  return `<li><span class="main"><b class="mono">${esc(v.plateNo)}</b> · ${esc(v.ownerName)}<br><span class="muted">${note}</span></span>` +
    `<span class="side"><a class="btn small ghost" href="#vehicles" data-edit="${v.id}">Renew</a></span></li>`;
}

registerScreen("dashboard", {
  mount() {
    sec.innerHTML = `
      <h2>Dashboard</h2>
      <div class="card" id="dash-day">
        <div class="period-bar">
          <h3 id="dash-period-title">Today</h3>
          <div class="period-pick" role="group" aria-label="Period shown">
            <button type="button" class="btn small ghost" data-period="today" aria-pressed="true">Today</button>
            <button type="button" class="btn small ghost" data-period="yesterday" aria-pressed="false">Yesterday</button>
            <button type="button" class="btn small ghost" data-period="month" aria-pressed="false">This month</button>
            <label for="dash-date">Day</label><input type="date" id="dash-date">
          </div>
        </div>
        <p class="muted" id="dash-period-note" role="status"></p>
        <div class="table-wrap" tabindex="0" role="region" aria-labelledby="dash-period-title"><table class="list" id="dash-by-vehicle">
          <caption class="muted">Every active one, those needing attention first</caption>
          <thead><tr><th scope="col" data-l="vehicleSingular">Vehicle</th><th scope="col">Status</th><th scope="col" class="num" id="dash-day-head" data-money>Collected</th>
            <th scope="col" class="num" data-l="targetLabel" data-money>Target</th><th scope="col" class="num" data-money>Short by</th><th scope="col" class="num">Postings</th><th scope="col" class="num">Last posting</th></tr></thead>
          <tbody></tbody></table></div>
      </div>
      <div class="card" id="dash-charts" hidden>
        <h3 id="dash-chart-daily-title">Collections per day</h3><div class="table-wrap chart" id="dash-chart-daily" tabindex="0" role="region" aria-labelledby="dash-chart-daily-title"></div>
        <h3 id="dash-chart-vehicles-title">Collections per <span data-l="vehicleSingular">vehicle</span> against each target</h3><div class="table-wrap chart" id="dash-chart-vehicles" tabindex="0" role="region" aria-labelledby="dash-chart-vehicles-title"></div>
      </div>
      <p class="next" id="dash-next"><i class="fa fa-circle-info" aria-hidden="true"></i><span></span></p>
      <div class="tiles" id="dash-tiles"></div>
      <div class="grid two">
        <div class="stack">
          <div class="card"><h3>Fleet status</h3><p><b id="dash-status"></b></p>
            <div class="meter" role="img" id="dash-meter-box"><span id="dash-meter"></span></div>
            <p class="muted" id="dash-legal"></p></div>
          <div class="card"><h3><i class="fa fa-triangle-exclamation" aria-hidden="true"></i> Grounded now</h3><ul class="rows" id="dash-grounded"></ul></div>
          <div class="card"><h3><i class="fa fa-clock" aria-hidden="true"></i> Expires within <span id="dash-warn"></span> days</h3><ul class="rows" id="dash-expiring"></ul></div>
        </div>
        <div class="card" id="dash-attention" hidden><h3><i class="fa fa-triangle-exclamation" aria-hidden="true"></i> Paybill reversals need attention</h3><ul class="rows" id="dash-attention-list"></ul></div>
        <div class="card"><h3>Milestones</h3><div class="milestones" id="dash-milestones"></div></div>
        <div class="card"><h3>Latest remittances</h3><ul class="rows" id="dash-rem"></ul></div>
        <div class="card"><h3>Latest payouts</h3><ul class="rows" id="dash-pay"></ul></div>
      </div>`;
    sec.addEventListener("click", (e) => {
      const id = e.target.closest("[data-edit]")?.dataset.edit;
      if (id) sessionStorage.setItem("tarovelo.editVehicle", id);
      const kind = e.target.closest("[data-period]")?.dataset.period;
      if (kind) pickPeriod({ kind });
    });
    sec.querySelector("#dash-date").addEventListener("change", (e) => {
      if (/^\d{4}-\d{2}-\d{2}$/.test(e.target.value)) pickPeriod({ kind: "day", date: e.target.value });
    });
  },
  // Opened again: what the period showed before is out of date until its answer comes.
  // With the engine away no answer comes: the last figures come back, greyed as stale.
  open() {
    if (isOffline()) return;
    stash = STASHED.map((sel) => [sel, sec.querySelector(sel).innerHTML]);
    sec.querySelector("#dash-tiles").innerHTML = "";
    sec.querySelector("#dash-by-vehicle tbody").innerHTML = `<tr><td colspan="7" class="empty">Loading…</td></tr>`;
    sec.querySelector("#dash-rem").innerHTML = "";
    sec.querySelector("#dash-pay").innerHTML = "";
  },
  render(st) {
    const p = st.progress, s = st.settings;
    sec.querySelector("#dash-next span").innerHTML = nextStep(st);
    if (period.kind !== "day") sec.querySelector("#dash-date").value = period.kind === "yesterday" ? today(-1) : today();
    loadPeriod();
    // Reversed payments whose money was paid out already: the voucher must be voided first.
    const attention = st.needsAttention || [];
    sec.querySelector("#dash-attention").hidden = !attention.length;
    sec.querySelector("#dash-attention-list").innerHTML = attention.map((a) =>
      `<li><span class="main"><b class="mono">${esc(a.receiptNo)}</b> · ${esc(a.plateNo)}<br><span class="muted">reversed by ${esc(a.reversalCode)} · void ${esc(a.vouchers)} first</span></span>` +
      `<span class="side"><b data-money>${money(a.amountKES)}</b></span></li>`).join("");
    const pct = Math.max(0, Math.min(100, Number(p.legalPct) || 0));
    sec.querySelector("#dash-status").textContent = p.statusLabel;
    sec.querySelector("#dash-meter").style.width = pct + "%";
    sec.querySelector("#dash-meter-box").setAttribute("aria-label", `${pct.toFixed(1)}% road legal`);
    sec.querySelector("#dash-legal").textContent = `${pct.toFixed(1)}% of ${L("vehiclePlural")} road legal today`;
    sec.querySelector("#dash-milestones").innerHTML = p.milestones.map((m) =>
      `<div class="milestone${m.unlocked ? " on" : ""}"><i class="fa ${esc(m.icon)}" aria-hidden="true"></i>` +
      `<span><b>${esc(m.title)}</b><small>${esc(m.desc)}</small><small>${m.unlocked ? "Unlocked" : "Not yet"}</small></span></div>`).join("");

    const now = today(), limit = today(Math.min(Number(s.complianceWarnDays) || 0, 3660));
    // Retired vehicles leave the compliance lists, as they leave the engine's counts.
    const live = st.vehicles.filter((v) => !v.retired);
    const grounded = live.filter((v) => !v.compliant);
    const expiring = live.filter((v) => v.compliant &&
      (v.insuranceExpiry <= limit || v.inspectionExpiry <= limit));
    const cap = (list, fn, none) => list.length
      ? list.slice(0, 30).map(fn).join("") + (list.length > 30 ? `<li class="muted">and ${list.length - 30} more on the ${esc(L("vehiclePlural"))} screen</li>` : "")
      : `<li class="empty">${none}</li>`;
    sec.querySelector("#dash-grounded").innerHTML = cap(grounded, (v) => vehicleRow(v,
      v.insuranceExpiry < now ? `Insurance expired ${esc(v.insuranceExpiry)}` : `Inspection expired ${esc(v.inspectionExpiry)}`),
      `No grounded ${esc(L("vehiclePlural"))}.`);
    sec.querySelector("#dash-warn").textContent = s.complianceWarnDays;
    sec.querySelector("#dash-expiring").innerHTML = cap(expiring, (v) => vehicleRow(v,
      `Insurance ${esc(v.insuranceExpiry)} · Inspection ${esc(v.inspectionExpiry)}`), "Nothing expires soon.");
  },
});
