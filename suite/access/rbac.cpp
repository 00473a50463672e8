// The stored side of staff access: the RBAC document, its defaults, PIN
// hashes, lookups, the permission test and the audit log.
#include "suite/access/rbac.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "suite/core/helpers.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"

namespace {

// AppendAudit keeps only this many entries, dropping the oldest from the end of the log.
constexpr size_t kAuditKeep = 100;

// Actions pairs its Booleans with these names by position, so each call passes eight values in
// exactly this order.
constexpr const char* kActionFlags[] = {"canCreate",         "canEdit",       "canDelete",
                                        "canExport",         "canPrint",      "canViewFinancials",
                                        "canManageSettings", "canManageUsers"};

// Builds the actions object by walking the flag names and the Booleans together; for example
// {true, false, false, false, true, false, false, false} gives canCreate and canPrint true and
// every other flag false.
TJson Actions(std::initializer_list<bool> flags) {
  TJson a = TJson::object();
  const bool* f = flags.begin();
  for (const char* name : kActionFlags) a[name] = *f++;
  return a;
}

// A built-in role record; isSystem is always true here, and allowedViews, allowedSuiteTabs and
// actions are moved in as given.
TJson Preset(const char* id, const char* name, const char* description, bool full_access,
             TJson views, TJson tabs, TJson actions) {
  TJson r = TJson::object();
  r["id"] = id;
  r["name"] = name;
  r["description"] = description;
  r["isSystem"] = true;
  r["fullAccess"] = full_access;
  r["allowedViews"] = std::move(views);
  r["allowedSuiteTabs"] = std::move(tabs);
  r["actions"] = std::move(actions);
  return r;
}

// The five built-in roles. Only admin sets fullAccess, which lets HasPermission grant it every
// flag before its actions are read.
TJson PresetRoles() {
  TJson roles = TJson::array();
  roles.push_back(Preset("admin", "Owner / Administrator",
                         "Full unrestricted access to every screen, financial report, user "
                         "management, backups & settings.",
                         true, {"*"}, {"*"},
                         Actions({true, true, true, true, true, true, true, true})));
  roles.push_back(Preset("manager", "Branch / Shift Manager",
                         "Operational oversight, daily reports, stock & staff workflows; cannot "
                         "delete backups or manage admin accounts.",
                         false, {"*"},
                         {"customers", "hardware", "backups", "updates", "support", "about"},
                         Actions({true, true, false, true, true, true, false, false})));
  roles.push_back(Preset("cashier", "Cashier / Front Desk",
                         "Counter operations, sales, collections, check-ins & receipts. Hides "
                         "financial reports, payouts & settings.",
                         false, {"__preset_frontdesk__"}, {"customers", "hardware"},
                         Actions({true, false, false, false, true, false, false, false})));
  roles.push_back(Preset("accountant", "Accountant / Auditor",
                         "Financial oversight, reconciliation, reports & exports. Cannot alter "
                         "system settings or delete records.",
                         false, {"__preset_finance__"}, {"customers", "backups", "about"},
                         Actions({false, false, false, true, true, true, false, false})));
  roles.push_back(Preset("viewer", "Read-Only Viewer",
                         "Inspect assigned screens only. All create, edit, delete, refund & "
                         "settings actions are blocked.",
                         false, {"0"}, TJson::array(),
                         Actions({false, false, false, false, true, false, false, false})));
  return roles;
}

// The first object element of `list` whose `id` (or, with `by_username`,
// `username`) equals `key` ignoring ASCII case.
const TJson* FindIn(const TJson& doc, const char* list, const std::string& key, bool by_username) {
  // A blank key, or a list that is missing or not an array, finds nothing. The pointer returned
  // points into doc and is valid only while doc is alive and unchanged.
  std::string k = Trim(key);
  if (k.empty() || !JsonHas(doc, list) || !doc[list].is_array()) return nullptr;
  for (const TJson& item : doc[list]) {
    if (!item.is_object()) continue;
    // Within one item the id is tested before the username, and items are scanned in order, so an
    // earlier item matching by username wins over a later one matching by id.
    if (EqualsNoCase(JsonText(item, "id"), k)) return &item;
    if (by_username && EqualsNoCase(JsonText(item, "username"), k)) return &item;
  }
  return nullptr;
}

// A missing or non-Boolean flag reads as false.
bool ActionFlag(const TJson& holder, const std::string& flag) {
  // Reached only after has_actions has confirmed that holder carries an actions object.
  const TJson& actions = holder.at("actions");
  return JsonBool(actions, flag.c_str(), false);
}

}  // namespace

// The label, AppSlug and the trimmed user id are hashed with the PIN, so one PIN set on two users
// gives two different hashes. An empty PIN yields an empty string, which is the stored form of "no
// PIN".
std::string TVelkanManager::HashPin(const std::string& UserId, const std::string& Pin) const {
  std::string pin = Trim(Pin);
  if (pin.empty()) return "";
  return Sha256Hex(kPinHashLabel + AppSlug + "|" + Trim(UserId) + "|" + pin);
}

// Staff access starts off, with one active admin whose PIN is empty; HandleRbacSave will not turn
// access on until an active admin has a PIN.
TJson TVelkanManager::DefaultRbacDocument() {
  TJson user = TJson::object();
  user["id"] = "usr-admin";
  user["name"] = "Admin / Owner";
  user["username"] = "admin";
  user["roleId"] = "admin";
  user["pinHash"] = "";
  user["active"] = true;
  user["useCustomPermissions"] = false;
  user["allowedViews"] = {"*"};
  user["allowedSuiteTabs"] = {"*"};
  user["actions"] = Actions({true, true, true, true, true, true, true, true});
  // Stamped afresh on every call, so each default document carries the time it was built.
  user["createdAt"] = platform::LocalTimestamp();

  TJson doc = TJson::object();
  doc["enabled"] = false;
  doc["requireLoginOnStart"] = false;
  doc["autoLockMinutes"] = 0;
  doc["roles"] = PresetRoles();
  doc["users"] = TJson::array({std::move(user)});
  doc["auditLog"] = TJson::array();
  doc["sessionIdleHours"] = kDefaultSessionIdleHours;
  doc["sessionMaxDays"] = kDefaultSessionMaxDays;
  return doc;
}

TJson TVelkanManager::LoadRbac() { return LoadObjectStore(kRbacFile, DefaultRbacDocument()); }

// The data directory is created with private permissions before the store is written.
void TVelkanManager::SaveRbac(const TJson& Document) {
  platform::MakeDirectories(DataDir(), platform::kPrivateDirMode);
  SaveStore(kRbacFile, Document);
  // The file identity alone could repeat within one clock tick once an inode
  // number is reused; a save of ours always makes the gate read anew.
  std::lock_guard<std::mutex> guard(RbacCacheMutex);
  // Clearing Known makes CachedRbac reload on its next call even when the file stamp has not
  // changed.
  RbacCache.Known = false;
}

// Entries go in newest first. A document that is not an object is replaced, and a missing or
// non-array log is created. A blank actor is recorded as "System". At 100 entries, the insert
// makes 101 and the last (oldest) entry is erased.
void TVelkanManager::AppendAudit(TJson& Document, const std::string& Actor,
                                 const std::string& Event) {
  if (!Document.is_object()) Document = TJson::object();
  if (!Document.contains("auditLog") || !Document["auditLog"].is_array())
    Document["auditLog"] = TJson::array();
  std::string actor = Trim(Actor);
  TJson entry = TJson::object();
  entry["ts"] = platform::LocalTimestamp();
  entry["actor"] = actor.empty() ? "System" : actor;
  entry["event"] = Event;
  TJson& log = Document["auditLog"];
  log.insert(log.begin(), std::move(entry));
  while (log.size() > kAuditKeep) log.erase(log.size() - 1);
}

const TJson* TVelkanManager::FindUser(const TJson& Document, const std::string& Key) {
  return FindIn(Document, "users", Key, /*by_username=*/true);
}

const TJson* TVelkanManager::FindRole(const TJson& Document, const std::string& RoleId) {
  return FindIn(Document, "roles", RoleId, /*by_username=*/false);
}

bool TVelkanManager::HasPermission(const TJson& Document, const TJson* User,
                                   const std::string& Flag) {
  // A null or non-object user is refused, as is an inactive one; a user without an active member
  // counts as active.
  if (!User || !User->is_object() || !JsonBool(*User, "active", true)) return false;
  std::string role_id = JsonText(*User, "roleId");
  const TJson* role = FindRole(Document, role_id);
  // A fullAccess role, or a roleId of "admin" in any case, passes every flag even when that role
  // is absent from the roles list. These are tested before any custom permissions, which therefore
  // cannot restrict an admin.
  if (role && JsonBool(*role, "fullAccess", false)) return true;
  if (EqualsNoCase(role_id, "admin")) return true;
  auto has_actions = [](const TJson& holder) {
    return JsonHas(holder, "actions") && holder.at("actions").is_object();
  };
  // A user's own actions replace the role's only when useCustomPermissions is true and the user
  // holds an actions object. For example, a cashier with custom canDelete set to true passes the
  // delete test.
  if (JsonBool(*User, "useCustomPermissions", false) && has_actions(*User))
    return ActionFlag(*User, Flag);
  if (role && has_actions(*role)) return ActionFlag(*role, Flag);
  return false;
}

namespace {

double NumberWithin(const TJson& Document, const char* key, double low, double high,
                    double fallback) {
  // Both bounds are inclusive; a missing member, a non-number or an out-of-range value gives the
  // fallback.
  if (!JsonHas(Document, key) || !Document.at(key).is_number()) return fallback;
  const double v = Document.at(key).get<double>();
  return v >= low && v <= high ? v : fallback;
}

}  // namespace

// For example, 0.5 is below 1 and reads as 12, while 720 is kept.
double SessionIdleHours(const TJson& Document) {
  return NumberWithin(Document, "sessionIdleHours", 1, kMaxSessionIdleHours,
                      kDefaultSessionIdleHours);
}

// Days are turned into hours: the default of 7 days gives 168, and a stored 400 days is out of
// bounds, falls back to 7 and also gives 168.
double SessionMaxHours(const TJson& Document) {
  return 24 *
         NumberWithin(Document, "sessionMaxDays", 1, kMaxSessionMaxDays, kDefaultSessionMaxDays);
}

TJson PublicUser(const TJson& User) {
  TJson copy = User;
  // Read before the erase below; a blank or whitespace-only hash counts as no PIN.
  bool has_pin = !Trim(JsonText(User, "pinHash")).empty();
  copy.erase("pinHash");
  copy.erase("pin");
  copy["hasPin"] = has_pin;
  return copy;
}

std::string ThrottledAnswer(const std::string& What, int Seconds) {
  TJson answer = TJson::object();
  answer["ok"] = false;
  answer["throttled"] = true;
  answer["retryAfterSeconds"] = Seconds;
  // For example, "PIN attempts" with 1 gives "Too many incorrect PIN attempts. Please wait 1
  // second before trying again."
  answer["error"] = "Too many incorrect " + What + ". Please wait " + std::to_string(Seconds) +
                    (Seconds == 1 ? " second" : " seconds") + " before trying again.";
  return DumpCompact(answer);
}

std::string RbacThrottledAnswer(int Seconds) { return ThrottledAnswer("PIN attempts", Seconds); }
