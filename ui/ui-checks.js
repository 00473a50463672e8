// Checks a form runs before it sends anything, in the engine's own sentences, so
// the clerk sees every problem of an entry at once, each at its field, instead of
// the engine's first refusal under the button. The engine still checks everything:
// these only spare a round trip and keep a mistyped amount from being sent at all.
import { esc, money, formMessage, confirmBox, shell } from "/velkan-shell.js";

// Above this the engine refuses any amount (its kMaxAmountKES).
export const MAX_AMOUNT_KES = 100000000;
// Amounts within this of zero count as zero, as in the ledger.
const MONEY_TOLERANCE = 0.009;
// A target or gross this many times the fleet's usual target is asked about first.
const IMPLAUSIBLE_FACTOR = 10;

// "1,250.50" and " 1250.5 " read as 1250.5; blank reads as null. Anything else
// with letters or stray signs reads as NaN: "5ooo" must never become 5.
export function readAmount(text) {
  const t = String(text ?? "").replace(/[\s,]/g, "");
  if (!t) return null;
  return /^[+-]?(\d+\.?\d*|\.\d+)$/.test(t) ? Number(t) : NaN;
}

// Collects the problems of one form (or one row of the end-of-day grid, which is
// a form of its own). Each field keeps only its first problem.
export function formChecks(form) {
  const list = [];
  const field = (name) => form.elements.namedItem(name);
  const add = (name, text) => {
    const el = field(name);
    if (el && !list.some((p) => p.el === el)) list.push({ el, text });
  };
  // An amount as the engine would take it; `what` is the engine's name for it
  // ("gross remittance"), so the sentences match its own. Returns the number,
  // null when blank, or undefined when it has a problem (already recorded).
  const amount = (name, what) => {
    const v = readAmount(field(name)?.value);
    if (v === null) return null;
    if (Number.isNaN(v)) return add(name, `The ${what} must be a number.`);
    if (v > MAX_AMOUNT_KES) return add(name, `The ${what} cannot be more than KES 100,000,000.00.`);
    // The engine would store a negative as 0 without a word.
    if (v < 0) return add(name, `The ${what} cannot be below KES 0.`);
    return v;
  };
  // A count (trips, kilometres): digits only.
  const whole = (name, what) => {
    const t = String(field(name)?.value ?? "").replace(/[\s,]/g, "");
    if (!t) return null;
    if (!/^\d+$/.test(t)) return add(name, `The ${what} must be a whole number.`);
    return Number(t);
  };
  const text = (name) => String(field(name)?.value ?? "").trim();
  return { list, add, amount, whole, text, field };
}

// ---- showing problems --------------------------------------------------------

const cleared = new WeakSet();

function messageId(el) {
  if (!el.id) el.id = `chk-${Math.random().toString(36).slice(2, 10)}`;
  return `${el.id}-problem`;
}

function unmark(el) {
  const id = messageId(el);
  el.removeAttribute("aria-invalid");
  document.getElementById(id)?.remove();
  const rest = (el.getAttribute("aria-describedby") || "").split(/\s+/).filter((x) => x && x !== id);
  if (rest.length) el.setAttribute("aria-describedby", rest.join(" "));
  else el.removeAttribute("aria-describedby");
}

function mark(el, text) {
  const id = messageId(el);
  el.setAttribute("aria-invalid", "true");
  const msg = document.createElement("span");
  msg.className = "field-problem";
  msg.id = id;
  msg.textContent = text;
  // Under the control, inside its field box (the label sits above it).
  (el.closest(".field, [data-field]") || el.parentElement).append(msg);
  const ids = (el.getAttribute("aria-describedby") || "").split(/\s+/).filter(Boolean);
  el.setAttribute("aria-describedby", [...ids, id].join(" "));
}

// Removes every mark of the form (before a new check, after a posting).
export function clearProblems(form) {
  for (const el of form.querySelectorAll('[aria-invalid="true"]')) unmark(el);
}

// Marks each field with its problem, lists them all in `summary` (the form's
// message box unless another element is given) and puts the cursor on the first,
// scrolled into view; with `focus` off (an answer arriving while the clerk types
// elsewhere) the cursor stays where it is. With `listed` off the summary only counts
// them (a narrow row, whose fields carry the sentences). Returns true when there was
// nothing to show.
export function showProblems(form, list, { summary = null, focus = true, listed = true } = {}) {
  clearProblems(form);
  if (!cleared.has(form)) {
    cleared.add(form);
    // A field the clerk changes loses its mark; the summary stays until the next try.
    form.addEventListener("input", (e) => { if (e.target.getAttribute?.("aria-invalid")) unmark(e.target); });
    form.addEventListener("change", (e) => { if (e.target.getAttribute?.("aria-invalid")) unmark(e.target); });
  }
  if (!list.length) return true;
  // In the order the fields appear, so the first listed is the first reached.
  const ordered = [...list].sort((a, b) =>
    a.el.compareDocumentPosition(b.el) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1);
  for (const p of ordered) mark(p.el, p.text);
  const html = ordered.length === 1 ? esc(ordered[0].text)
    : !listed ? `Please correct ${ordered.length} entries.`
      : `Please correct ${ordered.length} entries:<ul>${ordered.map((p) => `<li>${esc(p.text)}</li>`).join("")}</ul>`;
  if (summary) {
    summary.innerHTML = html;
    summary.setAttribute("role", "alert");
  } else {
    formMessage(form, ordered[0].text);
    form.querySelector(":scope > .form-msg").innerHTML = html;
  }
  if (focus) {
    const first = ordered[0].el;
    first.focus({ preventScroll: true });
    first.scrollIntoView({ block: "center" });
  }
  return false;
}

// ---- the engine's refusals ----------------------------------------------------

// Which field an engine sentence is about, by the request member it names. The
// sentences are the engine's (ledger/ and web/); the first match wins.
const REFUSAL_FIELDS = [
  [/^The gross remittance |^Gross daily collection/, "grossKES"],
  [/^The fuel \/ garage deduction |^Fuel \/ Garage deduction/, "fuelGarageKES"],
  [/Confirmation Code|Reference Code|^DUPLICATE BLOCKED|^The (payment|reference) code /, "refCode"],
  [/^The payout amount |^Owner payout amount|^OVER-PAYOUT BLOCKED/, "amountKES"],
  [/^Please select a registered vehicle|^COMPLIANCE GROUNDED|is retired and takes no/, "vehicleId"],
  [/^The daily target |^Daily target must/, "dailyTargetKES"],
  [/^The daily levy /, "dailySaccoFeeKES"],
  [/^The daily savings /, "dailySavingsKES"],
  [/^Fleet code |^The fleet code /, "fleetCode"],
  [/Registration Plate|^The registration plate /, "plateNo"],
  [/Vehicle Owner Name|^The owner name /, "ownerName"],
  [/^The owner phone number /, "ownerPhone"],
  [/Driver \/ Rider Name|^The crew name /, "crewName"],
  [/^The crew badge number /, "crewBadgeNo"],
  [/^The route name /, "routeName"],
  [/Expiry Dates/, "insuranceExpiry"],
  [/Parcel Sender Name|^The sender name /, "senderName"],
  [/Parcel Receiver Name|^The receiver name /, "receiverName"],
  [/Receiver Phone Number|^The receiver phone /, "receiverPhone"],
  [/Origin Stage|^The origin stage /, "originStage"],
  [/^The destination stage /, "destStage"],
  [/Package Description|^The parcel description /, "itemDesc"],
  [/waybill fee|^The parcel fee /, "feeKES"],
  [/^The service cost /, "costKES"],
  [/^The service type /, "serviceType"],
  [/^The garage name /, "garageName"],
  [/^The payment mode /, "paymentMode"],
  [/^The note /, "notes"],
];

// The form's control an engine sentence names, or null.
export function refusalField(form, text) {
  for (const [re, name] of REFUSAL_FIELDS) {
    if (!re.test(text)) continue;
    // A vehicle chosen through a plate box (service, parcels) is refused as the plate;
    // one fixed by the row it is typed in (the end-of-day grid) has no field to mark.
    const el = form.elements.namedItem(name) || (name === "vehicleId" ? form.elements.namedItem("plateNo") : null);
    return el && el.type !== "hidden" ? el : null;
  }
  return null;
}

// Shows an engine refusal at the field it names (marked and scrolled into view),
// and in the summary; a sentence about no field stays in the summary only.
export function showRefusal(form, text, options = {}) {
  const el = refusalField(form, text);
  if (el) return showProblems(form, [{ el, text }], options);
  clearProblems(form);
  if (options.summary) {
    options.summary.textContent = text;
    options.summary.setAttribute("role", "alert");
  } else formMessage(form, text);
  return false;
}

// ---- implausible values ----------------------------------------------------------

// The fleet's usual daily target: the median of the active vehicles' targets
// (0 with no vehicle), so one odd vehicle does not move it.
export function usualTarget(vehicles = shell.state?.vehicles || []) {
  const t = vehicles.filter((v) => !v.retired && Number(v.dailyTargetKES) > 0)
    .map((v) => Number(v.dailyTargetKES)).sort((a, b) => a - b);
  if (!t.length) return 0;
  const mid = t.length >> 1;
  return t.length % 2 ? t[mid] : (t[mid - 1] + t[mid]) / 2;
}

// True when `value` may be sent: either it is within ten times the fleet's usual
// target, or the clerk confirmed it. `what` names the figure ("gross collection").
export async function confirmPlausible(value, what) {
  const usual = usualTarget();
  if (!usual || !(value > usual * IMPLAUSIBLE_FACTOR + MONEY_TOLERANCE)) return true;
  return confirmBox(`Is ${money(value)} right?`,
    `${money(value)} as the ${what} is more than ten times this fleet's usual daily target (${money(usual)}). ` +
    "Check the figure for an extra digit before sending it.", "Yes, send it");
}

// ---- the checks of each kind of entry ------------------------------------------

// "M-Pesa", "MPESA Till", "m-pesa": the engine's test for a mode that always needs its code.
export function isMpesaMode(mode) {
  return /MPESA/.test(String(mode ?? "").toUpperCase().replace(/[\s-]/g, ""));
}

// A mode needs its confirmation code unless it is cash (an M-Pesa mode always does).
export function modeNeedsCode(mode) {
  return isMpesaMode(mode) || !/CASH/.test(String(mode ?? "").toUpperCase());
}

// A remittance, from the posting form or a row of the end-of-day grid (members
// vehicleId, grossKES, fuelGarageKES, paymentMode, refCode, and tripsCount where
// the form has it). Returns the gross when it is a number, for the plausibility question.
export function checkRemittance(c) {
  if (!c.text("vehicleId")) c.add("vehicleId", "Please select a registered vehicle first.");
  const gross = c.amount("grossKES", "gross remittance");
  const fuel = c.amount("fuelGarageKES", "fuel / garage deduction");
  if (gross === null || (gross !== undefined && !(gross > MONEY_TOLERANCE)))
    c.add("grossKES", "Gross daily collection remitted must be greater than KES 0.");
  if (gross > MONEY_TOLERANCE && fuel >= gross)
    c.add("fuelGarageKES", "Fuel / Garage deduction cannot exceed gross remittance.");
  const mode = c.text("paymentMode");
  // No mode is assumed: a mode left over from the last crew booked M-Pesa money as cash.
  if (!mode) c.add("paymentMode", "Choose the payment mode the crew paid with.");
  else if (modeNeedsCode(mode) && !c.text("refCode"))
    c.add("refCode", "Please enter the M-Pesa Paybill / Till Confirmation Code.");
  if (c.field("tripsCount")) c.whole("tripsCount", "number of trips");
  return gross;
}

const ISO_DAY = /^\d{4}-\d{2}-\d{2}$/;

// A vehicle registered or edited. Returns the target when it is a number.
export function checkVehicle(c) {
  if (!c.text("plateNo").replace(/[^A-Za-z0-9]/g, ""))
    c.add("plateNo", "Please enter the Vehicle / Bike Registration Plate (e.g. KDP 882M).");
  if (!c.text("ownerName")) c.add("ownerName", "Please enter the Vehicle Owner Name.");
  if (!c.text("crewName")) c.add("crewName", "Please enter the Assigned Driver / Rider Name.");
  const target = c.amount("dailyTargetKES", "daily target");
  if (target === null || (target !== undefined && !(target > MONEY_TOLERANCE)))
    c.add("dailyTargetKES", "Daily target must be greater than KES 0.");
  c.amount("dailySaccoFeeKES", "daily levy");
  c.amount("dailySavingsKES", "daily savings");
  for (const name of ["insuranceExpiry", "inspectionExpiry"])
    if (!ISO_DAY.test(c.text(name)))
      c.add(name, "Please enter valid PSV Insurance and NTSA Inspection Expiry Dates (YYYY-MM-DD).");
  return target;
}

// An owner payout; `vehicle` is the chosen vehicle's register entry, if any.
export function checkPayout(c, vehicle) {
  if (!c.text("vehicleId")) c.add("vehicleId", "Please select a registered vehicle first.");
  const amount = c.amount("amountKES", "payout amount");
  if (amount === null || (amount !== undefined && !(amount > MONEY_TOLERANCE)))
    c.add("amountKES", "Owner payout amount must be greater than KES 0.");
  const mode = c.text("paymentMode");
  if (modeNeedsCode(mode) && !c.text("refCode"))
    c.add("refCode", "Please enter the M-Pesa B2C or Bank Transfer Reference Code.");
  // The balance on screen may be older than a posting made elsewhere, and a role
  // without the financials sees none: only a known balance is checked here.
  const payable = vehicle?.ownerPayableKES;
  if (amount > MONEY_TOLERANCE && typeof payable === "number" && amount > payable + 0.01)
    c.add("amountKES", `OVER-PAYOUT BLOCKED: ${vehicle.plateNo} only has ${money(payable)} verified net owner balance available (requested ${money(amount)}).`);
}

// A parcel booked at the counter.
export function checkParcel(c) {
  if (!c.text("senderName")) c.add("senderName", "Please enter the Parcel Sender Name.");
  if (!c.text("receiverName")) c.add("receiverName", "Please enter the Parcel Receiver Name.");
  if (!c.text("receiverPhone"))
    c.add("receiverPhone", "Please enter the Receiver Phone Number for pickup verification.");
  for (const name of ["originStage", "destStage"])
    if (!c.text(name)) c.add(name, "Please specify both Origin Stage and Destination Stage.");
  if (!c.text("itemDesc")) c.add("itemDesc", "Please enter the Parcel / Package Description.");
  const fee = c.amount("feeKES", "parcel fee");
  if (fee === null || (fee !== undefined && !(fee > MONEY_TOLERANCE)))
    c.add("feeKES", "Courier waybill fee must be greater than KES 0.");
}

// A garage visit.
export function checkService(c) {
  if (!c.text("plateNo").replace(/[^A-Za-z0-9]/g, ""))
    c.add("plateNo", "Please select or enter the Vehicle Registration Plate.");
  c.whole("currentKm", "odometer reading");
  c.whole("nextDueKm", "next service odometer reading");
  c.amount("costKES", "service cost");
}
