// Team sync: the room code and pass key, sync now, the phone address with its QR code, and the
// phone actions the engine refused, kept until they are retried or discarded.
import { registerScreen, api, esc, submit, formMessage, loadInfo, shell, drawQr, toast, confirmBox } from "/velkan-shell.js";

const sec = document.getElementById("screen-sync");
let form;

async function paintRejects() {
  const list = sec.querySelector("#sync-rejects");
  const r = await api("GET", "/api/velkan/sync/rejects");
  if (!r.ok) {
    list.innerHTML = `<li class="empty">${esc(r.error)}</li>`;
    return;
  }
  list.innerHTML = (r.data.rejects || []).map((x) =>
    `<li data-id="${esc(x.id)}"><span class="main"><b class="mono">${esc(x.method || "")} ${esc(x.path || "")}</b><br>` +
    `<span class="muted">${esc(x.error)}</span><br>` +
    `<span class="muted">${x.source === "lan" ? "From a phone on this network" : "From the cloud queue"} · ${esc(x.receivedAt)}${x.attempts > 1 ? ` · tried ${esc(x.attempts)} times` : ""}</span></span>` +
    `<span class="side"><button type="button" class="btn ghost" data-retry><i class="fa fa-rotate-right" aria-hidden="true"></i>Retry</button>` +
    `<button type="button" class="btn ghost danger" data-discard><i class="fa fa-trash" aria-hidden="true"></i>Discard</button></span></li>`).join("") ||
    `<li class="empty">No refused phone actions.</li>`;
}

function paint() {
  const info = shell.info;
  if (!info) return;
  const d = info.integrations || {};
  if (!form.dataset.dirty) {
    form.elements.namedItem("syncRoomCode").value = d.syncRoomCode || "";
    form.elements.namedItem("cloudSyncEnabled").checked = !!d.cloudSyncEnabled;
  }
  form.elements.namedItem("syncPasskey").value = "";
  sec.querySelector("#sync-key-state").innerHTML = d.syncPasskeyConfigured ? `<span class="badge ok">Saved</span>` : `<span class="badge warn">Not set</span>`;
  sec.querySelector("#sync-last").textContent = d.lastCloudSyncAt ? `Last sync: ${d.lastCloudSyncAt}` : "Not synced yet.";
  const url = info.lanPhoneURL || "";
  sec.querySelector("#sync-url").textContent = url;
  sec.querySelector("#sync-url").href = url;
  const canvas = sec.querySelector("#sync-qr");
  canvas.hidden = !drawQr(canvas, url);
}

registerScreen("sync", {
  mount() {
    sec.innerHTML = `
      <h2>Team sync</h2>
      <div class="grid two">
        <div class="card">
          <h3>Cloud sync between offices</h3>
          <form id="sync-form" novalidate>
            <div class="fields cols">
              <div class="field"><label for="sync-room">Team sync code</label><input id="sync-room" name="syncRoomCode" autocomplete="off" class="mono"></div>
              <div class="field"><label for="sync-key">Team sync password</label><input id="sync-key" name="syncPasskey" type="password" autocomplete="new-password" aria-describedby="sync-key-state">
                <span class="help" id="sync-key-state"></span></div>
              <label class="check field full"><input type="checkbox" name="cloudSyncEnabled" id="sync-auto"> Sync automatically in the background</label>
            </div>
            <p class="muted" id="sync-last"></p>
            <div class="actions"><button type="submit" class="btn ghost"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save sync settings</button>
              <button type="button" class="btn" id="sync-now"><i class="fa fa-rotate" aria-hidden="true"></i>Sync now</button></div>
          </form>
        </div>
        <div class="card qr-card">
          <h3>Open on a phone in this office</h3>
          <p class="muted">Phones on the same Wi-Fi open the office at this address. Scan the code with the phone camera.</p>
          <p><a id="sync-url" class="mono" target="_blank" rel="noopener"></a></p>
          <canvas id="sync-qr" class="qr" role="img" aria-label="QR code of the phone address"></canvas>
        </div>
      </div>
      <div class="card">
        <h3>Refused phone actions</h3>
        <p class="muted">Work from the team's phones that this office could not apply. Fix the cause (register the vehicle, sign in with the right account) and retry, or discard what is wrong.</p>
        <ul class="rows" id="sync-rejects"></ul>
      </div>`;
    sec.querySelector("#sync-rejects").addEventListener("click", async (e) => {
      const button = e.target.closest("button");
      const row = button?.closest("li[data-id]");
      if (!row) return;
      const id = row.dataset.id;
      if (button.hasAttribute("data-discard")) {
        if (!(await confirmBox("Discard this phone action?", "The action is removed from this list for good and will not be applied.", "Discard"))) return;
        const r = await api("POST", "/api/velkan/sync/rejects/discard", { id });
        toast(r.ok ? r.data.message : r.error, !r.ok);
      } else {
        button.disabled = true;
        const r = await api("POST", "/api/velkan/sync/rejects/retry", { id });
        toast(r.ok ? r.data.message : r.error, !r.ok);
      }
      await paintRejects();
    });
    form = sec.querySelector("#sync-form");
    form.addEventListener("input", () => (form.dataset.dirty = "1"));
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const body = { syncRoomCode: form.elements.namedItem("syncRoomCode").value.trim(), cloudSyncEnabled: form.elements.namedItem("cloudSyncEnabled").checked };
      const key = form.elements.namedItem("syncPasskey").value.trim();
      if (key) body.syncPasskey = key;
      const r = await submit(form, "POST", "/api/velkan/integrations", body);
      if (!r.ok) return;
      delete form.dataset.dirty;
      if ((await loadInfo()).ok) paint();
      formMessage(form, "Sync settings saved.", true);
    });
    sec.querySelector("#sync-now").addEventListener("click", async () => {
      formMessage(form, "Syncing…", true);
      const r = await submit(form, "POST", "/api/velkan/sync/cloud-now", {
        syncRoomCode: form.elements.namedItem("syncRoomCode").value.trim(), syncPasskey: form.elements.namedItem("syncPasskey").value.trim() });
      if (!r.ok) return;
      formMessage(form, r.data.message || "Synced.", true);
      if ((await loadInfo()).ok) paint();
      await paintRejects();
    });
  },
  async open() {
    if ((await loadInfo()).ok) paint();
    await paintRejects();
  },
});
