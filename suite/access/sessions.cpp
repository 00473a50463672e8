// Sessions of signed-in staff and the sign-in, sign-out, configuration and
// audit routes.
#include <openssl/rand.h>

#include <mutex>
#include <stdexcept>

#include "platform/clock.h"
#include "suite/access/rbac.h"
#include "suite/core/helpers.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr char kTokenPrefix[] = "VLKSESS-";
constexpr int kTokenRandomBytes = 12;  // 24 hex digits

constexpr char kUserNotFound[] = R"({"ok":false,"error":"User account not found."})";
constexpr char kSuspended[] =
    R"({"ok":false,"error":"This staff account is currently suspended. Contact your administrator."})";
constexpr char kWrongPin[] = R"({"ok":false,"error":"Incorrect PIN. Please try again."})";
constexpr char kOk[] = R"({"ok":true})";

std::string TextOr(const TJson& obj, const char* key, const std::string& fallback) {
  std::string v = Trim(JsonText(obj, key));
  return v.empty() ? fallback : v;
}

}  // namespace

std::string TVelkanManager::NewSessionToken(const TJson& User) {
  // The digits come from the system's CSPRNG: a token is the only proof of
  // a signed-in session, so it must not be guessable from the clock or the
  // machine id.
  unsigned char bytes[kTokenRandomBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("The system random source is not available.");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string token = kTokenPrefix;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  std::string user_id = JsonText(User, "id");
  std::lock_guard<std::recursive_mutex> guard(Lock);
  for (auto& entry : SessionTable) {
    if (EqualsNoCase(entry.first, token)) {
      entry.second = user_id;
      return token;
    }
  }
  SessionTable.emplace_back(token, user_id);
  return token;
}

const TJson* TVelkanManager::SessionUser(const TJson& Document, const std::string& Token) {
  std::string token = Trim(Token);
  if (token.empty()) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(Lock);
  for (const auto& entry : SessionTable) {
    if (!EqualsNoCase(entry.first, token)) continue;
    if (entry.second.empty()) return nullptr;
    const TJson* user = FindUser(Document, entry.second);
    if (!user || !JsonBool(*user, "active", true)) return nullptr;
    return user;
  }
  return nullptr;
}

TJson TVelkanManager::BuildRbacConfigJson(const TJson& Document, const std::string& Token) {
  auto array_of = [&](const char* key) {
    return JsonHas(Document, key) && Document.at(key).is_array() ? Document.at(key)
                                                                 : TJson::array();
  };
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["enabled"] = JsonBool(Document, "enabled", false);
  answer["requireLoginOnStart"] = JsonBool(Document, "requireLoginOnStart", false);
  answer["autoLockMinutes"] =
      JsonHas(Document, "autoLockMinutes") && Document.at("autoLockMinutes").is_number()
          ? Document.at("autoLockMinutes")
          : TJson(0);
  answer["roles"] = array_of("roles");
  TJson users = TJson::array();
  for (const TJson& user : array_of("users"))
    if (user.is_object()) users.push_back(PublicUser(user));
  answer["users"] = std::move(users);
  const TJson* current = SessionUser(Document, Token);
  if (!current && !JsonBool(Document, "enabled", false)) current = FindUser(Document, "usr-admin");
  answer["currentUser"] = current ? PublicUser(*current) : TJson(nullptr);
  answer["auditLog"] = array_of("auditLog");
  std::string token = Trim(Token);
  if (!token.empty()) answer["token"] = token;
  return answer;
}

std::string TVelkanManager::BuildRbacConfig(const TJson& Document, const std::string& Token) {
  return DumpCompact(BuildRbacConfigJson(Document, Token));
}

std::string TVelkanManager::HandleRbacConfig(const std::string& Query) {
  std::string token = Trim(QueryParam(Query, "_vlk_tok"));
  if (token.empty()) token = Trim(QueryParam(Query, "token"));
  std::lock_guard<std::recursive_mutex> guard(Lock);
  return BuildRbacConfig(LoadRbac(), token);
}

std::string TVelkanManager::HandleRbacLogin(const TJson& Body, int& Status) {
  Status = 200;
  std::string key = Trim(JsonText(Body, "userId"));
  if (key.empty()) key = Trim(JsonText(Body, "username"));
  std::string pin = Trim(JsonText(Body, "pin"));

  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson doc = LoadRbac();
  const TJson* found = FindUser(doc, key);
  if (!found) {
    Status = 404;
    return kUserNotFound;
  }
  const TJson user = *found;  // the audit entries below grow the document
  if (!JsonBool(user, "active", true)) {
    Status = 403;
    return kSuspended;
  }
  std::string user_id = JsonText(user, "id");
  std::string actor = TextOr(user, "name", key);
  std::string stored = Trim(JsonText(user, "pinHash"));
  if (!stored.empty()) {
    if (int wait = SignInThrottle.SecondsLocked(user_id, platform::Now()); wait > 0) {
      AppendAudit(doc, actor, "Sign-in refused: too many incorrect PIN attempts");
      SaveRbac(doc);
      Status = 429;
      return RbacThrottledAnswer(wait);
    }
    if (HashPin(user_id, pin) != stored) {
      SignInThrottle.RecordFailure(user_id, platform::Now());
      AppendAudit(doc, actor, "Failed PIN sign-in attempt blocked");
      SaveRbac(doc);
      Status = 401;
      return kWrongPin;
    }
    SignInThrottle.RecordSuccess(user_id);
  }

  std::string token = NewSessionToken(user);
  std::string role = TextOr(user, "roleId", "staff");
  AppendAudit(doc, actor, "Signed in (" + role + ")");
  SaveRbac(doc);

  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["token"] = token;
  answer["user"] = PublicUser(user);
  answer["config"] = BuildRbacConfigJson(doc, token);
  return DumpCompact(answer);
}

std::string TVelkanManager::HandleRbacLogout(const TJson& Body) {
  std::string token = Trim(JsonText(Body, "token"));
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson doc = LoadRbac();
  if (const TJson* user = SessionUser(doc, token)) {
    std::string actor = TextOr(*user, "name", "Staff");
    AppendAudit(doc, actor, "Signed out / locked workstation");
    SaveRbac(doc);
  }
  if (!token.empty()) {
    std::erase_if(SessionTable,
                  [&](const auto& entry) { return EqualsNoCase(entry.first, token); });
  }
  return kOk;
}

std::string TVelkanManager::HandleRbacAudit(const TJson& Body) {
  std::string token = Trim(JsonText(Body, "token"));
  std::string event = Trim(JsonText(Body, "event"));
  if (event.empty()) return kOk;
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson doc = LoadRbac();
  std::string actor = Trim(JsonText(Body, "actor"));
  if (actor.empty()) {
    if (const TJson* user = SessionUser(doc, token)) actor = TextOr(*user, "name", "Staff");
  }
  AppendAudit(doc, actor, event);
  SaveRbac(doc);
  return kOk;
}
