/*
 * Reads request fields and writes answers for the fleet API handlers. Body members are read
 * leniently: a missing or wrongly typed member gives the fallback, not an error. Query periods,
 * bodies and client references are checked instead, and a bad one is refused with a JSON error
 * through Refuse. Answers go through AnswerLater, which sends at once or leaves the builder in the
 * call's Pending slot. The grant checks decide what a caller may see.
 */
#include "web/fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text.h"
#include "suite/access/rbac.h"
#include "suite/core/json.h"
#include "web/uapi.h"

namespace fleet {

namespace {

// Null for a body that is not an object and for an absent member, so every field reader falls back
// the same way.
const Json* Member(const Json& body, std::string_view name) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(name);
  return it == body.end() ? nullptr : &*it;
}

}  // namespace

std::string TextField(const Json& body, std::string_view name, std::string_view fallback) {
  const Json* m = Member(body, name);
  if (m && m->is_string()) return m->get<std::string>();
  return std::string(fallback);
}

double NumberField(const Json& body, std::string_view name, double fallback) {
  const Json* m = Member(body, name);
  if (m && m->is_number()) return m->get<double>();
  return fallback;
}

// Only a real JSON true counts: the text "true" or the number 1 both give false.
bool BoolField(const Json& body, std::string_view name) {
  const Json* m = Member(body, name);
  return m && m->is_boolean() && m->get<bool>();
}

// Out-of-range values are clamped, not wrapped: 5000000000 gives INT32_MAX, 2.5 rounds to 2 and
// 3.5 to 4.
int32_t IntField(const Json& body, std::string_view name, int32_t fallback) {
  const Json* m = Member(body, name);
  if (!m || !m->is_number()) return fallback;
  // Whole JSON numbers are exact as integers; only fractions go through
  // the (round-half-even) float path.
  if (m->is_number_unsigned())
    return static_cast<int32_t>(
        std::min<unsigned long long>(m->get<unsigned long long>(), INT32_MAX));
  if (m->is_number_integer())
    return static_cast<int32_t>(std::clamp<long long>(m->get<long long>(), INT32_MIN, INT32_MAX));
  double v = std::nearbyint(m->get<double>());  // default mode: to nearest, ties to even
  if (std::isnan(v)) return fallback;
  // Clamped before the cast, since casting a double outside the int32 range is undefined.
  if (v <= INT32_MIN) return INT32_MIN;
  if (v >= INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(v);
}

std::string QueryText(const THttpRequest& req, const std::string& name) { return req.Param(name); }

// A leading '+' is allowed. Empty text, trailing characters such as "12a", a leading space or an
// out-of-range number all give 0, so 0 cannot be told apart from a bad value.
int32_t QueryInt(const THttpRequest& req, const std::string& name) {
  std::string text = req.Param(name);
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last) return 0;
  return value;
}

// Either date may be empty, leaving that end open; a non-empty one must parse as a day. The
// trimmed values stay in `period` even when refused.
bool ReadPeriodDates(TFleetCall& call, const std::string& from, const std::string& to,
                     TFleetPeriod& period) {
  period = TFleetPeriod{platform::Trim(from), platform::Trim(to)};
  const std::pair<const char*, const std::string*> dates[] = {{"The from date", &period.From},
                                                              {"The to date", &period.To}};
  for (const auto& [what, value] : dates) {
    if (!value->empty() && !TFleetDB::TryParseIsoDate(*value)) {
      Refuse(call, std::string(what) + kNotADay);
      return false;
    }
  }
  // Compared as strings, which for yyyy-mm-dd text is date order.
  if (!period.From.empty() && !period.To.empty() && period.To < period.From) {
    Refuse(call, kPeriodBackwards);
    return false;
  }
  return true;
}

// With none of date, from or to given, the answer is true with no period. A lone date becomes a
// one-day period with From equal to To.
bool QueryPeriod(TFleetCall& call, std::optional<TFleetPeriod>& period) {
  period.reset();
  const std::string date = platform::Trim(QueryText(call.Req, "date"));
  const std::string from = platform::Trim(QueryText(call.Req, "from"));
  const std::string to = platform::Trim(QueryText(call.Req, "to"));
  if (date.empty() && from.empty() && to.empty()) return true;
  auto refuse = [&](const std::string& message) {
    Refuse(call, message);
    return false;
  };
  if (!date.empty() && (!from.empty() || !to.empty()))
    return refuse("Ask for one day (date) or for a period (from and to), not both.");
  if (date.empty() && (from.empty() || to.empty()))
    return refuse("A period needs both its from and its to date, written yyyy-mm-dd.");
  if (!date.empty()) {
    if (!TFleetDB::TryParseIsoDate(date)) return refuse(std::string("The date") + kNotADay);
    period = TFleetPeriod{date, date};
    return true;
  }
  TFleetPeriod p;
  if (!ReadPeriodDates(call, from, to, p)) return false;
  period = std::move(p);
  return true;
}

std::optional<Json> OptionalBody(const TFleetCall& call) {
  std::optional<Json> body = TFleetApiThread::ParseJsonObject(call.Req.Body);
  // What the interface once added for itself (the session token) is never a field.
  if (body) DropClientMembers(*body);
  return body;
}

std::optional<Json> RequireBody(TFleetCall& call, const char* message) {
  std::optional<Json> body;
  try {
    body = OptionalBody(call);
  } catch (const Json::out_of_range& e) {
    // JSON can write a number (1e400) that no double holds: the caller's
    // mistake, not the engine's, and no amount the ledger could book.
    if (e.id != 406) throw;
    Refuse(call, kNumberOutOfRange, 400);
    return std::nullopt;
  }
  // When no object comes back, the caller's message is sent with status 400, and the empty
  // optional tells the caller to stop.
  if (!body) Refuse(call, message, 400);
  return body;
}

// The body's clientRef wins over the Idempotency-Key header. A non-text clientRef reads as empty
// here, which is why WriteOnce checks its type first.
std::string ClientRef(const TFleetCall& call, const Json& body) {
  std::string key = platform::Trim(TextField(body, "clientRef"));
  if (key.empty()) key = platform::Trim(call.Req.Header("Idempotency-Key"));
  return key;
}

std::optional<TWriteOnce> WriteOnce(TFleetCall& call, const Json& body, const char* kind,
                                    const TFleetDB::TKeyedWrite& write) {
  // A null clientRef counts as absent; any other non-text value is refused rather than quietly
  // treated as missing.
  if (const Json* m = Member(body, "clientRef"); m && !m->is_string() && !m->is_null()) {
    Refuse(call, "The client reference must be text.");
    return std::nullopt;
  }
  TWriteOnce once;
  std::string error;
  if (!call.Db.WriteOnce(ClientRef(call, body), kind, write, once.DocumentNo, once.Repeated,
                         error)) {
    Refuse(call, error);
    return std::nullopt;
  }
  return once;
}

void Refuse(TFleetCall& call, const std::string& message, int status) {
  TFleetApiThread::SendJson(TFleetApiThread::ErrorBody(message), status, call.Reply);
}

Json OkObject() {
  Json j = Json::object();
  j["ok"] = true;
  return j;
}

void Answer(TFleetCall& call, Json object) {
  AnswerLater(call, [object = std::move(object)]() mutable { return std::move(object); });
}

// With a Pending slot the builder is stored and run later by whoever owns the slot; otherwise it
// is built and sent with status 200 now.
void AnswerLater(TFleetCall& call, std::function<Json()> build) {
  if (call.Pending) {
    *call.Pending = std::move(build);
    return;
  }
  SendAnswer(build(), call.Reply);
}

void SendAnswer(const Json& object, THttpReply& reply) {
  // A stray invalid byte in stored text is replaced rather than failing
  // the whole answer.
  TFleetApiThread::SendJson(object.dump(-1, ' ', false, Json::error_handler_t::replace), 200,
                            reply);
}

// A call without a grant sees financials. Pickup codes, by contrast, need a grant with the gate
// on, a signed-in user and edit rights.
bool SeesFinancials(const TFleetCall& call) { return !call.Grant || call.Grant->CanViewFinancials; }

bool SeesPickupCodes(const TFleetCall& call) {
  return call.Grant && call.Grant->GateOn && call.Grant->SignedIn && call.Grant->CanEdit;
}

void RefuseRestricted(TFleetCall& call) {
  TFleetApiThread::SendJson(kRbacRestricted, 403, call.Reply);
}

}  // namespace fleet
