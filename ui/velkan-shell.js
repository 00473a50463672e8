// Shell of the office interface: engine calls, the dashboard document, labels,
// screen switching, form helpers and printing. The screen modules (screens/<id>.js,
// fetched when first opened) import this module and register themselves; they
// never talk to each other directly.

export const shell = {
  state: null,      // the last dashboard document from GET /api/state
  screens: new Map(),
  current: "",
};

// ---- text helpers --------------------------------------------------------

export function esc(value) {
  return String(value ?? "").replace(/[&<>"']/g, (c) =>
    ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
}

// Kenyan shilling text, always "1,234.50" whatever the browser's language.
export function money(value) {
  // The engine sends null for a figure the signed-in role may not see.
  if (value === null) return "—";
  const n = Number(value) || 0;
  const sign = n < 0 ? "-" : "";
  const [whole, cents] = Math.abs(n).toFixed(2).split(".");
  return `${sign}KES ${whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",")}.${cents}`;
}

// A vehicle's standing for a working day (the by-vehicle table's status): label and badge tone.
export const dayStatus = {
  unpaid: ["Not yet paid", "bad"], short: ["Short", "warn"], grounded: ["Grounded", "void"], paid: ["Paid", "ok"],
};

// The same figure as markup kept on one line ("KES" never left at a line end).
export function moneyHtml(value) {
  return `<span class="money">${money(value)}</span>`;
}

// Numbers with their nouns, and "a"/"an" before a label: kept apart so they can be checked without a browser.
import { count, counted, withArticle } from "/ui-words.js";
export { count, counted, withArticle };

export function normalizePlate(text) {
  return String(text ?? "").toUpperCase().replace(/[^A-Z0-9]/g, "");
}

// "KDP882M" reads "KDP 882M", "KMEA123A" reads "KMEA 123A"; other plates stay as typed.
export function displayPlate(text) {
  const p = normalizePlate(text);
  if (p.length === 7 && p[0] === "K" && /\d/.test(p[3])) return `${p.slice(0, 3)} ${p.slice(3)}`;
  if (p.length === 8 && p[0] === "K" && /\d/.test(p[4])) return `${p.slice(0, 4)} ${p.slice(4)}`;
  return p;
}

export function today(offsetDays = 0) {
  const d = new Date();
  d.setDate(d.getDate() + offsetDays);
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// ---- labels from the fleet settings -------------------------------------

const fallbackLabels = {
  vehicleSingular: "Vehicle", vehiclePlural: "Vehicles", crewLabel: "Crew",
  ownerLabel: "Owner", routeLabel: "Route", targetLabel: "Daily Target",
  saccoFeeLabel: "Levy", savingsLabel: "Savings",
};

export function L(key) {
  const s = shell.state?.settings;
  return (s && typeof s[key] === "string" && s[key].trim()) || fallbackLabels[key] || key;
}

// Elements carrying data-l="crewLabel" show that label; re-applied after every load.
function applyLabels(root = document) {
  for (const el of root.querySelectorAll("[data-l]")) el.textContent = L(el.dataset.l);
  // data-la="ownerLabel" shows the label after its article ("an Asset Financier / Owner").
  for (const el of root.querySelectorAll("[data-la]")) el.textContent = withArticle(L(el.dataset.la));
}

// ---- engine calls --------------------------------------------------------

const unreachable =
  "Could not reach the fleet engine on this computer. Your entries are kept: check that Tarovelo is running, then press the button again.";

// Resolves to {ok, status, data, error}; never throws, so a form can always keep its input.
// A Blob (a chosen file) goes as raw bytes; any other body as JSON.
export async function api(method, path, body, headers = {}) {
  const init = { method, headers: { ...headers } };
  const tok = staffToken();
  // The session travels in a header only: a token in a URL or a stored body could be read back.
  if (tok) init.headers["X-Velkan-Session"] = tok;
  if (body instanceof Blob) {
    init.headers["Content-Type"] = "application/octet-stream";
    init.body = body;
  } else if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const url = path;
  let res;
  try {
    res = await fetch(url, init);
  } catch {
    setOnline(false);
    return { ok: false, status: 0, data: null, error: unreachable };
  }
  setOnline(true);
  let data = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  }
  const okFlag = data && typeof data === "object" && (data.ok === undefined || data.ok === true);
  if (res.ok && okFlag) return { ok: true, status: res.status, data, error: "" };
  let error = data && typeof data.error === "string" && data.error ? data.error : "";
  // A missing or ended session: ask for the PIN; the form keeps its input for the retry.
  if (res.status === 401 && data?.rbacRequired) hooks.signInNeeded?.(error);
  if (!error) {
    error = res.status === 404
      ? "This action is not available on this engine yet."
      : `The engine could not complete this (status ${res.status}). Your entries are kept.`;
  }
  return { ok: false, status: res.status, data, error };
}

// ---- engine not answering ------------------------------------------------

// A failed call (no answer at all, not a refusal) shows the banner; while it shows,
// a light ping every few seconds finds the engine back, and the screens repaint.
const PING_MS = 4000;
let pingTimer = 0;

export function isOffline() {
  return document.body.classList.contains("offline");
}

function setOnline(up) {
  if (up === !isOffline()) return;
  document.body.classList.toggle("offline", !up);
  document.getElementById("offline").hidden = up;
  if (up) {
    clearInterval(pingTimer);
    pingTimer = 0;
    if (shell.state) paintFrame();
    reload();
    return;
  }
  const pill = document.getElementById("fleet-status");
  pill.textContent = "Engine offline";
  pill.className = "status-pill offline";
  pingTimer = setInterval(async () => {
    try {
      // Any answer at all means the engine is back.
      await fetch("/api/velkan/sync/ping", { cache: "no-store" });
      setOnline(true);
    } catch { /* still away */ }
  }, PING_MS);
}

// ---- staff access ----------------------------------------------------------

// The session token lives only as long as this browser tab.
const TOKEN_KEY = "tarovelo.staffToken";
export function staffToken() {
  try { return sessionStorage.getItem(TOKEN_KEY) || ""; } catch { return ""; }
}
export function setStaffToken(tok) {
  try {
    if (tok) sessionStorage.setItem(TOKEN_KEY, tok); else sessionStorage.removeItem(TOKEN_KEY);
  } catch { /* storage blocked: the session lasts until the page reloads */ }
}

// Filled by the access module in index.html.
export const hooks = { signInNeeded: null, accessChanged: null, startAccess: null };

// Screen sets the preset roles name; the engine leaves their meaning to us.
export const fleetScreens = ["dashboard", "vehicles", "remittance", "payouts", "mpesa", "parcels", "service", "reports", "settings"];
const viewPresets = {
  __preset_frontdesk__: ["dashboard", "vehicles", "remittance", "mpesa", "parcels", "service"],
  __preset_finance__: ["dashboard", "vehicles", "remittance", "payouts", "mpesa", "reports"],
};
export const suiteScreens = ["customers", "messaging", "alerts", "hardware", "notifications", "backups", "integrations", "sync", "support", "updates", "staff", "about"];

// What the signed-in account may see and do, worked out from the configuration answer.
export const access = { config: null, user: null, views: null, tabs: null, actions: null };

function sameId(a, b) { return String(a ?? "").toLowerCase() === String(b ?? "").toLowerCase(); }

export function roleOf(cfg, user) {
  return (cfg?.roles || []).find((r) => sameId(r.id, user?.roleId)) || null;
}

// null means "everything"; otherwise a Set of screen ids.
export function expandScreens(list, all) {
  if (!Array.isArray(list)) return new Set();
  if (list.includes("*")) return null;
  const out = new Set();
  for (const item of list) for (const id of viewPresets[item] || [item]) if (all.includes(id)) out.add(id);
  return out;
}

export function setAccess(cfg) {
  access.config = cfg;
  const user = cfg?.enabled ? cfg.currentUser || null : null;
  access.user = user;
  if (!user) {
    access.views = access.tabs = access.actions = null;
  } else {
    const role = roleOf(cfg, user);
    const full = sameId(user.roleId, "admin") || role?.fullAccess === true;
    const own = user.useCustomPermissions === true;
    const src = own ? user : role || user;
    access.views = full ? null : expandScreens(src.allowedViews, fleetScreens);
    access.tabs = full ? null : expandScreens(src.allowedSuiteTabs, suiteScreens);
    access.actions = full ? null : (own && user.actions) || role?.actions || {};
  }
  paintNav();
  // Controls name the right they need (data-needs) and hide by the CSS when it is missing.
  const flags = ["canCreate", "canEdit", "canDelete", "canExport", "canPrint", "canViewFinancials", "canManageSettings", "canManageUsers"];
  document.body.dataset.lacks = flags.filter((f) => !can(f)).join(" ");
  hooks.accessChanged?.();
  if (shell.current && !mayOpen(shell.current)) go("dashboard");
}

// A menu link shows when the account may open its screen and this build has it; a
// group with no link left loses its heading too.
function paintNav() {
  for (const a of document.querySelectorAll(".nav a[href^='#']")) {
    const id = a.getAttribute("href").slice(1);
    a.hidden = !mayOpen(id) || !document.getElementById(`screen-${id}`);
  }
  for (const g of document.querySelectorAll(".nav-group")) g.hidden = !g.querySelector("a:not([hidden])");
}

export function can(flag) {
  return !access.actions || access.actions[flag] === true;
}

export function mayOpen(id) {
  if (id === "dashboard" || id === "about") return true;
  if (id === "staff") return can("canManageUsers");
  // The end-of-day grid posts remittances: it goes with the Remittance screen.
  if (id === "endofday") return mayOpen("remittance");
  if (fleetScreens.includes(id)) return !access.views || access.views.has(id);
  return !access.tabs || access.tabs.has(id);
}

// ---- dashboard document and screens -------------------------------------

export function registerScreen(id, screen) {
  shell.screens.set(id, screen);
}

// A screen's module is fetched the first time the screen is opened, so the first
// load carries the dashboard alone; the module registers itself and is mounted once.
// The page's sections (screen-<id>) name the screens: no module is asked for any
// other id. Resolves to the screen, or null for an id that is no screen; rejects
// when the module cannot be fetched (a later open asks again).
const loadingScreens = new Map();
export function loadScreen(id) {
  if (shell.screens.has(id)) return Promise.resolve(shell.screens.get(id));
  if (!/^[a-z]+$/.test(id) || !document.getElementById(`screen-${id}`)) return Promise.resolve(null);
  if (!loadingScreens.has(id)) {
    const loading = import(`/screens/${id}.js`).then(() => {
      const screen = shell.screens.get(id) || null;
      screen?.mount?.();
      // The labels were applied before this markup existed.
      applyLabels(document.getElementById(`screen-${id}`));
      return screen;
    }).finally(() => loadingScreens.delete(id));
    loadingScreens.set(id, loading);
  }
  return loadingScreens.get(id);
}

export async function reload() {
  const r = await api("GET", "/api/state");
  if (!r.ok) {
    toast(r.error, true);
    return false;
  }
  shell.state = r.data;
  paintFrame();
  for (const [id, screen] of shell.screens) {
    if (screen.render && (id === shell.current || screen.alwaysRender)) screen.render(shell.state);
  }
  document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
  return true;
}

export function vehicleById(id) {
  return (shell.state?.vehicles || []).find((v) => v.id === Number(id)) || null;
}

function luminance(n) {
  const lin = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(n >> 16) + 0.7152 * lin((n >> 8) & 255) + 0.0722 * lin(n & 255);
}

// The brand colour darkened just enough for white text on it (and for it as text on
// white) to keep a 4.5:1 contrast, so any colour the office picks stays readable.
export function readableBrand(hex) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex ?? "").trim());
  let n = m ? parseInt(m[1], 16) : 0x0284c7;
  for (let i = 0; i < 40 && 1.05 / (luminance(n) + 0.05) < 4.5; i++) {
    const f = 0.92;
    n = (Math.round((n >> 16) * f) << 16) | (Math.round(((n >> 8) & 255) * f) << 8) | Math.round((n & 255) * f);
  }
  return "#" + n.toString(16).padStart(6, "0");
}

function paintFrame() {
  const s = shell.state.settings || {};
  const color = readableBrand(s.brandColor);
  const root = document.documentElement.style;
  root.setProperty("--brand", color);
  root.setProperty("--brand-ink", color);
  document.getElementById("fleet-name").textContent = s.fleetName || "Tarovelo Fleet";
  document.getElementById("fleet-tagline").textContent = s.tagline || "";
  document.title = `${s.fleetName || "Tarovelo"} · Tarovelo`;
  const mark = document.getElementById("fleet-mark");
  mark.src = s.logoDataURI && s.logoDataURI.startsWith("data:image/") ? s.logoDataURI : "/app-icon.png";
  const p = shell.state.progress || {};
  const pill = document.getElementById("fleet-status");
  // While the engine is away the pill says so, not the fleet's last standing.
  if (!isOffline()) {
    pill.textContent = p.statusLabel || "";
    pill.className = "status-pill " + ((shell.state.kpis?.groundedVehicleCount || 0) > 0 ? "bad" : "ok");
  }
  applyLabels();
}

// Counts the screens asked for, so a screen whose module arrives after another
// screen was chosen does not take the page back.
let showTurn = 0;

export async function show(id) {
  const turn = ++showTurn;
  if (!document.getElementById(`screen-${id}`)) id = "dashboard";
  if (!mayOpen(id)) {
    toast("Your staff account cannot open that screen.", true);
    id = "dashboard";
  }
  let screen = null;
  try {
    screen = (await loadScreen(id)) || (await loadScreen("dashboard"));
  } catch (e) {
    console.error(e);
    if (turn === showTurn) toast("This screen could not be loaded from the fleet engine. Check that Tarovelo is running, then choose it again.", true);
    return;
  }
  if (turn !== showTurn || !screen) return;
  if (!shell.screens.has(id)) id = "dashboard";
  shell.current = id;
  for (const sec of document.querySelectorAll("main > section")) sec.hidden = sec.id !== `screen-${id}`;
  for (const a of document.querySelectorAll(".nav a")) {
    if (a.getAttribute("href") === `#${id}`) a.setAttribute("aria-current", "page");
    else a.removeAttribute("aria-current");
  }
  const link = document.querySelector(`.nav a[href="#${id}"]`);
  setMenuOpen(false);
  document.getElementById("nav-more")?.classList.toggle("holds-current", !!link?.closest(".nav-sheet"));
  keepInMenuView(link);
  if (shell.state && screen.render) screen.render(shell.state);
  screen.open?.();
  document.body.dataset.screen = id;
  // Every screen opens at its top, whatever the one before was scrolled to.
  window.scrollTo(0, 0);
  // Opened from the menu with the keyboard: put the cursor where the work starts.
  if (menuByKeyboard) document.querySelector(`#screen-${id} [data-autofocus]`)?.focus();
  menuByKeyboard = false;
}
let menuByKeyboard = false;

// Wide screens: a screen reached from a link in another screen shows its menu entry,
// scrolling the menu alone (scrollIntoView would move the page too).
function keepInMenuView(link) {
  const nav = document.querySelector(".nav");
  if (!link || !nav || nav.scrollHeight <= nav.clientHeight) return;
  const l = link.getBoundingClientRect(), n = nav.getBoundingClientRect();
  if (l.height && (l.top < n.top || l.bottom > n.bottom)) nav.scrollTop += l.top - n.top - n.height / 3;
}

// Phones: the "More" sheet of the screens beyond the five daily ones.
function setMenuOpen(open) {
  const nav = document.querySelector(".nav");
  const more = document.getElementById("nav-more");
  if (!nav || !more) return;
  nav.classList.toggle("open", open);
  more.setAttribute("aria-expanded", String(open));
}

// Screens ask for another screen through the address, so Back works on phones.
export function go(id) {
  if (location.hash === `#${id}`) show(id);
  else location.hash = id;
}

// ---- forms ---------------------------------------------------------------

// Named controls become request members. data-kind="money" sends a number,
// "int" a whole number; blank numbers are left out so the engine's defaults apply.
export function readForm(form) {
  const out = {};
  for (const el of form.elements) {
    if (!el.name || el.disabled) continue;
    const raw = el.type === "checkbox" ? el.checked : el.value;
    const kind = el.dataset.kind;
    if (kind === "money" || kind === "int") {
      if (String(raw).trim() === "") continue;
      const n = Number(String(raw).replace(/,/g, ""));
      if (!Number.isFinite(n)) continue;
      out[el.name] = kind === "int" ? Math.round(n) : n;
    } else if (kind === "id") {
      out[el.name] = Number(raw) || 0;
    } else {
      out[el.name] = raw;
    }
  }
  return out;
}

// Shows the engine's sentence beside the form and keeps every typed value.
export function formMessage(form, text, ok = false) {
  let box = form.querySelector(":scope > .form-msg");
  if (!box) {
    box = document.createElement("p");
    box.className = "form-msg";
    const actions = form.querySelector(":scope > .actions");
    if (actions) actions.after(box); else form.append(box);
  }
  box.hidden = !text;
  box.className = `form-msg ${ok ? "form-ok" : "form-error"}`;
  box.setAttribute("role", ok ? "status" : "alert");
  box.textContent = text || "";
}

// Runs one engine call for a form: the button waits, the answer or the refusal is
// shown, and nothing typed is cleared unless the caller does so after success.
export async function submit(form, method, path, body, headers) {
  const buttons = form.querySelectorAll("button[type=submit]");
  buttons.forEach((b) => (b.disabled = true));
  formMessage(form, "");
  try {
    const r = await api(method, path, body, headers);
    if (!r.ok) formMessage(form, r.error);
    return r;
  } finally {
    buttons.forEach((b) => (b.disabled = false));
  }
}

// A posting carries a key the engine remembers: a press after a lost answer (engine
// unreachable, or failing) sends the same key again, so the engine answers with the
// first document instead of booking the money twice. Any answer the engine gave
// (done or refused) ends the submission, and the next press is a new one.
const pendingKeys = new WeakMap();

function requestKey() {
  // getRandomValues, not randomUUID: the office opens the engine over plain http on
  // the LAN, where randomUUID is not offered.
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// The key of the submission pending on `owner` (a form, a row of a grid), made on
// first use; settleSubmission ends it once the engine answered `r`.
export function submissionKey(owner) {
  if (!pendingKeys.has(owner)) pendingKeys.set(owner, requestKey());
  return pendingKeys.get(owner);
}
export function settleSubmission(owner, r) {
  if (r.status > 0 && r.status < 500) pendingKeys.delete(owner);
}

// submit() for a posting: the form's submission key goes as the Idempotency-Key header.
export async function submitOnce(form, method, path, body) {
  const r = await submit(form, method, path, body, { "Idempotency-Key": submissionKey(form) });
  settleSubmission(form, r);
  return r;
}

// Unsent entries survive a page reload on this device (sessionStorage only).
export function keepDraft(form, key) {
  const storeKey = `tarovelo.draft.${key}`;
  try {
    const saved = JSON.parse(sessionStorage.getItem(storeKey) || "{}");
    for (const [name, value] of Object.entries(saved)) {
      const el = form.elements.namedItem(name);
      if (el && el.type !== "file" && !el.dataset.noDraft) el.value = value;
    }
  } catch { /* a damaged draft is simply not restored */ }
  form.addEventListener("input", () => {
    const data = {};
    for (const el of form.elements)
      if (el.name && el.type !== "file" && !el.dataset.noDraft) data[el.name] = el.value;
    try { sessionStorage.setItem(storeKey, JSON.stringify(data)); } catch { /* storage full: no draft */ }
  });
}

export function clearDraft(key) {
  try { sessionStorage.removeItem(`tarovelo.draft.${key}`); } catch { /* nothing to clear */ }
}

// A search box that narrows a vehicle list by plate, fleet code or owner.
// Returns a function that refreshes the choices from the current register.
// Retired vehicles take no postings, so only a picker for reading their past
// (`includeRetired`) lists them. With `chooseFirst` off, an empty search leaves
// the choice open instead of silently taking the first vehicle of the fleet.
export function vehiclePicker(search, select, { onPick, allowNone = false, includeRetired = false, chooseFirst = true } = {}) {
  const refill = () => {
    const q = search.value.trim().toUpperCase();
    const qp = normalizePlate(q);
    const all = (shell.state?.vehicles || []).filter((v) => includeRetired || !v.retired);
    const hits = all.filter((v) => !q ||
      (qp && v.rawPlate.includes(qp)) ||
      (v.fleetCode && v.fleetCode.toUpperCase().includes(q)) ||
      v.ownerName.toUpperCase().includes(q));
    const keep = select.value;
    const shown = hits.slice(0, 60);
    const none = allowNone || !shown.length || (!chooseFirst && !q);
    let html = none ? `<option value="">${shown.length ? "— choose —" : "No match: change the search"}</option>` : "";
    html += shown.map((v) =>
      `<option value="${v.id}">${esc(v.plateNo)}${v.fleetCode ? " · " + esc(v.fleetCode) : ""} · ${esc(v.ownerName)}${v.retired ? " (retired)" : v.compliant ? "" : " (grounded)"}</option>`).join("");
    if (hits.length > shown.length) html += `<option value="" disabled>… ${hits.length - shown.length} more: type more of the plate</option>`;
    select.innerHTML = html;
    if ([...select.options].some((o) => o.value === keep && keep)) select.value = keep;
    onPick?.(vehicleById(select.value));
  };
  search.addEventListener("input", refill);
  search.addEventListener("keydown", (e) => {
    if (e.key === "Enter") { e.preventDefault(); select.focus(); }
  });
  select.addEventListener("change", () => onPick?.(vehicleById(select.value)));
  return refill;
}

export function toast(text, bad = false) {
  const box = document.getElementById("toast");
  const item = document.createElement("div");
  item.textContent = text;
  if (bad) item.className = "bad";
  box.append(item);
  setTimeout(() => item.remove(), bad ? 9000 : 5000);
}

// ---- engine documents on screen --------------------------------------------

// Documents are shown at their paper size: on a phone the box scrolls sideways
// (a shrunken slip is too small to read). The box is a named, focusable region so
// the keyboard can scroll it too.
export function showDoc(box, html) {
  box.innerHTML = `<div class="doc-fit">${html}</div>`;
  box.tabIndex = 0;
  box.setAttribute("role", "region");
  if (!box.hasAttribute("aria-label")) box.setAttribute("aria-label", "Document preview");
}

// ---- printing ------------------------------------------------------------

// Roll paper is 80 mm wide and as long as the document. Chromium drops
// `size: 80mm auto` and prints on Letter, so a roll page gets an explicit length:
// measured once the document is laid out in the print frame (rollLength), with a
// sheet's 297 mm standing until then.
const ROLL_MM = 80;
const MM_PER_CSS_PX = 25.4 / 96;
// Room for rounding and for print line boxes a little taller than on screen, so the
// end of the slip never spills onto a second, almost empty page.
const ROLL_SPARE_MM = 4;
// A PDF page ends at 200 inches (5,080 mm); a longer slip goes on more pages.
const ROLL_MAX_MM = 5000;

const rollCss = (marginMm) =>
  `@page{size:${ROLL_MM}mm 297mm;margin:${marginMm}mm}body{margin:0;width:${ROLL_MM - 2 * marginMm}mm}`;

const papers = {
  a4: { css: "@page{size:A4;margin:12mm}body{margin:0}", rollMarginMm: 0 },
  // The engine's documents are laid out for a sheet: on a roll their rows wrap and
  // their boxes lose the padding, so nothing runs off the right edge of the paper.
  "80mm": {
    css: rollCss(3) + "table{width:100%!important}*{max-width:74mm!important;min-width:0!important}" +
      ".jr-paper{padding:0!important;border-radius:0!important;overflow:visible!important}" +
      ".jr-paper [style*='display:flex']{flex-wrap:wrap!important;gap:4px 10px!important}" +
      ".jr-paper [style*='display:grid']{grid-template-columns:1fr 1fr!important;gap:6px!important}" +
      ".jr-table-wrap{overflow:visible!important}td,th{padding:3px 2px!important;overflow-wrap:anywhere}",
    rollMarginMm: 3,
  },
};

// The page length (mm) that holds the laid-out document on one roll page.
function rollLength(doc, marginMm) {
  const px = Math.max(doc.documentElement.scrollHeight, doc.body.scrollHeight);
  return Math.min(ROLL_MAX_MM, Math.ceil(px * MM_PER_CSS_PX + 2 * marginMm + ROLL_SPARE_MM));
}

// The HTML paper size is a choice of this device (an office may use a roll printer).
export function paperSize() {
  try { return localStorage.getItem("tarovelo.paper") === "80mm" ? "80mm" : "a4"; } catch { return "a4"; }
}

function printInFrame(title, css, bodyHtml, rollMarginMm = 0) {
  const frame = document.getElementById("print-frame");
  return new Promise((resolve) => {
    frame.onload = () => {
      frame.onload = null;
      try {
        if (rollMarginMm) {
          const doc = frame.contentDocument;
          doc.head.insertAdjacentHTML("beforeend", `<style>@page{size:${ROLL_MM}mm ${rollLength(doc, rollMarginMm)}mm}</style>`);
        }
        frame.contentWindow.focus();
        frame.contentWindow.print();
      } catch { /* a browser without printing still shows the document */ }
      resolve();
    };
    frame.srcdoc = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${esc(title)}</title>` +
      `<style>body{font-family:system-ui,sans-serif;color:#0f172a;background:#fff}` +
      `.jr-paper{border:0!important;box-shadow:none!important;max-width:none!important}` +
      `img{max-width:100%}${css}</style></head><body>${bodyHtml}</body></html>`;
    frame.dataset.kind = rollMarginMm ? "80mm" : "a4";
  });
}

export function printHtml(html, title, paper = paperSize()) {
  const p = papers[paper] || papers.a4;
  return printInFrame(title, p.css, html, p.rollMarginMm);
}

// Thermal text goes to the receipt printer when this device names one and the
// engine's print route answers; otherwise it prints as a monospace 80 mm page.
export async function printThermal(text, title) {
  let printer = "";
  try { printer = localStorage.getItem("tarovelo.thermalPrinter") || ""; } catch { /* none */ }
  if (printer) {
    const r = await api("POST", "/api/velkan/hardware/print", { printerName: printer, title, content: text });
    if (r.ok) {
      toast(r.data.message || `Sent to ${printer}.`);
      return;
    }
    toast(`Receipt printer did not take the job (${r.error}) — printing as a page instead.`, true);
  }
  const css = rollCss(2) +
    "pre{font:11px/1.25 'DejaVu Sans Mono',Consolas,'Courier New',monospace;white-space:pre;margin:0}";
  await printInFrame(title, css, `<pre>${esc(text)}</pre>`, 2);
}

// ---- start ---------------------------------------------------------------

export async function start() {
  const pick = () => show(location.hash.slice(1) || "dashboard");
  window.addEventListener("hashchange", pick);
  // A click made with Enter on a focused link carries no mouse detail.
  document.querySelector(".nav").addEventListener("click", (e) => {
    menuByKeyboard = e.detail === 0;
    const link = e.target.closest("a[href^='#']");
    // The address does not change when the open screen is chosen again: show it anyway.
    if (link && link.getAttribute("href") === location.hash) { e.preventDefault(); show(location.hash.slice(1)); }
  });
  startFrame();
  await hooks.startAccess?.();
  // The opening screen is mounted before the first dashboard document paints it.
  await pick();
  await reload();
}

// The menu, the skip link and the header height the sticky menu sits under.
function startFrame() {
  paintNav();
  const nav = document.querySelector(".nav");
  const more = document.getElementById("nav-more");
  more?.addEventListener("click", () => {
    const open = !nav.classList.contains("open");
    setMenuOpen(open);
    if (open) nav.querySelector(".nav-sheet a:not([hidden])")?.focus();
  });
  nav.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && nav.classList.contains("open")) { setMenuOpen(false); more.focus(); }
  });
  document.addEventListener("click", (e) => { if (!nav.contains(e.target)) setMenuOpen(false); });
  // The skip link moves focus into the screen without touching the address (which names the screen).
  document.querySelector(".skip-link")?.addEventListener("click", (e) => {
    e.preventDefault();
    const sec = document.getElementById(`screen-${shell.current}`);
    const target = sec?.querySelector("[data-autofocus]") || document.getElementById("main");
    target.focus();
  });
  const top = document.querySelector(".topbar");
  const measure = () => document.documentElement.style.setProperty("--top-h", `${Math.ceil(top.getBoundingClientRect().height)}px`);
  new ResizeObserver(measure).observe(top);
  measure();
}

// ---- error reports -----------------------------------------------------------

// Display errors go to the vendor so they can be fixed, but a fault that repeats in a
// loop must not flood the engine: one report a minute, five per page load, no repeats.
const reported = new Set();
let reportsSent = 0;
let lastReportAt = -Infinity;
export function reportError(message, stack = "") {
  const text = String(message || "").slice(0, 500);
  const now = performance.now();
  if (!text || reported.has(text) || reportsSent >= 5 || now - lastReportAt < 60000) return false;
  reported.add(text);
  reportsSent++;
  lastReportAt = now;
  api("POST", "/api/velkan/error-report", {
    section: shell.current || "workspace", error_message: text, error_stack: String(stack || "").slice(0, 4000),
    url: location.pathname + location.hash, user_agent: navigator.userAgent,
  });
  return true;
}
window.addEventListener("error", (e) => reportError(e.message, e.error?.stack));
window.addEventListener("unhandledrejection", (e) => reportError(String(e.reason?.message || e.reason), e.reason?.stack));

// ---- confirmation and files ----------------------------------------------------

// A modal question with the consequences spelled out; resolves true only on the named action.
export function confirmBox(title, text, okLabel) {
  const dlg = document.createElement("dialog");
  dlg.className = "confirm";
  dlg.innerHTML = `<form method="dialog"><h3>${esc(title)}</h3><p>${esc(text)}</p>` +
    `<div class="actions"><button value="ok" class="btn danger">${esc(okLabel)}</button>` +
    `<button value="cancel" class="btn ghost" autofocus>Cancel</button></div></form>`;
  document.body.append(dlg);
  return new Promise((resolve) => {
    dlg.addEventListener("close", () => { resolve(dlg.returnValue === "ok"); dlg.remove(); });
    dlg.showModal();
  });
}

// Asks why a record is corrected and sends it with `send(reason, confirmed)`, which
// resolves to an api() answer. A refusal is shown in the box, which stays open with
// the reason kept. When `needsConfirm(answer)` (which may be async) says the refusal
// only asks for a confirmation, the button becomes `confirmLabel` and the next press sends
// confirmed = true. Resolves to the accepted answer, or null when cancelled.
export function askReason({ title, text, okLabel, send, confirmLabel = "", needsConfirm = () => false }) {
  const dlg = document.createElement("dialog");
  dlg.className = "confirm";
  dlg.innerHTML = `<form method="dialog" novalidate><h3>${esc(title)}</h3><p>${esc(text)}</p>` +
    `<div class="field"><label for="reason-text">Reason (kept with the record)</label>` +
    `<textarea id="reason-text" rows="2" maxlength="500" autocomplete="off"></textarea></div>` +
    `<p class="form-msg form-error" role="alert" hidden></p>` +
    `<div class="actions"><button value="ok" class="btn danger">${esc(okLabel)}</button>` +
    `<button value="cancel" class="btn ghost">Cancel</button></div></form>`;
  document.body.append(dlg);
  const form = dlg.querySelector("form");
  const ok = form.querySelector('button[value="ok"]');
  const msg = form.querySelector(".form-msg");
  let confirmed = false, accepted = null;
  form.addEventListener("submit", async (e) => {
    if (e.submitter?.value !== "ok") return;
    e.preventDefault();
    ok.disabled = true;
    const r = await send(form.querySelector("textarea").value, confirmed);
    ok.disabled = false;
    if (r.ok) { accepted = r; dlg.close("ok"); return; }
    msg.hidden = false;
    msg.textContent = r.error;
    if (confirmLabel && !confirmed && (await needsConfirm(r))) {
      confirmed = true;
      ok.textContent = confirmLabel;
    }
  });
  return new Promise((resolve) => {
    dlg.addEventListener("close", () => { resolve(accepted); dlg.remove(); });
    dlg.showModal();
    form.querySelector("textarea").focus();
  });
}

// Saves bytes handed over as Base64 under the given name.
export function saveBase64(fileName, base64, type = "application/octet-stream") {
  const bin = atob(base64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  saveBlob(fileName, new Blob([bytes], { type }));
}

// Hands a file the page holds to the browser's downloads under the given name.
export function saveBlob(fileName, blob) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 30000);
}

export function fileToBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ""));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

export function bytesText(n) {
  n = Number(n) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

// The suite information document (integrations in display form, update state, logs).
export async function loadInfo() {
  const r = await api("GET", "/api/velkan/info");
  if (r.ok) shell.info = r.data;
  return r;
}

// ---- QR code ---------------------------------------------------------------------

// A small QR encoder for the phone address: byte mode, error correction level M,
// versions 1 to 6 (up to 106 bytes), the mask with the lowest penalty.
// Returns the module matrix (true = dark), or null when the text is too long.
const QR_M = [null, [16, 10, 1], [28, 16, 1], [44, 26, 1], [32, 18, 2], [43, 24, 2], [27, 16, 4]]; // data/ec per block, blocks

function gfMul(x, y) {
  let z = 0;
  for (let i = 7; i >= 0; i--) {
    z = (z << 1) ^ ((z >>> 7) * 0x11d);
    z ^= ((y >>> i) & 1) * x;
  }
  return z;
}

function rsEcc(data, degree) {
  const div = new Array(degree).fill(0);
  div[degree - 1] = 1;
  let root = 1;
  for (let i = 0; i < degree; i++) {
    for (let j = 0; j < degree; j++) {
      div[j] = gfMul(div[j], root);
      if (j + 1 < degree) div[j] ^= div[j + 1];
    }
    root = gfMul(root, 2);
  }
  const rem = new Array(degree).fill(0);
  for (const b of data) {
    const factor = b ^ rem.shift();
    rem.push(0);
    div.forEach((c, i) => (rem[i] ^= gfMul(c, factor)));
  }
  return rem;
}

export function qrMatrix(text) {
  const bytes = [...new TextEncoder().encode(text)];
  const ver = QR_M.findIndex((v) => v && 12 + 8 * bytes.length <= v[0] * v[2] * 8);
  if (ver < 0) return null;
  const [perBlock, ecLen, blocks] = QR_M[ver];
  const capacity = perBlock * blocks;
  // Mode 0100 (bytes), an 8-bit count, the bytes, a terminator, then pad codewords.
  const bits = [];
  const put = (v, n) => { for (let i = n - 1; i >= 0; i--) bits.push((v >>> i) & 1); };
  put(4, 4); put(bytes.length, 8); bytes.forEach((b) => put(b, 8));
  put(0, Math.min(4, capacity * 8 - bits.length));
  while (bits.length % 8) bits.push(0);
  const data = [];
  for (let i = 0; i < bits.length; i += 8) data.push(bits.slice(i, i + 8).reduce((a, b) => (a << 1) | b, 0));
  for (let pad = 0xec; data.length < capacity; pad ^= 0xec ^ 0x11) data.push(pad);
  const dataBlocks = [];
  for (let b = 0; b < blocks; b++) dataBlocks.push(data.slice(b * perBlock, (b + 1) * perBlock));
  const eccBlocks = dataBlocks.map((d) => rsEcc(d, ecLen));
  const stream = [];
  for (let i = 0; i < perBlock; i++) dataBlocks.forEach((d) => stream.push(d[i]));
  for (let i = 0; i < ecLen; i++) eccBlocks.forEach((e) => stream.push(e[i]));

  const size = ver * 4 + 17;
  const dark = Array.from({ length: size }, () => new Array(size).fill(false));
  const fixed = Array.from({ length: size }, () => new Array(size).fill(false));
  const set = (x, y, on) => { dark[y][x] = on; fixed[y][x] = true; };
  for (let i = 0; i < size; i++) { set(6, i, i % 2 === 0); set(i, 6, i % 2 === 0); }
  const finder = (cx, cy) => {
    for (let dy = -4; dy <= 4; dy++) for (let dx = -4; dx <= 4; dx++) {
      const x = cx + dx, y = cy + dy, d = Math.max(Math.abs(dx), Math.abs(dy));
      if (x >= 0 && y >= 0 && x < size && y < size) set(x, y, d !== 2 && d !== 4);
    }
  };
  finder(3, 3); finder(size - 4, 3); finder(3, size - 4);
  if (ver > 1) {
    const far = size - 7;
    // Versions up to 6 have one alignment pattern; the others would sit on the finders.
    for (let dy = -2; dy <= 2; dy++) for (let dx = -2; dx <= 2; dx++) set(far + dx, far + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
  }
  const format = (mask) => {
    const v = mask; // level M has the format bits 00
    let rem = v;
    for (let i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
    const f = ((v << 10) | rem) ^ 0x5412;
    const bit = (i) => ((f >>> i) & 1) === 1;
    for (let i = 0; i <= 5; i++) set(8, i, bit(i));
    set(8, 7, bit(6)); set(8, 8, bit(7)); set(7, 8, bit(8));
    for (let i = 9; i < 15; i++) set(14 - i, 8, bit(i));
    for (let i = 0; i < 8; i++) set(size - 1 - i, 8, bit(i));
    for (let i = 8; i < 15; i++) set(8, size - 15 + i, bit(i));
    set(8, size - 8, true);
  };
  format(0); // reserves the format areas before the data goes in
  let i = 0;
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    for (let vert = 0; vert < size; vert++) for (let j = 0; j < 2; j++) {
      const x = right - j;
      const y = ((right + 1) & 2) === 0 ? size - 1 - vert : vert;
      if (!fixed[y][x] && i < stream.length * 8) { dark[y][x] = ((stream[i >>> 3] >>> (7 - (i & 7))) & 1) === 1; i++; }
    }
  }
  const masks = [(x, y) => (x + y) % 2 === 0, (x, y) => y % 2 === 0, (x) => x % 3 === 0, (x, y) => (x + y) % 3 === 0,
    (x, y) => (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0, (x, y) => ((x * y) % 2) + ((x * y) % 3) === 0,
    (x, y) => (((x * y) % 2) + ((x * y) % 3)) % 2 === 0, (x, y) => (((x + y) % 2) + ((x * y) % 3)) % 2 === 0];
  const applyMask = (m) => {
    for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) if (!fixed[y][x] && masks[m](x, y)) dark[y][x] = !dark[y][x];
  };
  // Penalty: long runs, 2×2 blocks and the dark/light balance.
  const penalty = () => {
    let p = 0, count = 0;
    for (let a = 0; a < size; a++) {
      let rowRun = 1, colRun = 1;
      for (let b = 1; b < size; b++) {
        if (dark[a][b] === dark[a][b - 1]) { rowRun++; if (rowRun === 5) p += 3; else if (rowRun > 5) p++; } else rowRun = 1;
        if (dark[b][a] === dark[b - 1][a]) { colRun++; if (colRun === 5) p += 3; else if (colRun > 5) p++; } else colRun = 1;
      }
    }
    for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
      if (dark[y][x]) count++;
      if (x && y && dark[y][x] === dark[y - 1][x] && dark[y][x] === dark[y][x - 1] && dark[y][x] === dark[y - 1][x - 1]) p += 3;
    }
    return p + Math.floor(Math.abs(count * 20 - size * size * 10) / (size * size)) * 10;
  };
  let best = 0, bestScore = Infinity;
  for (let m = 0; m < 8; m++) {
    applyMask(m); format(m);
    const score = penalty();
    if (score < bestScore) { bestScore = score; best = m; }
    applyMask(m);
  }
  applyMask(best); format(best);
  return dark;
}

// Draws the code on a canvas with the quiet zone of four modules.
export function drawQr(canvas, text, scale = 6) {
  const m = qrMatrix(text);
  if (!m) return false;
  const n = m.length + 8;
  canvas.width = canvas.height = n * scale;
  const g = canvas.getContext("2d");
  g.fillStyle = "#fff";
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.fillStyle = "#000";
  m.forEach((row, y) => row.forEach((on, x) => on && g.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale)));
  return true;
}
