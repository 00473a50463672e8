// Staff accounts, roles, the access switches and the audit log.
import { registerScreen, api, esc, access, setAccess, staffToken, setStaffToken, formMessage, submit, fleetScreens, suiteScreens, roleOf, expandScreens } from "/velkan-shell.js";

const sec = document.getElementById("screen-staff");
const flags = [["canCreate", "Create"], ["canEdit", "Edit"], ["canDelete", "Delete"], ["canExport", "Export"], ["canPrint", "Print"],
  ["canViewFinancials", "See financials"], ["canManageSettings", "Manage settings"], ["canManageUsers", "Manage staff"]];
// About is open to all and the staff screen follows the "Manage staff" permission.
const tabChoices = suiteScreens.filter((id) => id !== "about" && id !== "staff");
const screenName = (id) => document.querySelector(`.nav a[href="#${id}"]`)?.textContent.trim() || id;
let switches, editor, rolesForm;

const cfg = () => access.config || { users: [], roles: [], auditLog: [] };

// Saves the whole document the way the engine expects: users without their display-only members.
async function save(form, changes, note) {
  const c = cfg();
  const body = {
    token: staffToken(),
    adminPin: switches.elements.namedItem("adminPin").value.trim(),
    enabled: !!c.enabled, requireLoginOnStart: !!c.requireLoginOnStart, autoLockMinutes: Number(c.autoLockMinutes) || 0,
    roles: c.roles, users: c.users.map((u) => { const copy = { ...u }; delete copy.hasPin; return copy; }),
    auditNote: note, ...changes,
  };
  const r = await submit(form, "POST", "/api/velkan/rbac/save", body);
  if (!r.ok) return null;
  // Switching staff access on or changing an administrator's PIN ends every
  // session; the answer carries the saver's new one.
  if (r.data.token && r.data.token !== staffToken()) setStaffToken(r.data.token);
  switches.elements.namedItem("adminPin").value = "";
  setAccess(r.data);
  paint();
  return r;
}

function fillEditor(u) {
  const el = (n) => editor.elements.namedItem(n);
  el("id").value = u?.id || "";
  el("name").value = u?.name || "";
  el("username").value = u?.username || "";
  el("roleId").value = u?.roleId || "cashier";
  el("pin").value = "";
  el("active").checked = u ? u.active !== false : true;
  el("custom").checked = !!u?.useCustomPermissions;
  const role = roleOf(cfg(), { roleId: el("roleId").value });
  const views = u?.useCustomPermissions ? u.allowedViews : role?.allowedViews;
  const tabs = u?.useCustomPermissions ? u.allowedSuiteTabs : role?.allowedSuiteTabs;
  const has = (list, id, all) => { const set = expandScreens(list, all); return !set || set.has(id); };
  for (const id of fleetScreens) editor.querySelector(`[data-view="${id}"]`).checked = has(views, id, fleetScreens);
  for (const id of tabChoices) editor.querySelector(`[data-tab="${id}"]`).checked = has(tabs, id, suiteScreens);
  const acts = (u?.useCustomPermissions && u.actions) || role?.actions || {};
  for (const [f] of flags) editor.querySelector(`[data-flag="${f}"]`).checked = acts[f] === true;
  editor.querySelector("#stf-custom-box").hidden = !el("custom").checked;
  sec.querySelector("#stf-edit-title").textContent = u ? `Edit ${u.name || u.username}` : "Add a staff member";
  formMessage(editor, "");
}

function paint() {
  const c = cfg();
  const el = (n) => switches.elements.namedItem(n);
  el("enabled").checked = !!c.enabled;
  el("requireLoginOnStart").checked = !!c.requireLoginOnStart;
  el("autoLockMinutes").value = Number(c.autoLockMinutes) || 0;
  el("sessionIdleHours").value = Number(c.sessionIdleHours) || 12;
  el("sessionMaxDays").value = Number(c.sessionMaxDays) || 7;
  sec.querySelector("#stf-state").innerHTML = c.enabled
    ? `<span class="badge ok">Staff access is on</span>` : `<span class="badge warn">Staff access is off</span> <span class="muted">Anyone at this computer can do everything.</span>`;
  const roleName = (id) => roleOf(c, { roleId: id })?.name || id || "No role";
  sec.querySelector("#stf-users").innerHTML = c.users.map((u) =>
    `<li><span class="main"><b>${esc(u.name || u.username)}</b> <span class="muted">${esc(u.username)}</span><br><span class="muted">${esc(roleName(u.roleId))}</span></span>` +
    `<span class="side">${u.hasPin ? `<span class="badge ok">PIN set</span>` : `<span class="badge warn">No PIN</span>`} ` +
    `${u.active === false ? `<span class="badge bad">Suspended</span>` : ""} <button type="button" class="btn small ghost" data-edit="${esc(u.id)}" aria-label="Edit ${esc(u.name || u.username)}">Edit</button></span></li>`).join("") ||
    `<li class="empty">No staff accounts.</li>`;
  const roleSel = editor.elements.namedItem("roleId");
  const keep = roleSel.value;
  roleSel.innerHTML = c.roles.map((r) => `<option value="${esc(r.id)}">${esc(r.name || r.id)}</option>`).join("");
  roleSel.value = keep || "cashier";
  if (!roleSel.value) roleSel.selectedIndex = 0;
  rolesForm.querySelector("tbody").innerHTML = c.roles.map((r, i) =>
    `<tr><td class="role-name"><b>${esc(r.name || r.id)}</b><br><span class="muted">${esc(r.description || "")}</span></td>` +
    flags.map(([f, t]) => `<td class="num"><input type="checkbox" data-role="${i}" data-flag="${f}" aria-label="${esc(r.name || r.id)}: ${t}"${r.actions?.[f] ? " checked" : ""}${r.fullAccess ? " disabled" : ""}></td>`).join("") + `</tr>`).join("");
  sec.querySelector("#stf-audit").innerHTML = (c.auditLog || []).slice(0, 100).map((a) =>
    `<li><span class="main"><b>${esc(a.actor)}</b> · ${esc(a.event)}</span><span class="side muted">${esc(a.ts)}</span></li>`).join("") ||
    `<li class="empty">Nothing recorded yet.</li>`;
}

registerScreen("staff", {
  mount() {
    const box = (attr, id) => `<label class="check"><input type="checkbox" ${attr}="${id}"> ${esc(screenName(id))}</label>`;
    sec.innerHTML = `
      <h2>Staff access</h2>
      <p class="next"><i class="fa fa-circle-info" aria-hidden="true"></i><span>Give every staff member an account and a PIN, set your own PIN first, then switch staff access on.</span></p>
      <div class="grid two">
        <div class="stack">
          <div class="card">
            <h3>Access switches</h3>
            <p id="stf-state"></p>
            <form id="stf-switches" novalidate>
              <div class="fields">
                <label class="check"><input type="checkbox" name="enabled" id="stf-enabled"> Staff access is on (every change needs a signed-in account)</label>
                <label class="check"><input type="checkbox" name="requireLoginOnStart" id="stf-require"> Ask for a PIN when the office screen opens</label>
                <div class="field"><label for="stf-lock">Lock the screen after this many idle minutes (0 = never)</label>
                  <input id="stf-lock" name="autoLockMinutes" type="number" min="0" max="720" step="1" inputmode="numeric"></div>
                <div class="field"><label for="stf-idle">End a sign-in after this many hours without use</label>
                  <input id="stf-idle" name="sessionIdleHours" type="number" min="1" max="720" step="1" inputmode="numeric"></div>
                <div class="field"><label for="stf-max">End every sign-in after this many days</label>
                  <input id="stf-max" name="sessionMaxDays" type="number" min="1" max="365" step="1" inputmode="numeric"></div>
                <div class="field"><label for="stf-admin-pin">Administrator PIN</label>
                  <input id="stf-admin-pin" name="adminPin" type="password" inputmode="numeric" autocomplete="off" aria-describedby="stf-admin-help">
                  <span class="help" id="stf-admin-help">Only needed when nobody with the right to manage staff is signed in.</span></div>
              </div>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save switches</button></div>
            </form>
          </div>
          <div class="card">
            <h3>Staff members</h3>
            <ul class="rows" id="stf-users"></ul>
            <div class="actions"><button type="button" class="btn ghost" id="stf-new"><i class="fa fa-user" aria-hidden="true"></i>Add a staff member</button></div>
          </div>
        </div>
        <div class="card">
          <h3 id="stf-edit-title">Add a staff member</h3>
          <form id="stf-editor" novalidate>
            <input type="hidden" name="id">
            <div class="fields cols">
              <div class="field"><label for="stf-name">Full name</label><input id="stf-name" name="name" autocomplete="off"></div>
              <div class="field"><label for="stf-username">Sign-in name</label><input id="stf-username" name="username" autocomplete="off"></div>
              <div class="field"><label for="stf-role">Role</label><select id="stf-role" name="roleId"></select></div>
              <div class="field"><label for="stf-pin">New PIN (4 to 8 digits)</label><input id="stf-pin" name="pin" type="password" inputmode="numeric" autocomplete="new-password" aria-describedby="stf-pin-help">
                <span class="help" id="stf-pin-help">Leave blank to keep the current PIN.</span></div>
              <label class="check field full"><input type="checkbox" name="active" id="stf-active"> Account is active (untick to suspend)</label>
              <label class="check field full"><input type="checkbox" name="custom" id="stf-custom"> Own screens and permissions instead of the role's</label>
            </div>
            <div id="stf-custom-box" hidden>
              <fieldset><legend>Office screens</legend><div class="checks">${fleetScreens.map((id) => box("data-view", id)).join("")}</div></fieldset>
              <fieldset><legend>Office tools</legend><div class="checks">${tabChoices.map((id) => box("data-tab", id)).join("")}</div></fieldset>
              <fieldset><legend>Permissions</legend><div class="checks">${flags.map(([f, t]) => `<label class="check"><input type="checkbox" data-flag="${f}"> ${t}</label>`).join("")}</div></fieldset>
            </div>
            <div class="actions"><button type="submit" class="btn"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save staff member</button></div>
          </form>
        </div>
        <div class="card span-all">
          <h3>Roles</h3>
          <form id="stf-roles" novalidate>
            <div class="table-wrap"><table class="list"><thead><tr><th>Role</th>${flags.map(([, t]) => `<th class="num">${t}</th>`).join("")}</tr></thead><tbody></tbody></table></div>
            <div class="actions"><button type="submit" class="btn ghost"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save roles</button></div>
          </form>
        </div>
        <div class="card span-all">
          <h3>Audit log</h3>
          <div class="actions" style="margin-top:0"><button type="button" class="btn small ghost" id="stf-refresh">Refresh</button></div>
          <ul class="rows" id="stf-audit"></ul>
        </div>
      </div>`;
    switches = sec.querySelector("#stf-switches");
    editor = sec.querySelector("#stf-editor");
    rolesForm = sec.querySelector("#stf-roles");
    sec.querySelector("#stf-custom").addEventListener("change", (e) => (editor.querySelector("#stf-custom-box").hidden = !e.target.checked));
    sec.querySelector("#stf-role").addEventListener("change", () => {
      if (!editor.elements.namedItem("custom").checked) return;
      const role = roleOf(cfg(), { roleId: editor.elements.namedItem("roleId").value });
      for (const [f] of flags) editor.querySelector(`[data-flag="${f}"]`).checked = role?.actions?.[f] === true;
    });
    sec.querySelector("#stf-new").addEventListener("click", () => { fillEditor(null); editor.elements.namedItem("name").focus(); });
    sec.querySelector("#stf-users").addEventListener("click", (e) => {
      const id = e.target.closest("button[data-edit]")?.dataset.edit;
      if (id) { fillEditor(cfg().users.find((u) => u.id === id)); editor.scrollIntoView({ block: "nearest" }); }
    });
    sec.querySelector("#stf-refresh").addEventListener("click", async () => {
      const r = await api("GET", "/api/velkan/rbac/config");
      if (r.ok) { setAccess(r.data); paint(); }
    });
    switches.addEventListener("submit", async (e) => {
      e.preventDefault();
      const el = (n) => switches.elements.namedItem(n);
      const on = el("enabled").checked;
      const r = await save(switches, { enabled: on, requireLoginOnStart: el("requireLoginOnStart").checked,
        autoLockMinutes: Math.max(0, Math.round(Number(el("autoLockMinutes").value) || 0)),
        sessionIdleHours: Math.round(Number(el("sessionIdleHours").value) || 12),
        sessionMaxDays: Math.round(Number(el("sessionMaxDays").value) || 7) },
        on ? "Staff access switches saved (access on)" : "Staff access switches saved (access off)");
      if (r) formMessage(switches, on ? "Saved. Staff access is on: each person signs in with a PIN." : "Saved. Staff access is off.", true);
    });
    editor.addEventListener("submit", async (e) => {
      e.preventDefault();
      const el = (n) => editor.elements.namedItem(n);
      const name = el("name").value.trim();
      const pinText = el("pin").value.trim();
      if (!name) return formMessage(editor, "Type the staff member's name.");
      if (pinText && !/^\d{4,8}$/.test(pinText)) return formMessage(editor, "A PIN is 4 to 8 digits.");
      const id = el("id").value;
      const old = cfg().users.find((u) => u.id === id);
      const user = { ...(old || { createdAt: "" }), name, username: el("username").value.trim() || name.toLowerCase().replace(/[^a-z0-9]+/g, "."),
        roleId: el("roleId").value, active: el("active").checked, useCustomPermissions: el("custom").checked };
      delete user.hasPin;
      if (!old) {
        const d = new Date(), two = (n) => String(n).padStart(2, "0");
        user.createdAt = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
      }
      if (pinText) user.pin = pinText;
      if (user.useCustomPermissions) {
        user.allowedViews = fleetScreens.filter((v) => editor.querySelector(`[data-view="${v}"]`).checked);
        user.allowedSuiteTabs = tabChoices.filter((v) => editor.querySelector(`[data-tab="${v}"]`).checked);
        user.actions = Object.fromEntries(flags.map(([f]) => [f, editor.querySelector(`[data-flag="${f}"]`).checked]));
      }
      const users = cfg().users.map((u) => (u.id === id ? user : u));
      if (!old) users.push(user);
      const r = await save(editor, { users }, old ? `Updated staff member ${name}` : `Added staff member ${name}`);
      if (!r) return;
      fillEditor(null);
      formMessage(editor, `${name} saved${pinText ? " with a new PIN" : ""}.`, true);
    });
    rolesForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const roles = cfg().roles.map((r, i) => ({ ...r, actions: r.fullAccess ? r.actions :
        Object.fromEntries(flags.map(([f]) => [f, rolesForm.querySelector(`[data-role="${i}"][data-flag="${f}"]`).checked])) }));
      const r = await save(rolesForm, { roles }, "Updated role permissions");
      if (r) formMessage(rolesForm, "Roles saved.", true);
    });
    paint();
    fillEditor(null);
  },
  async open() {
    const r = await api("GET", "/api/velkan/rbac/config");
    if (r.ok) setAccess(r.data);
    paint();
  },
});
