// Saving staff users, roles and the access switches.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "suite/access/rbac.h"
#include "suite/core/helpers.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr char kSaveDenied[] =
    R"({"ok":false,"rbacDenied":true,"error":"Administrator permission or Admin PIN is required to update users and roles."})";
constexpr char kNoActiveAdmin[] =
    R"({"ok":false,"error":"At least one active Owner / Administrator account must remain enabled."})";
constexpr char kAdminPinFirst[] =
    R"({"ok":false,"error":"Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff Access."})";
constexpr char kDefaultNote[] = "Updated staff users, roles & screen permissions";

// The stored autoLockMinutes when the body's is missing or no whole number.
TJson AutoLockMinutes(const TJson& Body, const TJson& Stored) {
  if (auto sent = JsonInteger(Body, "autoLockMinutes")) return *sent;
  return JsonInteger(Stored, "autoLockMinutes").value_or(0);
}

const TJson* ArrayMember(const TJson& obj, const char* key) {
  return JsonHas(obj, key) && obj.at(key).is_array() ? &obj.at(key) : nullptr;
}

// The PIN hashes of the accounts that may manage users, by id: a change to
// any of them ends every session.
std::map<std::string, std::string> ManagerPins(const TJson& Doc) {
  std::map<std::string, std::string> pins;
  if (const TJson* users = ArrayMember(Doc, "users"))
    for (const TJson& user : *users)
      if (user.is_object() && TVelkanManager::HasPermission(Doc, &user, "canManageUsers"))
        pins[LowerAscii(Trim(JsonText(user, "id")))] = Trim(JsonText(user, "pinHash"));
  return pins;
}

// `key` of the body when it is a number within bounds, else the stored
// value (or nothing); false when the body's value is out of bounds.
bool SessionLimit(const TJson& Body, const TJson& Stored, const char* key, double high,
                  TJson& doc) {
  if (JsonHas(Body, key)) {
    const TJson& v = Body.at(key);
    if (!v.is_number() || !(v.get<double>() >= 1 && v.get<double>() <= high)) return false;
    doc[key] = v;
  } else if (JsonHas(Stored, key)) {
    doc[key] = Stored.at(key);
  }
  return true;
}

}  // namespace

std::string TVelkanManager::HandleRbacSave(const TJson& Body, int& Status,
                                           const std::string& RemoteAddr,
                                           const std::string& SessionToken) {
  Status = 200;
  std::string token = Trim(JsonText(Body, "token"));
  if (token.empty()) token = Trim(SessionToken);
  std::string admin_pin = Trim(JsonText(Body, "adminPin"));

  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson stored = LoadRbac();
  const bool was_enabled = JsonBool(stored, "enabled", false);

  // Who acts: a signed-in user with canManageUsers, or while access is off
  // anyone (the owner setting things up); else whoever the admin PIN names.
  const TJson* session_user = SessionUser(stored, token);
  TJson actor = session_user ? *session_user : TJson(nullptr);
  bool allowed = !was_enabled || HasPermission(stored, session_user, "canManageUsers");
  if (!allowed && !admin_pin.empty()) {
    // The admin PIN is one more place to guess PINs: it shares the sign-in
    // counts, those of every administrator it is tried against and those
    // of the caller's address.
    const platform::Clock::time_point now = platform::Now();
    std::vector<const TJson*> candidates;
    int wait = SignInThrottle.AddressSecondsLocked(RemoteAddr, now);
    if (wait == 0) {
      int account_wait = 0;
      if (const TJson* users = ArrayMember(stored, "users")) {
        for (const TJson& user : *users) {
          if (!user.is_object() || !HasPermission(stored, &user, "canManageUsers") ||
              Trim(JsonText(user, "pinHash")).empty())
            continue;
          if (int w = SignInThrottle.SecondsLocked(JsonText(user, "id"), RemoteAddr, now); w > 0)
            account_wait = std::max(account_wait, w);
          else
            candidates.push_back(&user);
        }
      }
      if (candidates.empty()) wait = account_wait;
    }
    if (wait > 0) {
      AppendAudit(stored, "System", "Admin PIN refused: too many incorrect PIN attempts");
      SaveRbac(stored);
      Status = 429;
      return RbacThrottledAnswer(wait);
    }
    std::vector<std::string> tried;
    for (const TJson* user : candidates) {
      const std::string id = JsonText(*user, "id");
      if (HashPin(id, admin_pin) == Trim(JsonText(*user, "pinHash"))) {
        allowed = true;
        actor = *user;
        SignInThrottle.RecordSuccess(id, RemoteAddr);
        break;
      }
      tried.push_back(id);
    }
    if (!allowed) SignInThrottle.RecordFailure(tried, RemoteAddr, now);
  }
  if (!allowed) {
    Status = 403;
    return kSaveDenied;
  }

  TJson doc = TJson::object();
  doc["enabled"] = JsonBool(Body, "enabled", was_enabled);
  doc["requireLoginOnStart"] =
      JsonBool(Body, "requireLoginOnStart", JsonBool(stored, "requireLoginOnStart", false));
  doc["autoLockMinutes"] = AutoLockMinutes(Body, stored);
  if (const TJson* roles = ArrayMember(Body, "roles"))
    doc["roles"] = *roles;
  else if (const TJson* stored_roles = ArrayMember(stored, "roles"))
    doc["roles"] = *stored_roles;
  else
    doc["roles"] = TJson::array();

  const TJson* source = ArrayMember(Body, "users");
  if (!source) source = ArrayMember(stored, "users");
  TJson users = TJson::array();
  int active_admins = 0;
  bool admin_has_pin = false;
  if (source) {
    const long long tick = platform::MonotonicMs();
    for (size_t i = 0; i < source->size(); ++i) {
      if (!(*source)[i].is_object()) continue;
      TJson user = (*source)[i];
      std::string id = Trim(JsonText(user, "id"));
      if (id.empty()) {
        id = "usr-" + std::to_string(tick) + "-" + std::to_string(i);
        user["id"] = id;
      }
      // The PIN itself is hashed here and never stored or echoed.
      std::string new_pin = Trim(JsonText(user, "pin"));
      user.erase("pin");
      user.erase("hasPin");
      const TJson* before = FindUser(stored, id);
      std::string old_hash = before ? Trim(JsonText(*before, "pinHash")) : "";
      if (!new_pin.empty())
        user["pinHash"] = HashPin(id, new_pin);
      else if (Trim(JsonText(user, "pinHash")).empty())
        user["pinHash"] = old_hash;
      if (JsonBool(user, "active", true) && EqualsNoCase(JsonText(user, "roleId"), "admin")) {
        ++active_admins;
        if (!Trim(JsonText(user, "pinHash")).empty()) admin_has_pin = true;
      }
      users.push_back(std::move(user));
    }
  }
  if (active_admins == 0) {
    Status = 422;
    return kNoActiveAdmin;
  }
  if (doc["enabled"].get<bool>() && !admin_has_pin) {
    Status = 422;
    return kAdminPinFirst;
  }
  doc["users"] = std::move(users);
  if (const TJson* log = ArrayMember(stored, "auditLog"))
    doc["auditLog"] = *log;
  else
    doc["auditLog"] = TJson::array();
  if (!SessionLimit(Body, stored, "sessionIdleHours", kMaxSessionIdleHours, doc) ||
      !SessionLimit(Body, stored, "sessionMaxDays", kMaxSessionMaxDays, doc)) {
    Status = 422;
    return kSessionLimitsInvalid;
  }

  std::string actor_name = actor.is_object() ? Trim(JsonText(actor, "name")) : "";
  if (actor_name.empty()) actor_name = "Admin";
  std::string note = JsonHas(Body, "auditNote") && Body.at("auditNote").is_string()
                         ? Trim(Body.at("auditNote").get<std::string>())
                         : kDefaultNote;
  AppendAudit(doc, actor_name, note);
  SaveRbac(doc);

  // Tokens handed out while access was off (to anyone who asked) and
  // sessions opened with an administrator's old PIN must not outlive the
  // change. The one who made it stays signed in with a fresh token.
  if ((!was_enabled && doc["enabled"].get<bool>()) || ManagerPins(stored) != ManagerPins(doc)) {
    EndAllSessions();
    token.clear();
  }
  if (token.empty()) {
    const TJson* target = actor.is_object() ? &actor : FindUser(doc, "usr-admin");
    if (target) token = NewSessionToken(*target);
  }
  return BuildRbacConfig(doc, token);
}
