// Updates: the state of the update service, check now, restart when one is ready.
import { registerScreen, api, esc, formMessage, loadInfo, shell, confirmBox } from "/velkan-shell.js";

const sec = document.getElementById("screen-updates");
const words = { checking: "Checking…", up_to_date: "Up to date", downloading: "Downloading the update…", ready_to_restart: "Ready: restart to finish",
  offline: "Could not reach the update service (no internet?)", failed: "The last check failed", restarting: "Restarting…" };

function paint() {
  const u = shell.info?.update || {};
  sec.querySelector("#upd-state").innerHTML =
    `<dt>This version</dt><dd>${esc(u.currentVersion || shell.info?.version || "")}</dd>` +
    `<dt>Newest version</dt><dd>${esc(u.latestVersion || "not known yet")}</dd>` +
    `<dt>State</dt><dd>${esc(words[u.status] || u.status || "")}</dd>` +
    (u.message ? `<dt>Why</dt><dd>${esc(u.message)}</dd>` : "");
  sec.querySelector("#upd-notes").textContent = u.releaseNotes || "";
  sec.querySelector("#upd-restart").hidden = !u.readyToRestart;
}

registerScreen("updates", {
  mount() {
    sec.innerHTML = `
      <h2>Updates</h2>
      <div class="card">
        <dl class="preset-labels" id="upd-state"></dl>
        <p class="muted" id="upd-notes"></p>
        <form id="upd-form" novalidate>
          <div class="actions"><button type="submit" class="btn"><i class="fa fa-cloud-arrow-down" aria-hidden="true"></i>Check for updates</button>
            <button type="button" class="btn danger" id="upd-restart" data-needs="canManageSettings" hidden><i class="fa fa-rotate" aria-hidden="true"></i>Restart to update</button></div>
        </form>
      </div>`;
    const form = sec.querySelector("#upd-form");
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const r = await api("POST", "/api/velkan/check-update", {});
      formMessage(form, r.ok ? r.data.message : r.error, r.ok);
      // The check runs in the background: look again a few times.
      for (let i = 0; i < 5 && r.ok; i++) {
        await new Promise((res) => setTimeout(res, 3000));
        if ((await loadInfo()).ok) paint();
        if (!["checking", "downloading"].includes(shell.info.update?.status)) break;
      }
    });
    sec.querySelector("#upd-restart").addEventListener("click", async () => {
      if (!(await confirmBox("Restart to update?", "Tarovelo closes, installs the new version and starts again. Finish any entry you are typing first.", "Restart now"))) return;
      formMessage(form, "Restarting… this page reconnects when Tarovelo is back.", true);
      await api("POST", "/api/velkan/restart-update", {});
      for (let i = 0; i < 60; i++) {
        await new Promise((res) => setTimeout(res, 2000));
        if ((await loadInfo()).ok) return location.reload();
      }
      formMessage(form, "Tarovelo has not come back yet. Start it again from its icon.");
    });
  },
  async open() { if ((await loadInfo()).ok) paint(); },
});
