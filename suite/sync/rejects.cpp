// The sync rejects list: every mobile action the engine did not merge, kept
// with the engine's answer until the office retries it successfully or
// discards it. The cloud queue is handed over once, so this list is the only
// place a refused phone action still exists.
#include <openssl/rand.h>

#include <algorithm>
#include <optional>
#include <mutex>
#include <stdexcept>

#include "platform/clock.h"
#include "suite/core/helpers.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"
#include "suite/sync/team_sync.h"

namespace {

// A refused receipt answer may carry tens of kilobytes of HTML; the start
// of it is enough to see what went wrong.
constexpr size_t kRejectAnswerChars = 4000;
constexpr int kRejectIdRandomBytes = 6;

const char kUnknownReject[] = "That refused action is no longer in the list.";
const char kRetryRunning[] = "That action is being retried already.";

std::string NewRejectId() {
  unsigned char bytes[kRejectIdRandomBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("The system random generator is not available.");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "SR-";
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

// The entry with that id in `store`, or end().
TJson::iterator FindReject(TJson& store, const std::string& id) {
  return std::find_if(store.begin(), store.end(), [&](const TJson& entry) {
    return !id.empty() && JsonText(entry, "id") == id;
  });
}

// The entry `id` of the store, or the refusal (with its status) when it is
// not there or a retry of it is running: a retry and a discard both need it
// present and idle.
std::optional<TJson::iterator> IdleReject(TJson& store, const std::string& id,
                                          const std::vector<std::string>& retrying, int& status,
                                          std::string& refusal) {
  auto it = FindReject(store, id);
  if (it == store.end()) {
    status = 404;
    refusal = RefusalText(kUnknownReject);
    return std::nullopt;
  }
  if (std::find(retrying.begin(), retrying.end(), id) != retrying.end()) {
    status = 409;
    refusal = RefusalText(kRetryRunning);
    return std::nullopt;
  }
  return it;
}

}  // namespace

TJson NewSyncReject(const TJson& Action, const TLocalRequest& Request, const std::string& Source,
                    const TLocalAnswer& Answer, const std::string& Reason) {
  const std::string now = platform::LocalTimestamp();
  TJson entry = TJson::object();
  entry["id"] = NewRejectId();
  entry["source"] = Source;
  entry["receivedAt"] = now;
  entry["method"] = Request.Method;
  entry["path"] = Request.Target;
  entry["action"] = Action;
  entry["status"] = Answer.Status;
  entry["error"] = Reason;
  entry["answer"] = platform::Utf8Head(Answer.Body, kRejectAnswerChars);
  entry["attempts"] = 1;
  entry["lastTriedAt"] = now;
  return entry;
}

void TVelkanManager::KeepSyncRejects(const std::vector<TJson>& Rejects) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  // The newest batch on top, its actions in the order they were queued.
  TJson store = TJson(Rejects);
  for (TJson& older : LoadArrayStore(kSyncRejectsFile)) store.push_back(std::move(older));
  SaveStore(kSyncRejectsFile, store);
}

std::string TVelkanManager::HandleSyncRejects() {
  TJson answer = TJson::object();
  answer["ok"] = true;
  std::lock_guard<std::recursive_mutex> guard(Lock);
  answer["rejects"] = LoadArrayStore(kSyncRejectsFile);
  return DumpCompact(answer);
}

std::string TVelkanManager::HandleSyncRejectRetry(const TJson& Body, int& Status,
                                                  const std::string& SessionToken) {
  Status = 200;
  const std::string id = Trim(JsonText(Body, "id"));
  TJson action;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TJson store = LoadArrayStore(kSyncRejectsFile);
    // Two clicks must not post the same remittance twice.
    std::string refusal;
    auto it = IdleReject(store, id, RetryingRejects, Status, refusal);
    if (!it) return refusal;
    RetryingRejects.push_back(id);
    action = (**it)["action"];
  }
  struct TRetryMark {
    TVelkanManager& M;
    const std::string& Id;
    ~TRetryMark() {
      std::lock_guard<std::recursive_mutex> guard(M.Lock);
      std::erase(M.RetryingRejects, Id);
    }
  } mark{*this, id};

  // The replay runs without Lock: the route it reaches may need it.
  TLocalRequest request;
  std::string reason;
  TLocalAnswer answer;
  bool merged = false;
  if (ReadMobileAction(action, request, reason)) {
    request.SessionToken = SessionToken;
    answer = SendToSelf(request);
    merged = ReplayMerged(answer);
    if (!merged) reason = ReplayRefusalReason(answer);
  }

  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson store = LoadArrayStore(kSyncRejectsFile);
  auto it = FindReject(store, id);
  if (merged) {
    if (it != store.end()) {
      store.erase(it);
      SaveStore(kSyncRejectsFile, store);
    }
    TJson done = TJson::object();
    done["ok"] = true;
    done["merged"] = true;
    done["message"] = "The action was applied and left the list.";
    return DumpCompact(done);
  }
  if (it != store.end()) {
    TJson& entry = *it;
    entry["status"] = answer.Status;
    entry["error"] = reason;
    entry["answer"] = platform::Utf8Head(answer.Body, kRejectAnswerChars);
    entry["attempts"] =
        (entry["attempts"].is_number_integer() ? entry["attempts"].get<int>() : 1) + 1;
    entry["lastTriedAt"] = platform::LocalTimestamp();
    SaveStore(kSyncRejectsFile, store);
  }
  Status = 422;
  return RefusalText("The action was refused again: " + reason);
}

std::string TVelkanManager::HandleSyncRejectDiscard(const TJson& Body, int& Status) {
  Status = 200;
  const std::string id = Trim(JsonText(Body, "id"));
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson store = LoadArrayStore(kSyncRejectsFile);
  std::string refusal;
  auto it = IdleReject(store, id, RetryingRejects, Status, refusal);
  if (!it) return refusal;
  store.erase(*it);
  SaveStore(kSyncRejectsFile, store);
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["message"] = "Refused action discarded.";
  return DumpCompact(answer);
}
