// The alert centre: every notification the engine logged, newest first.
import { registerScreen, api, esc, submit, formMessage, loadInfo, shell } from "/velkan-shell.js";

const sec = document.getElementById("screen-notifications");
const icons = { backup: "database", restore: "database", error: "triangle-exclamation" };

function paint() {
  const list = shell.info?.notifications || [];
  sec.querySelector("#ntf-list").innerHTML = list.slice(0, 100).map((n) =>
    `<li><span class="main"><i class="fa fa-${icons[n.kind] || "bell"}" aria-hidden="true"></i> <b>${esc(n.title)}</b><br><span class="muted">${esc(n.body)}</span></span><span class="side muted">${esc(n.createdAt)}</span></li>`).join("") ||
    `<li class="empty">No alerts yet.</li>`;
  sec.querySelector("#ntf-state").textContent = shell.info?.integrations?.notificationsEnabled === false
    ? "Desktop notifications are off; alerts are still listed here." : "Alerts also show as desktop notifications on this computer.";
}

registerScreen("notifications", {
  mount() {
    sec.innerHTML = `
      <h2>Alerts</h2>
      <div class="grid two">
        <div class="card"><h3>Alert centre</h3><p class="muted" id="ntf-state"></p><ul class="rows" id="ntf-list"></ul></div>
        <div class="card"><h3>Send a test alert</h3>
          <form id="ntf-form" novalidate>
            <div class="fields">
              <div class="field"><label for="ntf-title">Title</label><input id="ntf-title" name="title" value="Test alert"></div>
              <div class="field"><label for="ntf-body">Text</label><input id="ntf-body" name="body" value="Alerts from the fleet office reach this computer."></div>
            </div>
            <div class="actions"><button type="submit" class="btn"><i class="fa fa-bell" aria-hidden="true"></i>Send test alert</button></div>
          </form></div>
      </div>`;
    const form = sec.querySelector("#ntf-form");
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const r = await submit(form, "POST", "/api/velkan/notify", { title: form.elements.namedItem("title").value, body: form.elements.namedItem("body").value, kind: "info", force: true });
      if (!r.ok) return;
      formMessage(form, r.data.message, true);
      if ((await loadInfo()).ok) paint();
    });
  },
  async open() { if ((await loadInfo()).ok) paint(); },
});
