// Team sync: the LAN export and import routes, the cloud push, and the
// replay of actions queued by team devices through this engine's own API.
#include "suite/sync/team_sync.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/secret_store.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr char kJson[] = "application/json";
constexpr char kSyncPrefix[] = "/api/velkan/sync/";

const char kNoCredentials[] =
    R"({"ok":false,"error":"Enter your Team Sync Code and Team Sync Password (at least 4 characters each) first."})";
const char kNoLocalState[] =
    R"({"ok":false,"error":"Could not read local application state for cloud sync."})";
const char kNoConnection[] =
    R"({"ok":false,"error":"Could not connect to Velkan Cloud Sync. Please check your internet connection."})";
const char kNotCompleted[] =
    R"({"ok":false,"error":"Could not complete Cloud Sync right now. Please try again."})";

std::string LoopbackUrl(uint16_t port, const std::string& path) {
  char head[40];
  std::snprintf(head, sizeof head, "http://127.0.0.1:%d", static_cast<int>(port));
  return head + path;
}

// The dashboard state as this engine serves it to its own interface. With
// staff access on it is served only to a session, so the caller's token goes
// along (and the state shows what that caller may see); a refusal is no state.
bool FetchLocalState(uint16_t port, const std::string& token, std::string& text) {
  int status = 0;
  text.clear();
  std::vector<std::string> headers;
  if (!token.empty()) headers.push_back("X-Velkan-Session: " + token);
  return TVelkanManager::HttpRequest("GET", LoopbackUrl(port, "/api/state"), "", "", kJson, headers,
                                     text, status) &&
         status == 200 && !text.empty();
}

// True when an action may be replayed. Actions never reach the sync routes
// (a queued import or push would replay itself without end), and the path
// must be one the server routes as written: with a percent escape or a dot
// segment the path the server finally routes could differ from the one
// checked here, and blanks or control characters cannot be sent at all.
bool ReplayablePath(const std::string& path) {
  if (path.rfind("/api/", 0) != 0 || path.rfind(kSyncPrefix, 0) == 0) return false;
  const std::string route = path.substr(0, path.find('?'));
  for (unsigned char c : path)
    if (c <= 0x20 || c == 0x7F) return false;
  for (char c : route)
    if (c == '%' || c == '\\') return false;
  for (const char* segment : {"/./", "/../"})
    if ((route + "/").find(segment) != std::string::npos) return false;
  return true;
}

// The state member of a push: the document itself, or its text when it is
// not JSON (the service then sees what this engine answered).
TJson StateValue(const std::string& text) {
  TJson parsed = ParseJsonLimited(text);
  if (parsed.is_discarded()) return TJson(text);
  return parsed;
}

}  // namespace

int Utf8Length(const std::string& Text) {
  int n = 0;
  for (unsigned char c : Text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string StoredSyncPasskey(const TJson& Integrations) {
  std::string plain;
  if (!platform::RevealSecret(JsonText(Integrations, "syncPasskey"), plain)) return "";
  return plain;
}

bool CloudSyncDue(const TJson& Integrations) {
  return JsonBool(Integrations, "cloudSyncEnabled", false) &&
         Utf8Length(Trim(JsonText(Integrations, "syncRoomCode"))) >= kMinSyncCredentialChars &&
         Utf8Length(Trim(StoredSyncPasskey(Integrations))) >= kMinSyncCredentialChars;
}

int TVelkanManager::ApplyMobileActions(const TJson& Actions) {
  if (!Actions.is_array()) return 0;
  int sent = 0;
  for (const TJson& action : Actions) {
    if (!action.is_object()) continue;
    std::string method = UpperAscii(Trim(JsonTextOr(action, "method", "POST")));
    if (method.empty()) method = "POST";
    const std::string path = Trim(JsonText(action, "path"));
    if (!ReplayablePath(path)) continue;
    std::string body = "{}";
    if (JsonHas(action, "body")) {
      const TJson& b = action["body"];
      if (b.is_object())
        body = DumpCompact(b);
      else if (b.is_string())
        body = b.get<std::string>();
    }
    // A new connection to this engine, so the action meets every rule an
    // interface request meets, the staff gate included. The answer is not
    // needed: an action counts as sent once the engine has answered it.
    std::string answer;
    int status = 0;
    if (HttpRequest(method, LoopbackUrl(Port, path), body, kJson, kJson, {}, answer, status))
      ++sent;
  }
  return sent;
}

std::string TVelkanManager::HandleSyncExport(const std::string& SessionToken) {
  TJson answer = IdentityAnswer();
  answer["exportedAt"] = platform::LocalTimestamp();
  std::string state;
  if (FetchLocalState(Port, SessionToken, state)) {
    TJson parsed = ParseJsonLimited(state);
    if (!parsed.is_discarded()) answer["state"] = std::move(parsed);
  }
  return DumpCompact(answer);
}

std::string TVelkanManager::HandleSyncImport(const TJson& Body, const std::string& SessionToken) {
  const int applied = JsonHas(Body, "actions") && Body["actions"].is_array()
                          ? ApplyMobileActions(Body["actions"])
                          : 0;
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["appliedCount"] = applied;
  std::string state;
  if (FetchLocalState(Port, SessionToken, state)) {
    TJson parsed = ParseJsonLimited(state);
    if (!parsed.is_discarded()) answer["state"] = std::move(parsed);
  }
  return DumpCompact(answer);
}

std::string TVelkanManager::CloudSyncPush(const std::string& RoomCode, const std::string& Passkey,
                                          int& Status, const std::string& SessionToken) {
  Status = 200;
  std::string room;
  std::string key;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TJson stored = LoadIntegrations();
    room = UpperAscii(Trim(RoomCode.empty() ? JsonText(stored, "syncRoomCode") : RoomCode));
    key = Trim(Passkey.empty() ? StoredSyncPasskey(stored) : Passkey);
  }
  if (Utf8Length(room) < kMinSyncCredentialChars || Utf8Length(key) < kMinSyncCredentialChars) {
    Status = 422;
    return kNoCredentials;
  }

  try {
    std::string state;
    if (!FetchLocalState(Port, SessionToken, state)) {
      Status = 500;
      return kNoLocalState;
    }
    const std::string url = VendorApiBase() + "/api/suite/" + AppSlug + "/cloud-sync/push";
    auto push_request = [&](const std::string& state_text, bool consume) {
      TJson request = TJson::object();
      request["room_code"] = room;
      request["passkey"] = key;
      request["machine_id"] = MachineId;
      request["consume_queue"] = consume;
      request["state"] = StateValue(state_text);
      return DumpCompact(request);
    };

    std::string reply_text;
    int reply_status = 0;
    if (!HttpRequest("POST", url, push_request(state, true), kJson, kJson, {}, reply_text,
                     reply_status)) {
      Status = 502;
      return kNoConnection;
    }
    TJson reply = ParseJsonLimited(reply_text);
    if (!reply.is_object()) {
      Status = 502;
      return kNotCompleted;
    }
    if (!(reply.contains("ok") && reply["ok"].is_boolean() && reply["ok"].get<bool>())) {
      Status = reply_status >= 400 ? reply_status : 422;
      return DumpCompact(reply);
    }

    int applied = 0;
    if (reply.contains("queued_actions") && reply["queued_actions"].is_array() &&
        !reply["queued_actions"].empty())
      applied = ApplyMobileActions(reply["queued_actions"]);
    if (applied >= 1) {
      // The service must end with the state that includes the merged
      // actions; this second push leaves the (already handed over) queue
      // alone and its outcome changes nothing here.
      std::string after;
      if (FetchLocalState(Port, SessionToken, after)) {
        std::string ignored;
        int ignored_status = 0;
        HttpRequest("POST", url, push_request(after, false), kJson, kJson, {}, ignored,
                    ignored_status);
      }
    }

    {
      std::lock_guard<std::recursive_mutex> guard(Lock);
      TJson doc = LoadIntegrations();
      doc["syncRoomCode"] = room;
      if (!Passkey.empty()) doc["syncPasskey"] = platform::ProtectSecretOrKeep(Passkey);
      doc["lastCloudSyncAt"] = platform::LocalTimestamp();
      SaveIntegrations(doc);
    }

    TJson answer = TJson::object();
    answer["ok"] = true;
    answer["roomCode"] = room;
    answer["appliedMobileActions"] = applied;
    answer["syncedAt"] = platform::FormatLocal(platform::Now(), "%H:%M:%S");
    answer["message"] =
        "Cloud Sync completed (" + std::to_string(applied) + " mobile action(s) merged).";
    return DumpCompact(answer);
  } catch (const std::exception&) {
    Status = 502;
    return kNotCompleted;
  }
}
