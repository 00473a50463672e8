// Sessions of signed-in staff and the sign-in, sign-out, configuration and
// audit routes.
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/clock.h"
#include "suite/access/rbac.h"
#include "suite/core/helpers.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr char kTokenPrefix[] = "VLKSESS-";
constexpr int kTokenRandomBytes = 12;  // 24 hex digits
// Far more desks than any office has, each signed in a few times over.
constexpr size_t kMaxSessions = 1024;

constexpr char kUserNotFound[] = R"({"ok":false,"error":"User account not found."})";
constexpr char kSuspended[] =
    R"({"ok":false,"error":"This staff account is currently suspended. Contact your administrator."})";
constexpr char kWrongPin[] = R"({"ok":false,"error":"Incorrect PIN. Please try again."})";
constexpr char kOk[] = R"({"ok":true})";

std::string TextOr(const TJson& obj, const char* key, const std::string& fallback) {
  std::string v = Trim(JsonText(obj, key));
  return v.empty() ? fallback : v;
}

// "VLKSESS-" and 24 hex digits from the system's CSPRNG: a token is the only
// proof of a signed-in session, so it must not be guessable from the clock
// or the machine id.
std::string RandomToken() {
  unsigned char bytes[kTokenRandomBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("The system random source is not available.");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string token = kTokenPrefix;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

}  // namespace

const std::string& TVelkanManager::EngineStateToken() {
  std::call_once(EngineTokenOnce, [this] { EngineToken = RandomToken(); });
  return EngineToken;
}

std::string TVelkanManager::NewSessionToken(const TJson& User) {
  const std::string token = RandomToken();
  std::string user_id = JsonText(User, "id");
  const platform::Clock::time_point now = platform::Now();
  std::lock_guard<std::recursive_mutex> guard(Lock);
  for (TSession& entry : SessionTable) {
    if (EqualsNoCase(entry.Token, token)) {
      entry = {token, user_id, now, now};
      return token;
    }
  }
  // Sessions nobody uses again are dropped only when looked up; a caller
  // that signs in over and over (anyone may while staff access is off) must
  // not grow the table without end, so the one idle longest makes room.
  if (SessionTable.size() >= kMaxSessions) {
    SessionTable.erase(std::min_element(
        SessionTable.begin(), SessionTable.end(),
        [](const TSession& a, const TSession& b) { return a.LastUsed < b.LastUsed; }));
  }
  SessionTable.push_back({token, user_id, now, now});
  return token;
}

const TJson* TVelkanManager::SessionUser(const TJson& Document, const std::string& Token) {
  std::string token = Trim(Token);
  if (token.empty()) return nullptr;
  const platform::Clock::time_point now = platform::Now();
  const auto hours = [](double h) {
    return std::chrono::duration_cast<platform::Clock::duration>(
        std::chrono::duration<double, std::ratio<3600>>(h));
  };
  const platform::Clock::duration idle = hours(SessionIdleHours(Document));
  const platform::Clock::duration longest = hours(SessionMaxHours(Document));
  std::lock_guard<std::recursive_mutex> guard(Lock);
  for (auto it = SessionTable.begin(); it != SessionTable.end(); ++it) {
    if (!EqualsNoCase(it->Token, token)) continue;
    // NOTE: a clock set back makes a session look younger, never older than
    // it is; the idle and age limits still hold once the clock catches up.
    if (now - it->LastUsed > idle || now - it->Issued > longest) {
      SessionTable.erase(it);
      return nullptr;
    }
    if (it->UserId.empty()) return nullptr;
    const TJson* user = FindUser(Document, it->UserId);
    if (!user || !JsonBool(*user, "active", true)) return nullptr;
    it->LastUsed = std::max(it->LastUsed, now);
    return user;
  }
  return nullptr;
}

void TVelkanManager::EndAllSessions() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  SessionTable.clear();
}

TJson TVelkanManager::BuildRbacConfigJson(const TJson& Document, const std::string& Token) {
  auto array_of = [&](const char* key) {
    return JsonHas(Document, key) && Document.at(key).is_array() ? Document.at(key)
                                                                 : TJson::array();
  };
  const bool enabled = JsonBool(Document, "enabled", false);
  const TJson* session = SessionUser(Document, Token);
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["enabled"] = enabled;
  answer["requireLoginOnStart"] = JsonBool(Document, "requireLoginOnStart", false);
  if (enabled && !session) {
    // Before anyone signs in: the sign-in screen's switches and the names
    // to pick from, nothing about roles, rights, PINs or the audit log.
    TJson users = TJson::array();
    for (const TJson& user : array_of("users")) {
      if (!user.is_object()) continue;
      TJson pick = TJson::object();
      for (const char* key : {"id", "name", "username", "roleId", "active"})
        if (JsonHas(user, key)) pick[key] = user.at(key);
      users.push_back(std::move(pick));
    }
    answer["users"] = std::move(users);
    answer["currentUser"] = nullptr;
    answer["signInOnly"] = true;
    return answer;
  }
  answer["autoLockMinutes"] =
      JsonHas(Document, "autoLockMinutes") && Document.at("autoLockMinutes").is_number()
          ? Document.at("autoLockMinutes")
          : TJson(0);
  answer["roles"] = array_of("roles");
  TJson users = TJson::array();
  for (const TJson& user : array_of("users"))
    if (user.is_object()) users.push_back(PublicUser(user));
  answer["users"] = std::move(users);
  const TJson* current = session;
  if (!current && !enabled) current = FindUser(Document, "usr-admin");
  answer["currentUser"] = current ? PublicUser(*current) : TJson(nullptr);
  // With access off everyone acts as the owner and sees the log as before.
  if (!enabled || HasPermission(Document, session, "canManageUsers"))
    answer["auditLog"] = array_of("auditLog");
  std::string token = Trim(Token);
  if (!token.empty()) answer["token"] = token;
  // Whole numbers read back as the integers they were saved as.
  auto number = [](double v) {
    return v == std::floor(v) ? TJson(static_cast<long long>(v)) : TJson(v);
  };
  answer["sessionIdleHours"] = number(SessionIdleHours(Document));
  answer["sessionMaxDays"] = number(SessionMaxHours(Document) / 24);
  return answer;
}

std::string TVelkanManager::BuildRbacConfig(const TJson& Document, const std::string& Token) {
  return DumpCompact(BuildRbacConfigJson(Document, Token));
}

std::string TVelkanManager::HandleRbacConfig(const std::string& Query,
                                             const std::string& SessionToken) {
  std::string token = Trim(SessionToken);
  if (token.empty()) token = Trim(QueryParam(Query, "_vlk_tok"));
  if (token.empty()) token = Trim(QueryParam(Query, "token"));
  // Read-only: the shared copy the gate uses serves, no file read needed.
  std::shared_ptr<const TJson> doc = CachedRbac();
  return BuildRbacConfig(*doc, token);
}

std::string TVelkanManager::HandleRbacLogin(const TJson& Body, int& Status,
                                            const std::string& RemoteAddr) {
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
    if (int wait = SignInThrottle.SecondsLocked(user_id, RemoteAddr, platform::Now()); wait > 0) {
      AppendAudit(doc, actor, "Sign-in refused: too many incorrect PIN attempts");
      SaveRbac(doc);
      Status = 429;
      return RbacThrottledAnswer(wait);
    }
    if (HashPin(user_id, pin) != stored) {
      SignInThrottle.RecordFailure(user_id, RemoteAddr, platform::Now());
      AppendAudit(doc, actor, "Failed PIN sign-in attempt blocked");
      SaveRbac(doc);
      Status = 401;
      return kWrongPin;
    }
    SignInThrottle.RecordSuccess(user_id, RemoteAddr);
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

std::string TVelkanManager::HandleRbacLogout(const TJson& Body, const std::string& SessionToken) {
  std::string token = Trim(JsonText(Body, "token"));
  if (token.empty()) token = Trim(SessionToken);
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson doc = LoadRbac();
  if (const TJson* user = SessionUser(doc, token)) {
    std::string actor = TextOr(*user, "name", "Staff");
    AppendAudit(doc, actor, "Signed out / locked workstation");
    SaveRbac(doc);
  }
  if (!token.empty()) {
    std::erase_if(SessionTable,
                  [&](const TSession& entry) { return EqualsNoCase(entry.Token, token); });
  }
  return kOk;
}

std::string TVelkanManager::HandleRbacAudit(const TJson& Body) {
  int status = 200;
  return HandleRbacAudit(Body, status, "");
}

std::string TVelkanManager::HandleRbacAudit(const TJson& Body, int& Status,
                                            const std::string& SessionToken) {
  Status = 200;
  std::string token = Trim(JsonText(Body, "token"));
  if (token.empty()) token = Trim(SessionToken);
  std::string event = Trim(JsonText(Body, "event"));
  if (event.empty()) return kOk;
  if (event.size() > kMaxAuditEventBytes) {
    Status = 413;
    return kAuditEventTooLong;
  }
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson doc = LoadRbac();
  const TJson* user = SessionUser(doc, token);
  std::string actor;
  if (user) {
    // A session speaks for its own user: the body cannot name someone else.
    actor = TextOr(*user, "name", "Staff");
  } else if (JsonBool(doc, "enabled", false)) {
    Status = 401;
    return kRbacSignInRequired;
  } else {
    actor = Trim(JsonText(Body, "actor"));
    if (actor.size() > kMaxAuditEventBytes) {
      Status = 413;
      return kAuditEventTooLong;
    }
  }
  AppendAudit(doc, actor, event);
  SaveRbac(doc);
  return kOk;
}
