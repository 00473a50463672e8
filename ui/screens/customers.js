// Business profile and the customer address book.
import { registerScreen, api, esc, readForm, submit, formMessage, confirmBox, can } from "/velkan-shell.js";

const sec = document.getElementById("screen-customers");
const profileFields = [["tradingName", "Trading name"], ["kraPin", "KRA PIN"], ["phone", "Phone"], ["email", "E-mail"], ["address", "Address"], ["website", "Website"]];
const customerFields = [["name", "Name"], ["phone", "Phone"], ["email", "E-mail", "email"], ["kraPin", "KRA PIN"], ["address", "Address"], ["nfcTag", "NFC card or tag"]];
let profile, editor, customers = [];

function paintList() {
  const q = sec.querySelector("#cus-search").value.trim().toLowerCase();
  const hits = customers.filter((c) => !q || ["name", "phone", "email", "kraPin", "nfcTag", "address"].some((k) => String(c[k] || "").toLowerCase().includes(q)));
  sec.querySelector("#cus-count").textContent = q ? `${hits.length} of ${customers.length} match` : `${customers.length} saved`;
  sec.querySelector("#cus-list").innerHTML = hits.slice(0, 200).map((c) =>
    `<li><span class="main"><b>${esc(c.name)}</b><br><span class="muted">${[c.phone, c.email, c.kraPin].filter(Boolean).map(esc).join(" · ")}</span></span>` +
    `<span class="side"><button type="button" class="btn small ghost" data-edit="${esc(c.id)}" aria-label="Edit ${esc(c.name)}">Edit</button>` +
    (can("canDelete") ? ` <button type="button" class="btn small ghost" data-del="${esc(c.id)}" aria-label="Delete ${esc(c.name)}">Delete</button>` : "") + `</span></li>`).join("") ||
    `<li class="empty">${customers.length ? "No customer matches that search." : "No customers saved yet."}</li>`;
}

function fill(c) {
  editor.elements.namedItem("id").value = c?.id || "";
  for (const [n] of customerFields) editor.elements.namedItem(n).value = c?.[n] || "";
  editor.elements.namedItem("notes").value = c?.notes || "";
  sec.querySelector("#cus-edit-title").textContent = c ? `Edit ${c.name}` : "Add a customer";
  formMessage(editor, "");
}

registerScreen("customers", {
  mount() {
    sec.innerHTML = `
      <h2>Customers and business profile</h2>
      <div class="grid two">
        <div class="stack">
          <div class="card">
            <h3>Customer address book</h3>
            <div class="field"><label for="cus-search">Search by name, phone, e-mail, KRA PIN or card</label><input id="cus-search" type="search" autocomplete="off"></div>
            <p class="muted" id="cus-count"></p>
            <ul class="rows" id="cus-list"></ul>
          </div>
        </div>
        <div class="stack">
          <div class="card">
            <h3 id="cus-edit-title">Add a customer</h3>
            <form id="cus-form" novalidate>
              <input type="hidden" name="id">
              <div class="fields cols">
                ${customerFields.map(([n, t, type]) => `<div class="field"><label for="cus-${n}">${t}</label><input id="cus-${n}" name="${n}" autocomplete="off"${type ? ` type="${type}"` : ""}></div>`).join("")}
                <div class="field full"><label for="cus-notes">Notes</label><textarea id="cus-notes" name="notes"></textarea></div>
              </div>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save customer</button>
                <button type="button" class="btn ghost" id="cus-new">New customer</button></div>
            </form>
          </div>
          <div class="card">
            <h3>Business profile</h3>
            <form id="biz-form" novalidate>
              <div class="fields cols">${profileFields.map(([n, t]) => `<div class="field"><label for="biz-${n}">${t}</label><input id="biz-${n}" name="${n}" autocomplete="off"></div>`).join("")}</div>
              <div class="actions"><button type="submit" class="btn"><i class="fa fa-floppy-disk" aria-hidden="true"></i>Save profile</button></div>
            </form>
          </div>
        </div>
      </div>`;
    profile = sec.querySelector("#biz-form");
    editor = sec.querySelector("#cus-form");
    sec.querySelector("#cus-search").addEventListener("input", paintList);
    sec.querySelector("#cus-new").addEventListener("click", () => fill(null));
    sec.querySelector("#cus-list").addEventListener("click", async (e) => {
      const edit = e.target.closest("button[data-edit]")?.dataset.edit;
      if (edit) { fill(customers.find((c) => c.id === edit)); editor.scrollIntoView({ block: "nearest" }); return; }
      const del = e.target.closest("button[data-del]")?.dataset.del;
      const c = customers.find((x) => x.id === del);
      if (!c || !(await confirmBox("Delete this customer?", `${c.name} is removed from the address book on this computer.`, "Delete"))) return;
      const r = await api("DELETE", `/api/velkan/customers?id=${encodeURIComponent(del)}`);
      if (!r.ok) return formMessage(editor, r.error);
      customers = r.data.customers;
      paintList();
    });
    editor.addEventListener("submit", async (e) => {
      e.preventDefault();
      const r = await submit(editor, "POST", "/api/velkan/customers", readForm(editor));
      if (!r.ok) return;
      customers = r.data.customers;
      fill(null);
      paintList();
      formMessage(editor, r.data.message, true);
    });
    profile.addEventListener("submit", async (e) => {
      e.preventDefault();
      const r = await submit(profile, "POST", "/api/velkan/business-profile", readForm(profile));
      if (r.ok) formMessage(profile, "Business profile saved.", true);
    });
  },
  async open() {
    const [c, p] = await Promise.all([api("GET", "/api/velkan/customers"), api("GET", "/api/velkan/business-profile")]);
    if (c.ok) { customers = c.data.customers || []; paintList(); }
    if (p.ok) for (const [n] of profileFields) profile.elements.namedItem(n).value = p.data.profile?.[n] || "";
  },
});
