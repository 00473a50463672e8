// The owner and crew alerts: settings, the digest sent now, a test message,
// the preview and the log. Sending runs after the fleet lock is let go
// (the engine takes it itself around the books), so a slow gateway holds
// up no clerk.
#include <algorithm>
#include "ledger/udb.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "web/alerts.h"
#include "web/fields.h"
#include "web/uapi.h"

namespace fleet {

namespace {

constexpr char kAlertsUnavailable[] = "Alerts are not available on this engine.";
constexpr char kPhoneRequired[] = "Enter the phone number to send the test to.";
constexpr char kOwnerRequired[] = "Choose the owner (their phone number) to preview.";

bool KnownKind(const std::string& kind) {
  const auto& kinds = alerts::TemplateKinds();
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The body's "date" (trimmed), today when it is blank; false after
// answering 400 when it is not a real day.
bool DayField(TFleetCall& call, const Json& body, std::string& day) {
  // Trimmed first, so a date of spaces counts as blank and becomes today's local date, which is
  // then checked like any given date.
  day = platform::Trim(TextField(body, "date"));
  if (day.empty()) day = platform::LocalDate();
  if (TFleetDB::TryParseIsoDate(day)) return true;
  Refuse(call, std::string("The date") + kNotADay);
  return false;
}

// A missing or non-text "kind" takes `fallback`. A refusal lists every known kind; kinds a and b
// give "The kind must be one of a, b."
bool KindField(TFleetCall& call, const Json& body, const char* fallback, std::string& kind) {
  kind = platform::Trim(TextField(body, "kind", fallback));
  if (KnownKind(kind)) return true;
  std::string kinds;
  for (const std::string& k : alerts::TemplateKinds()) kinds += (kinds.empty() ? "" : ", ") + k;
  Refuse(call, "The kind must be one of " + kinds + ".");
  return false;
}

Json BatchJson(const alerts::TBatch& b) {
  Json a = OkObject();
  a["owners"] = b.Owners;
  a["sent"] = b.Sent;
  a["failed"] = b.Failed;
  a["skipped"] = b.Skipped;
  a["alreadySent"] = b.AlreadySent;
  a["skippedList"] = b.SkippedList;
  return a;
}

// OkObject comes first, then each settings member in the settings' own order, so "ok" leads the
// answer.
Json SettingsAnswer(const alerts::TAlertSettings& s) {
  Json a = OkObject();
  const Json settings = alerts::SettingsJson(s);
  for (auto it = settings.begin(); it != settings.end(); ++it) a[it.key()] = it.value();
  return a;
}

}  // namespace

void AlertSettings(TFleetCall& call) {
  // A GET answers the stored settings. Any other method applies the body as changes over them, and
  // the settings are saved only when ApplySettings accepts the body.
  if (call.Req.Method == "GET") return Answer(call, SettingsAnswer(alerts::LoadSettings(call.Db)));
  auto body = RequireBody(call);
  if (!body) return;
  alerts::TAlertSettings s = alerts::LoadSettings(call.Db);
  std::string error;
  if (!alerts::ApplySettings(*body, platform::Now(), s, error)) return Refuse(call, error);
  alerts::SaveSettings(call.Db, s);
  Answer(call, SettingsAnswer(s));
}

void AlertDigestNow(TFleetCall& call) {
  if (!call.Alerts) return Refuse(call, kAlertsUnavailable, 503);
  // The body is optional: none, or a body that is not an object, sends the digest for today.
  const Json body = OptionalBody(call).value_or(Json::object());
  std::string day;
  if (!DayField(call, body, day)) return;
  // The engine pointer and day are captured by value because the job runs after this route has
  // returned, once the fleet lock is released.
  AnswerLater(call, [engine = call.Alerts, day] { return BatchJson(engine->DigestNow(day)); });
}

void AlertTest(TFleetCall& call) {
  if (!call.Alerts) return Refuse(call, kAlertsUnavailable, 503);
  auto body = RequireBody(call);
  if (!body) return;
  const std::string phone = platform::Trim(TextField(*body, "phone"));
  if (phone.empty()) return Refuse(call, kPhoneRequired);
  std::string kind;
  if (!KindField(call, *body, "test", kind)) return;
  AnswerLater(call, [engine = call.Alerts, phone, kind] {
    return BatchJson(engine->SendTest(phone, kind));
  });
}

// Needs no alerts engine: the preview text comes from the store, and a failure there is answered
// 404 with its sentence.
void AlertPreview(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  const std::string owner = platform::Trim(TextField(*body, "ownerPhone"));
  if (owner.empty()) return Refuse(call, kOwnerRequired);
  std::string kind, day;
  // The kind is checked before the day, so a request wrong in both is refused for its kind.
  if (!KindField(call, *body, "digest", kind) || !DayField(call, *body, day)) return;
  std::string text, error;
  if (!alerts::PreviewText(call.Db, owner, kind, day, text, error)) return Refuse(call, error, 404);
  Json a = OkObject();
  a["text"] = text;
  a["parts"] = alerts::SmsParts(text);
  Answer(call, a);
}

void AlertLog(TFleetCall& call) {
  // Callers without the money right get the staff gate's 403 before the period is read.
  if (!SeesFinancials(call)) return RefuseRestricted(call);
  TFleetPeriod period;
  // Blank ends are open ends. When this gives false, a bad date or a backwards period has already
  // been answered 400.
  if (!ReadPeriodDates(call, platform::Trim(QueryText(call.Req, "from")),
                       platform::Trim(QueryText(call.Req, "to")), period))
    return;
  Json entries = Json::array();
  for (const TAlertLogRecord& r : call.Db.AlertLog(period.From, period.To)) {
    Json e = Json::object();
    e["kind"] = r.Kind;
    e["phone"] = r.Phone;
    e["parts"] = r.Parts;
    e["status"] = r.Status;
    e["providerAnswer"] = r.ProviderAnswer;
    e["time"] = r.CreatedAt;
    e["id"] = r.Id;
    e["channel"] = r.Channel;
    e["text"] = r.Body;
    e["attempts"] = r.Attempts;
    e["retryAt"] = r.RetryAt;
    entries.push_back(std::move(e));
  }
  Json a = OkObject();
  a["entries"] = std::move(entries);
  Answer(call, a);
}

}  // namespace fleet
