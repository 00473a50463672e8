// Team sync: the LAN export and import routes, the cloud push, and the
// replay of actions queued by team devices through this engine's own API.
// What the engine refused is kept (suite/sync/rejects.cpp).
#include "suite/sync/team_sync.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/secret_store.h"
#include "platform/text.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr char kJson[] = "application/json";
constexpr char kSyncPrefix[] = "/api/velkan/sync/";
constexpr char kCloudSource[] = "cloud";
constexpr char kLanSource[] = "lan";

const char kNoCredentials[] =
    R"({"ok":false,"error":"Enter your Team Sync Code and Team Sync Password (at least 4 characters each) first."})";
const char kNoLocalState[] =
    R"({"ok":false,"error":"Could not read local application state for cloud sync."})";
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

// Empty when an action may be replayed, else why not. Actions never reach
// the sync routes (a queued import or push would replay itself without
// end), and the path must be one the server routes as written: with a
// percent escape or a dot segment the path the server finally routes could
// differ from the one checked here, and blanks or control characters
// cannot be sent at all.
std::string UnreplayableReason(const std::string& path) {
  constexpr char kNotApi[] = "Its path is not one of the engine's API routes.";
  if (path.rfind("/api/", 0) != 0) return kNotApi;
  if (path.rfind(kSyncPrefix, 0) == 0) return "Team sync actions cannot start another sync.";
  const std::string route = path.substr(0, path.find('?'));
  for (unsigned char c : path)
    if (c <= 0x20 || c == 0x7F) return kNotApi;
  for (char c : route)
    if (c == '%' || c == '\\') return kNotApi;
  for (const char* segment : {"/./", "/../"})
    if ((route + "/").find(segment) != std::string::npos) return kNotApi;
  return "";
}

// The state member of a push: the document itself, or its text when it is
// not JSON (the service then sees what this engine answered).
TJson StateValue(const std::string& text) {
  TJson parsed = ParseJsonLimited(text);
  if (parsed.is_discarded()) return TJson(text);
  return parsed;
}

}  // namespace

std::string StoredSyncPasskey(const TJson& Integrations) {
  std::string plain;
  if (!platform::RevealSecret(JsonText(Integrations, "syncPasskey"), plain)) return "";
  return plain;
}

bool CloudSyncDue(const TJson& Integrations) {
  return JsonBool(Integrations, "cloudSyncEnabled", false) &&
         platform::Utf8Length(Trim(JsonText(Integrations, "syncRoomCode"))) >=
             kMinSyncCredentialChars &&
         platform::Utf8Length(Trim(StoredSyncPasskey(Integrations))) >= kMinSyncCredentialChars;
}

void TVelkanManager::SetLocalService(TLocalService Service) {
  std::lock_guard<std::mutex> guard(LocalServiceMutex);
  LocalService = std::move(Service);
}

TLocalAnswer TVelkanManager::SendToSelf(const TLocalRequest& Request) {
  TLocalService service;
  {
    std::lock_guard<std::mutex> guard(LocalServiceMutex);
    service = LocalService;
  }
  if (service) return service(Request);
  std::vector<std::string> headers;
  if (!Request.SessionToken.empty()) headers.push_back("X-Velkan-Session: " + Request.SessionToken);
  TLocalAnswer answer;
  if (!HttpRequest(Request.Method, LoopbackUrl(Port, Request.Target), Request.Body, kJson, kJson,
                   headers, answer.Body, answer.Status))
    answer = TLocalAnswer{};
  return answer;
}

bool ReadMobileAction(const TJson& Action, TLocalRequest& Request, std::string& Reason) {
  Request = TLocalRequest{};
  Reason.clear();
  if (!Action.is_object()) {
    Reason = "The action is not a {method, path, body} object.";
    return false;
  }
  Request.Method = UpperAscii(Trim(JsonTextOr(Action, "method", "POST")));
  if (Request.Method.empty()) Request.Method = "POST";
  Request.Target = Trim(JsonText(Action, "path"));
  Request.Body = "{}";
  if (JsonHas(Action, "body")) {
    const TJson& b = Action["body"];
    if (b.is_object())
      Request.Body = DumpCompact(b);
    else if (b.is_string())
      Request.Body = b.get<std::string>();
  }
  Reason = UnreplayableReason(Request.Target);
  return Reason.empty();
}

bool ReplayMerged(const TLocalAnswer& Answer) {
  if (Answer.Status < 200 || Answer.Status > 299) return false;
  const TJson reply = ParseJsonLimited(Answer.Body);
  auto said_false = [&](const char* key) {
    return reply.is_object() && reply.contains(key) && reply[key].is_boolean() &&
           !reply[key].get<bool>();
  };
  return !said_false("ok") && !said_false("success");
}

std::string ReplayRefusalReason(const TLocalAnswer& Answer) {
  if (Answer.Status == 0) return "The engine did not answer the action.";
  const TJson reply = ParseJsonLimited(Answer.Body);
  for (const char* key : {"error", "message"}) {
    const std::string text = Trim(JsonText(reply, key));
    if (!text.empty()) return text;
  }
  return "The engine answered with HTTP status " + std::to_string(Answer.Status) + ".";
}

TReplayTally TVelkanManager::ApplyMobileActions(const TJson& Actions, const std::string& Source,
                                                const std::string& SessionToken) {
  TReplayTally tally;
  if (!Actions.is_array()) return tally;
  std::vector<TJson> rejects;
  for (const TJson& action : Actions) {
    TLocalRequest request;
    std::string reason;
    TLocalAnswer answer;
    if (ReadMobileAction(action, request, reason)) {
      request.SessionToken = SessionToken;
      answer = SendToSelf(request);
      if (ReplayMerged(answer)) {
        ++tally.Merged;
        continue;
      }
      reason = ReplayRefusalReason(answer);
    }
    rejects.push_back(NewSyncReject(action, request, Source, answer, reason));
  }
  tally.Rejected = static_cast<int>(rejects.size());
  if (!rejects.empty()) KeepSyncRejects(rejects);
  return tally;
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
  TReplayTally tally;
  if (JsonHas(Body, "actions") && Body["actions"].is_array())
    tally = ApplyMobileActions(Body["actions"], kLanSource, SessionToken);
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["appliedCount"] = tally.Merged;
  std::string state;
  if (FetchLocalState(Port, SessionToken, state)) {
    TJson parsed = ParseJsonLimited(state);
    if (!parsed.is_discarded()) answer["state"] = std::move(parsed);
  }
  answer["rejectedCount"] = tally.Rejected;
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
  if (platform::Utf8Length(room) < kMinSyncCredentialChars ||
      platform::Utf8Length(key) < kMinSyncCredentialChars) {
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
      return RefusalText(UnreachableText("Velkan Cloud Sync"));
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

    // The queue is the office's own, handed over by the service with the
    // room's pass key: its actions run as the engine itself, whoever pressed
    // the button (or nobody, in the background pass).
    TReplayTally tally;
    if (reply.contains("queued_actions") && reply["queued_actions"].is_array() &&
        !reply["queued_actions"].empty())
      tally = ApplyMobileActions(reply["queued_actions"], kCloudSource);
    const int applied = tally.Merged;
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
    std::string message = "Cloud Sync completed (" +
                          platform::CountedNoun(applied, "mobile action", "mobile actions") +
                          " merged).";
    if (tally.Rejected > 0)
      message += " " + platform::CountedNoun(tally.Rejected, "action", "actions") +
                 " could not be applied and " + (tally.Rejected == 1 ? "waits" : "wait") +
                 " under Refused phone actions.";
    answer["message"] = message;
    answer["rejectedMobileActions"] = tally.Rejected;
    return DumpCompact(answer);
  } catch (const std::exception&) {
    Status = 502;
    return kNotCompleted;
  }
}
