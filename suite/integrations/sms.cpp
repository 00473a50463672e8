/*
 * Sends an SMS by modem or through the MSpace gateway, and keeps a short log of MSpace sends.
 * HandleSmsSend checks the body, loads the integration settings under Lock, picks the channel and
 * hands off. SendViaMspace builds one of three request shapes (a GET path, an XML POST, or a JSON
 * POST otherwise), reads MSpace's answer and logs the outcome through AppendSmsLog. SendViaMspace
 * sets Status itself: 200, or 422 for missing settings, or 502 for a failed exchange.
 */
#include "platform/clock.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr char kMspaceChannel[] = "MSpace Bulk SMS v2";
// The log keeps at most this many entries, with the newest first.
constexpr int kSmsLogLimit = 50;
constexpr int kMspaceSentStatus = 111;  // MSpace's per-recipient "accepted" code
constexpr size_t kRawAnswerChars = 240;

constexpr char kRecipientAndMessageRequired[] =
    "Recipient phone number(s) and SMS message text are required.";
constexpr char kMspaceSettingsMissing[] =
    "Enter your MSpace Username, Secret Key, and Sender ID first.";
constexpr char kMspaceFailedSummary[] =
    "Check endpoint URL, lowercase apikey header, username & senderId.";

// A per-request override of an MSpace setting. A blank override counts as
// absent: the settings form never receives the stored key back, so a blank
// field must not wipe the key for this send.
std::string MspaceSetting(const TJson& request, const TJson& integrations, const char* key,
                          const std::string& fallback) {
  // The request value wins, then the stored value, then the fallback. A stored value of only
  // spaces trims to empty, which for the three required keys leads to the 422 refusal.
  std::string value = Trim(JsonText(request, key));
  if (value.empty()) value = Trim(JsonTextOr(integrations, key, fallback));
  return value;
}

// For example, Format2("", 2, "/", 3, " x") gives "2/3 x".
std::string Format2(const char* before, int a, const char* middle, int b, const char* after) {
  return before + std::to_string(a) + middle + std::to_string(b) + after;
}

}  // namespace

bool TVelkanManager::AppendSmsLog(const std::string& Channel, const std::string& Status,
                                  const std::string& Summary, int Recipients) {
  // The load, insert and save run under one lock, so two sends finishing together cannot overwrite
  // each other's entry. The mutex is recursive, so a caller already holding Lock may call this.
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson log = LoadSmsLog();
  TJson entry = TJson::object();
  entry["createdAt"] = platform::LocalTimestamp();
  entry["channel"] = Channel;
  entry["recipients"] = Recipients;
  entry["status"] = Status;
  entry["summary"] = Summary;
  // The newest entry goes first, and the oldest falls off the end once the log passes the limit.
  log.insert(log.begin(), entry);
  while (log.size() > static_cast<size_t>(kSmsLogLimit)) log.erase(log.size() - 1);
  try {
    SaveStore(kSmsLogFile, log);
  } catch (const std::exception&) {
    // The message has already gone out. A log that cannot be written must
    // not turn that into an error answer, which would invite a second send.
    return false;
  }
  return true;
}

std::string TVelkanManager::SendViaMspace(const TJson& Request, const TJson& Integrations,
                                          const std::string& Recipient, const std::string& Message,
                                          int& Status) {
  // Every later path overwrites this only on a refusal or a gateway failure.
  Status = 200;
  const std::string api_key = MspaceSetting(Request, Integrations, "mspaceApiKey", "");
  const std::string username = MspaceSetting(Request, Integrations, "mspaceUsername", "");
  const std::string sender_id = MspaceSetting(Request, Integrations, "mspaceSenderId", "");
  // The method is upper-cased, so "get" picks the GET form. A blank or unknown method falls
  // through to the JSON POST.
  const std::string method =
      UpperAscii(MspaceSetting(Request, Integrations, "mspaceMethod", "POST_JSON"));
  const std::string endpoint = MspaceEndpoint(&Integrations);
  // The refusal comes before any network call. The endpoint is not checked here.
  if (api_key.empty() || username.empty() || sender_id.empty()) {
    Status = 422;
    return RefusalText(kMspaceSettingsMissing);
  }

  std::string answer_text;
  int http_status = 0;
  bool sent;
  if (method == "GET") {
    // The recipient list goes in as typed: MSpace reads its commas.
    std::string url = endpoint + "/apikey=" + UrlEncode(api_key) +
                      "/username=" + UrlEncode(username) + "/senderId=" + UrlEncode(sender_id) +
                      "/recipient=" + Recipient + "/message=" + UrlEncode(Message);
    sent = HttpRequest("GET", url, "", "", "application/json", {}, answer_text, http_status);
  } else if (method == "POST_XML") {
    // Every field is XML-escaped. The key travels only in the apikey header, as in the JSON form.
    std::string body = "<sms><username>" + XmlEscape(username) + "</username><senderId>" +
                       XmlEscape(sender_id) + "</senderId><recipient>" + XmlEscape(Recipient) +
                       "</recipient><message>" + XmlEscape(Message) + "</message></sms>";
    sent = HttpRequest("POST", endpoint, body, "application/xml", "application/xml",
                       {"apikey: " + api_key}, answer_text, http_status);
  } else {
    TJson body = TJson::object();
    body["username"] = username;
    body["senderId"] = sender_id;
    body["recipient"] = Recipient;
    body["message"] = Message;
    sent = HttpRequest("POST", endpoint, DumpCompact(body), "application/json", "application/json",
                       {"apikey: " + api_key}, answer_text, http_status);
  }

  // A failed exchange is logged as one recipient, however many numbers were given. For example,
  // HTTP 401 logs "Failed (HTTP 401)".
  if (!sent || http_status >= 400) {
    Status = 502;
    AppendSmsLog(kMspaceChannel, "Failed (HTTP " + std::to_string(http_status) + ")",
                 kMspaceFailedSummary, 1);
    // No answer at all says nothing about the username or key.
    const bool unreached = !sent && http_status == 0 && !answer_text.empty();
    return RefusalText(unreached
                           ? UnreachableText("MSpace")
                           : "Could not send via MSpace (error " + std::to_string(http_status) +
                                 "). Check your Username, Secret Key, and Sender ID.",
                       {{"httpStatus", http_status}});
  }

  TJson reply = ParseJsonLimited(answer_text);
  // Each item counts as accepted only when its status is the integer 111; a string "111" does not
  // count. For example, [{"status":111},{"status":112}] gives 1 of 2, ok true, and "1/2 recipients
  // confirmed".
  if (reply.is_object() && reply.contains("message") && reply["message"].is_array()) {
    const TJson& items = reply["message"];
    int total = static_cast<int>(items.size());
    int sent_count = 0;
    for (const TJson& item : items)
      if (item.is_object() && item.contains("status") && item["status"].is_number_integer() &&
          item["status"].get<long long>() == kMspaceSentStatus)
        ++sent_count;
    TJson answer = TJson::object();
    // The HTTP status stays 200 even when no recipient was accepted. Callers must read ok.
    answer["ok"] = sent_count >= 1;
    answer["channel"] = "mspace";
    answer["sentCount"] = sent_count;
    answer["totalCount"] = total;
    answer["mspaceResponse"] = reply;
    // The noun agrees with the total: "1/1 recipient", "0/2 recipients".
    answer["message"] = Format2(
        "MSpace Bulk SMS v2 dispatched: ", sent_count, "/", total,
        total == 1 ? " recipient confirmed (status 111)." : " recipients confirmed (status 111).");
    AppendSmsLog(
        kMspaceChannel, sent_count >= 1 ? "Sent (111)" : "Rejected",
        Format2("", sent_count, "/", total,
                total == 1 ? " message accepted by MSpace v2" : " messages accepted by MSpace v2"),
        total);
    return DumpCompact(answer);
  }

  // Anything else (text, another JSON shape) still means MSpace took the
  // request; the start of its answer is shown for the owner to read.
  AppendSmsLog(kMspaceChannel, "Dispatched", "MSpace response received", 1);
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["channel"] = "mspace";
  answer["message"] = "Message sent via MSpace.";
  answer["raw"] = platform::Utf8Head(answer_text, kRawAnswerChars);
  return DumpCompact(answer);
}

std::string TVelkanManager::HandleSmsSend(const TJson& Body, int& Status) {
  Status = 200;
  // "recipient" is preferred; "recipients" is read only when it is absent.
  const std::string recipient = Trim(JsonTextOr(Body, "recipient", JsonText(Body, "recipients")));
  const std::string message = Trim(JsonText(Body, "message"));
  const std::string modem_port = Trim(JsonText(Body, "modemPort"));
  if (recipient.empty() || message.empty()) {
    Status = 422;
    return RefusalText(kRecipientAndMessageRequired);
  }
  TJson integrations;
  {
    // The lock covers only the settings load, so it is not held across the network exchange.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    integrations = LoadIntegrations();
  }
  const std::string channel = LowerAscii(
      Trim(JsonTextOr(Body, "channel", JsonTextOr(integrations, "defaultSmsChannel", "mspace"))));
  if (channel == "modem") return SendViaModem(integrations, modem_port, recipient, message, Status);
  return SendViaMspace(Body, integrations, recipient, message, Status);
}
