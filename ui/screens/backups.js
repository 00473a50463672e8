// Backups: settings, back up now, the saved copies, and the three ways to restore.
import { registerScreen, api, esc, counted, submit, formMessage, readForm, reload, confirmBox, saveBase64, bytesText, hooks } from "/velkan-shell.js";

const sec = document.getElementById("screen-backups");
let cfgForm, runForm, restoreForm, cloudForm, status = null, cloudList = [];
const replaced = "the fleet records (vehicles, remittances, payouts, parcels and service logs), staff accounts, integration settings, business profile and customers on this computer";
const replacedByCopy = "the fleet records (vehicles, remittances, payouts, parcels and service logs) on this computer";

// Headers carry only Latin-1, so an uploaded backup's password goes as UTF-8 in Base64.
function passwordHeader(password) {
  const bytes = new TextEncoder().encode(password || "");
  return { "X-Backup-Password-Base64": btoa(String.fromCharCode(...bytes)) };
}

function countsText(c = {}) {
  const part = (v, one, many) => (typeof v !== "number" || v < 0 ? `no ${many}` : counted(v, one, many));
  return `${part(c.remittances, "remittance", "remittances")}, ${part(c.payouts, "payout", "payouts")} and ${part(c.vehicles, "vehicle", "vehicles")}`;
}

// What a restore will change, from the engine's preview: shown before anything is replaced.
function changeText(p) {
  const when = p.backupCreatedAt ? `taken ${p.backupCreatedAt}` : "kept before an earlier restore";
  return `This backup (${when}) holds ${countsText(p.backup)}. Today this computer holds ${countsText(p.current)}.`;
}

function paint() {
  if (!status) return;
  const c = status.config;
  if (!cfgForm.dataset.dirty) {
    const el = (n) => cfgForm.elements.namedItem(n);
    el("enabled").checked = !!c.enabled;
    el("interval").value = ["hourly", "6hours", "daily", "weekly"].includes(c.interval) ? c.interval : "daily";
    el("localFolder").value = c.localFolder || "";
    el("networkFolder").value = c.networkFolder || "";
    el("remoteCloudEnabled").checked = !!c.remoteCloudEnabled;
    el("cloudEmail").value = c.cloudEmail || "";
    el("keepCount").value = c.keepCount || 30;
    el("notificationsEnabled").checked = c.notificationsEnabled !== false;
    el("passphrase").value = "";
  }
  sec.querySelector("#bk-pass-state").innerHTML = c.passphraseUnreadable
    ? `<span class="badge bad long">${esc(c.passphraseProblem)}</span>`
    : c.passphraseConfigured ? `<span class="badge ok">Password set</span>` : `<span class="badge warn">No password set yet</span>`;
  const st = { ok: "ok", warning: "warn", error: "bad" }[c.lastBackupStatus];
  sec.querySelector("#bk-last").innerHTML = c.lastBackupAt
    ? `<span class="badge ${st || "warn"}">${esc(c.lastBackupStatus)}</span> ${esc(c.lastBackupAt)}<br><span class="muted">${esc(c.lastBackupMessage)}</span>`
    : `<span class="muted">No backup made yet.</span>`;
  sec.querySelector("#bk-next").textContent = c.enabled && c.nextBackupAt ? `Next automatic backup: ${c.nextBackupAt}` : "Automatic backups are off.";
  sec.querySelector("#bk-drives").innerHTML = (status.detectedDrives || []).map((d) =>
    `<button type="button" class="btn small ghost" data-drive="${esc(d.path)}">Use ${esc(d.name)}</button>`).join("") ||
    `<span class="muted">No Google Drive, OneDrive, Dropbox or similar folder found on this computer.</span>`;
  const rows = status.backups || [];
  sec.querySelector("#bk-list").innerHTML = rows.map((b, i) =>
    `<li><span class="main"><span class="mono">${esc(b.fileName)}</span>${b.matchesApp ? "" : ` <span class="badge warn">other app</span>`}<br>` +
    `<span class="muted">${esc(b.location)} · ${esc(b.modifiedAt)} · ${bytesText(b.sizeBytes)}</span></span>` +
    `<span class="side"><button type="button" class="btn small ghost" data-needs="canExport" data-download="${i}" aria-label="Download ${esc(b.fileName)}"><i class="fa fa-download" aria-hidden="true"></i>Download</button> ` +
    `<button type="button" class="btn small" data-needs="canManageSettings" data-restore="${i}" aria-label="Restore ${esc(b.fileName)}">Restore</button></span></li>`).join("") ||
    `<li class="empty">No backups saved yet: press Back up now.</li>`;
  sec.querySelector("#bk-copies").innerHTML = (status.preRestoreCopies || []).map((b, i) =>
    `<li><span class="main"><span class="mono">${esc(b.fileName)}</span><br>` +
    `<span class="muted">Taken ${esc(b.takenAt)} · ${bytesText(b.sizeBytes)}</span></span>` +
    `<span class="side"><button type="button" class="btn small" data-needs="canManageSettings" data-copy="${i}" aria-label="Restore ${esc(b.fileName)}">Restore</button></span></li>`).join("") ||
    `<li class="empty">None yet: each restore keeps the records it replaces here.</li>`;
}

async function load() {
  const r = await api("GET", "/api/velkan/backup/status");
  if (r.ok) { status = r.data; paint(); }
  sec.querySelector("#bk-denied").hidden = r.ok;
  if (!r.ok) sec.querySelector("#bk-denied").textContent = r.error;
}

// `upload`: a chosen file, sent as raw bytes to the preview and the restore alike.
async function restore(form, what, body, upload, scope = replaced) {
  const headers = upload ? passwordHeader(body.passphrase) : undefined;
  let change = "";
  if (!body.backupId) {
    formMessage(form, "Opening the backup to compare it with today…", true);
    const p = upload ? await api("POST", "/api/velkan/backup/preview-upload", upload, headers)
      : await api("POST", "/api/velkan/backup/preview", body);
    if (!p.ok) return formMessage(form, p.error);
    formMessage(form, "");
    change = `${changeText(p.data)} `;
  }
  const yes = await confirmBox("Restore this backup?", `${change}Restoring ${what} replaces ${scope} with the copies inside the backup. This computer's backup settings stay as they are. Changes made since that backup will be lost; the records replaced are kept as a pre-restore copy.`, "Restore and replace");
  if (!yes) return;
  const path = body.backupId ? "/api/velkan/backup/cloud/restore" : upload ? "/api/velkan/backup/restore-upload" : "/api/velkan/backup/restore";
  formMessage(form, "Restoring… keep this window open.", true);
  const r = await submit(form, "POST", path, upload || body, headers);
  if (!r.ok) return;
  formMessage(form, `${r.data.message} ${counted(r.data.restoredFiles, "record file")} restored.`, true);
  await reload();
  await hooks.startAccess?.();
  await load();
}

registerScreen("backups", {
  mount() {
    sec.innerHTML = `
      <h2>Backups</h2>
      <p class="next"><i class="fa fa-circle-info" aria-hidden="true"></i><span>Set a backup password once, then press Back up now. Keep a second copy on a synced drive or USB folder.</span></p>
      <p class="form-error" id="bk-denied" role="alert" hidden></p>
      <div class="grid two">
        <div class="stack">
          <div class="card">
            <h3>Back up now</h3>
            <p id="bk-last"></p>
            <form id="bk-run" novalidate>
              <label class="check"><input type="checkbox" name="downloadBase64" id="bk-dl"> Also download a copy to this browser</label>
              <div class="actions"><button type="submit" class="btn" data-needs="canManageSettings"><i class="fa fa-database" aria-hidden="true"></i>Back up now</button></div>
            </form>
          </div>
          <div class="card">
            <h3>Saved backups</h3>
            <ul class="rows" id="bk-list"></ul>
          </div>
          <div class="card">
            <h3>Copies kept before each restore</h3>
            <p class="muted">The records as they were just before each of the last five restores.</p>
            <ul class="rows" id="bk-copies"></ul>
          </div>
          <div class="card">
            <h3>Restore from a file</h3>
            <form id="bk-restore" novalidate>
              <div class="fields">
                <div class="field"><label for="bk-file">Backup file (.vlkbkp)</label><input id="bk-file" name="file" type="file" accept=".vlkbkp"></div>
                <div class="field"><label for="bk-restore-pass">Password of that backup</label><input id="bk-restore-pass" name="passphrase" type="password" autocomplete="off" aria-describedby="bk-restore-help">
                  <span class="help" id="bk-restore-help">Leave blank to use the saved backup password. Also used for restores from the list.</span></div>
              </div>
              <div class="actions"><button type="submit" class="btn ghost" data-needs="canManageSettings"><i class="fa fa-upload" aria-hidden="true"></i>Restore this file</button></div>
            </form>
          </div>
        </div>
        <div class="stack">
          <div class="card">
            <h3>Backup settings</h3>
            <form id="bk-config" novalidate>
              <div class="fields cols">
                <div class="field full"><span class="label">Backup password</span><span id="bk-pass-state"></span></div>
                <div class="field full"><label for="bk-pass">New backup password (at least 4 characters)</label><input id="bk-pass" name="passphrase" type="password" autocomplete="new-password" aria-describedby="bk-pass-help">
                  <span class="help" id="bk-pass-help">Leave blank to keep the current password. Without it no backup can be opened.</span></div>
                <label class="check field full"><input type="checkbox" name="enabled" id="bk-enabled"> Automatic backups</label>
                <div class="field"><label for="bk-interval">How often</label><select id="bk-interval" name="interval"><option value="hourly">Every hour</option><option value="6hours">Every 6 hours</option><option value="daily">Every day</option><option value="weekly">Every week</option></select></div>
                <div class="field"><label for="bk-keep">Copies to keep in each folder</label><input id="bk-keep" name="keepCount" data-kind="int" type="number" min="3" max="365" step="1" inputmode="numeric"></div>
                <div class="field full"><label for="bk-local">Folder on this computer</label><input id="bk-local" name="localFolder" autocomplete="off">
                  <div class="actions"><button type="button" class="btn small ghost" data-pick="localFolder">Choose folder…</button></div></div>
                <div class="field full"><label for="bk-network">Second copy folder (synced drive, USB or network share)</label><input id="bk-network" name="networkFolder" autocomplete="off">
                  <div class="actions"><button type="button" class="btn small ghost" data-pick="networkFolder">Choose folder…</button><span id="bk-drives"></span></div></div>
                <label class="check field full"><input type="checkbox" name="remoteCloudEnabled" id="bk-cloud-on"> Also send every backup to the cloud vault</label>
                <div class="field full"><label for="bk-email">Cloud vault e-mail</label><input id="bk-email" name="cloudEmail" type="email" autocomplete="email"></div>
                <label class="check field full"><input type="checkbox" name="notificationsEnabled" id="bk-notify"> Desktop notifications</label>
              </div>
              <p class="muted" id="bk-next"></p>
              <div class="actions"><button type="submit" class="btn" data-needs="canManageSettings"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save backup settings</button></div>
            </form>
          </div>
          <div class="card">
            <h3>Cloud vault</h3>
            <form id="bk-cloud" novalidate>
              <p class="muted">Lists the backups kept in the cloud vault for the e-mail and password above.</p>
              <div class="actions"><button type="submit" class="btn ghost"><i class="fa fa-cloud-arrow-down" aria-hidden="true"></i>Show cloud backups</button></div>
              <ul class="rows" id="bk-cloud-list"></ul>
            </form>
          </div>
        </div>
      </div>`;
    cfgForm = sec.querySelector("#bk-config");
    runForm = sec.querySelector("#bk-run");
    restoreForm = sec.querySelector("#bk-restore");
    cloudForm = sec.querySelector("#bk-cloud");
    cfgForm.addEventListener("input", () => (cfgForm.dataset.dirty = "1"));
    cfgForm.addEventListener("click", async (e) => {
      const drive = e.target.closest("button[data-drive]")?.dataset.drive;
      if (drive) { cfgForm.elements.namedItem("networkFolder").value = drive; cfgForm.dataset.dirty = "1"; return; }
      const field = e.target.closest("button[data-pick]")?.dataset.pick;
      if (!field) return;
      const input = cfgForm.elements.namedItem(field);
      formMessage(cfgForm, "A folder chooser opens on the computer running Tarovelo…", true);
      const r = await api("POST", "/api/velkan/backup/pick-folder", { initialPath: input.value });
      if (r.ok && r.data.path) { input.value = r.data.path; cfgForm.dataset.dirty = "1"; formMessage(cfgForm, "Folder chosen: press Save backup settings to keep it.", true); }
      else formMessage(cfgForm, r.data?.cancelled ? "No folder chosen (the chooser was closed or cannot open on this computer)." : r.error);
    });
    cfgForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const body = readForm(cfgForm);
      if (!String(body.passphrase || "").trim()) delete body.passphrase;
      const r = await submit(cfgForm, "POST", "/api/velkan/backup/config", body);
      if (!r.ok) return;
      delete cfgForm.dataset.dirty;
      status = r.data;
      paint();
      formMessage(cfgForm, "Backup settings saved.", true);
    });
    runForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const wantCopy = runForm.elements.namedItem("downloadBase64").checked;
      formMessage(runForm, "Backing up… packing and sealing your records.", true);
      const r = await submit(runForm, "POST", "/api/velkan/backup/run-now", { downloadBase64: wantCopy });
      if (!r.ok) return;
      if (wantCopy && r.data.dataBase64) saveBase64(r.data.fileName, r.data.dataBase64);
      formMessage(runForm, r.data.message, r.data.status === "ok");
      await load();
    });
    sec.querySelector("#bk-list").addEventListener("click", async (e) => {
      const dl = e.target.closest("button[data-download]");
      const rs = e.target.closest("button[data-restore]");
      const b = status?.backups?.[Number((dl || rs)?.dataset.download ?? (dl || rs)?.dataset.restore)];
      if (!b) return;
      if (dl) {
        const source = b.location.includes("Drive") ? "network" : "local";
        const r = await api("GET", `/api/velkan/backup/download?file=${encodeURIComponent(b.fileName)}&source=${source}`);
        if (r.ok) saveBase64(r.data.fileName, r.data.dataBase64); else formMessage(restoreForm, r.error);
        return;
      }
      await restore(restoreForm, `${b.fileName} (saved ${b.modifiedAt})`,
        { filePath: b.fullPath, passphrase: restoreForm.elements.namedItem("passphrase").value });
    });
    restoreForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const file = restoreForm.elements.namedItem("file").files[0];
      if (!file) return formMessage(restoreForm, "Choose a backup file first.");
      await restore(restoreForm, `the uploaded file ${file.name}`, { passphrase: restoreForm.elements.namedItem("passphrase").value }, file);
    });
    sec.querySelector("#bk-copies").addEventListener("click", async (e) => {
      const b = status?.preRestoreCopies?.[Number(e.target.closest("button[data-copy]")?.dataset.copy)];
      if (!b) return;
      await restore(restoreForm, `the copy taken ${b.takenAt}`, { preRestoreCopy: b.fileName }, undefined, replacedByCopy);
    });
    cloudForm.addEventListener("submit", async (e) => {
      e.preventDefault();
      const r = await submit(cloudForm, "POST", "/api/velkan/backup/cloud/status", {});
      if (!r.ok) return;
      // The vault's list is its own; take the first array it sends.
      cloudList = [r.data.backups, r.data.items, r.data.files, r.data.data].find(Array.isArray) || [];
      sec.querySelector("#bk-cloud-list").innerHTML = cloudList.map((b, i) =>
        `<li><span class="main"><span class="mono">${esc(b.filename || b.file_name || b.name || b.id)}</span><br><span class="muted">${esc(b.created_at || b.createdAt || "")} ${esc(b.device_name || "")}</span></span>` +
        `<span class="side"><button type="button" class="btn small" data-needs="canManageSettings" data-cloud="${i}">Restore</button></span></li>`).join("") || `<li class="empty">The vault holds no backups for this e-mail.</li>`;
    });
    sec.querySelector("#bk-cloud-list").addEventListener("click", async (e) => {
      const b = cloudList[Number(e.target.closest("button[data-cloud]")?.dataset.cloud)];
      if (!b) return;
      await restore(cloudForm, `the cloud copy ${b.filename || b.id}`, { backupId: String(b.id ?? b.backup_id ?? ""), passphrase: restoreForm.elements.namedItem("passphrase").value });
    });
  },
  open: load,
});
