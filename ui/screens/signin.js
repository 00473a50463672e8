// Staff sign-in, the PIN pad, sign-out, the idle lock and the account chip.
import { api, counted, hooks, access, setAccess, staffToken, setStaffToken, formMessage, reload, esc } from "/velkan-shell.js";

const box = document.getElementById("signin");
const form = document.getElementById("signin-form");
const pin = form.elements.namedItem("pin");
const who = form.elements.namedItem("userId");
let required = false;
let lastActivity = Date.now();

async function loadConfig() {
  const r = await api("GET", "/api/velkan/rbac/config");
  if (!r.ok) return null;
  // A token from before an engine restart names no session any more.
  if (r.data.enabled && staffToken() && !r.data.currentUser) setStaffToken("");
  setAccess(r.data);
  return r.data;
}

function paintChip() {
  const cfg = access.config;
  const chip = document.getElementById("staff-chip");
  chip.hidden = !cfg?.enabled;
  if (chip.hidden) return;
  const u = access.user;
  document.getElementById("staff-name").textContent = u ? u.name || u.username : "Not signed in";
  document.getElementById("staff-signin").hidden = !!u;
  document.getElementById("staff-lock").hidden = !u;
  document.getElementById("staff-out").hidden = !u;
}

function openSignIn(note, { locked = false, userId = "" } = {}) {
  const cfg = access.config;
  const users = (cfg?.users || []).filter((u) => u.active !== false);
  const keep = userId || who.value;
  who.innerHTML = users.map((u) => `<option value="${esc(u.id)}">${esc(u.name || u.username)}${u.username ? ` (${esc(u.username)})` : ""}</option>`).join("");
  if (users.some((u) => u.id === keep)) who.value = keep;
  required = locked || !!cfg?.requireLoginOnStart;
  document.getElementById("signin-title").lastChild.textContent = locked ? "Screen locked" : "Staff sign-in";
  document.getElementById("signin-note").textContent = note || "Choose your name and type your PIN.";
  document.getElementById("signin-skip").hidden = required;
  document.body.classList.toggle("locked", required);
  formMessage(form, "");
  pin.value = "";
  box.hidden = false;
  pin.focus();
}

function closeSignIn() {
  box.hidden = true;
  document.body.classList.remove("locked");
}

async function endSession(note, locked) {
  const tok = staffToken();
  const userId = access.user?.id || "";
  setStaffToken("");
  await api("POST", "/api/velkan/rbac/logout", { token: tok });
  const cfg = await loadConfig();
  paintChip();
  if (cfg?.enabled) openSignIn(note, { locked, userId: locked ? userId : "" });
}

hooks.accessChanged = paintChip;
// The engine no longer knows this tab's session (signed out elsewhere, suspended, restarted).
hooks.signInNeeded = async (error) => {
  if (!box.hidden) return;
  if (staffToken()) { setStaffToken(""); await loadConfig(); paintChip(); }
  if (box.hidden) openSignIn(error);
};
hooks.startAccess = async () => {
  const cfg = await loadConfig();
  paintChip();
  if (cfg?.enabled && !cfg.currentUser && cfg.requireLoginOnStart) openSignIn("Sign in with your staff PIN to open the office.");
};

form.addEventListener("click", (e) => {
  const b = e.target.closest("button[data-digit], button[data-pad]");
  if (!b) return;
  if (b.dataset.digit) pin.value = (pin.value + b.dataset.digit).slice(0, 12);
  else if (b.dataset.pad === "clear") pin.value = "";
  else pin.value = pin.value.slice(0, -1);
  pin.focus();
});
form.addEventListener("submit", async (e) => {
  e.preventDefault();
  const button = form.querySelector("button[type=submit]");
  button.disabled = true;
  const r = await api("POST", "/api/velkan/rbac/login", { userId: who.value, pin: pin.value });
  button.disabled = false;
  pin.value = "";
  if (!r.ok) {
    formMessage(form, r.error);
    pin.focus();
    return;
  }
  setStaffToken(r.data.token);
  setAccess(r.data.config);
  lastActivity = Date.now();
  closeSignIn();
  await reload();
});
document.getElementById("signin-skip").addEventListener("click", closeSignIn);
box.addEventListener("keydown", (e) => { if (e.key === "Escape" && !required) closeSignIn(); });
document.getElementById("staff-signin").addEventListener("click", () => openSignIn(""));
document.getElementById("staff-out").addEventListener("click", () => endSession("Signed out. The next person can sign in.", false));
document.getElementById("staff-lock").addEventListener("click", () => endSession("Locked. Type your PIN to continue.", true));

// Idle lock: any touch or key counts as use; checked every few seconds.
for (const type of ["pointerdown", "keydown", "input", "wheel"])
  document.addEventListener(type, () => (lastActivity = Date.now()), { passive: true, capture: true });
setInterval(() => {
  const minutes = Number(access.config?.autoLockMinutes) || 0;
  if (!access.config?.enabled || !access.user || minutes <= 0 || !box.hidden) return;
  if (Date.now() - lastActivity >= minutes * 60000)
    endSession(`Locked after ${counted(minutes, "minute")} without use. Type your PIN to continue.`, true);
}, 3000);
