// The one set of helpers every fleet route uses: reading typed fields from
// a request body or the query string, and building the answers (the
// missing-body answer, the refusal envelope, success objects).
//
// Field rules: a text field takes a member only when it is a JSON string; a
// number field only when it is a JSON number; an integer field takes a JSON
// number rounded to the nearest integer with halves to even. Anything else
// yields the caller's fallback. Query integers are 0 when absent or not a
// decimal integer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ledger/udb.h"
#include "web/routes.h"

namespace fleet {

using Json = nlohmann::ordered_json;

inline constexpr const char* kMissingBody = "Please check the entered details and try again.";
inline constexpr const char* kNumberOutOfRange =
    "A number in the request is out of range: amounts are finite numbers up to KES "
    "100,000,000.00.";

std::string TextField(const Json& body, std::string_view name, std::string_view fallback = "");
double NumberField(const Json& body, std::string_view name, double fallback = 0);
// Values beyond the 32-bit range saturate at its ends.
int32_t IntField(const Json& body, std::string_view name, int32_t fallback = 0);

// True only for a JSON true.
bool BoolField(const Json& body, std::string_view name);

std::string QueryText(const THttpRequest& req, const std::string& name);
int32_t QueryInt(const THttpRequest& req, const std::string& name);

// The period a read covers, from the query string: "date" (one working
// day) or "from" and "to" (both ends included), each "yyyy-mm-dd". Stays
// empty when none of the three is given (empty counts as not given). A
// date that is not a real day, a period with one end only, both forms at
// once, or an end before the start is answered here (400 with a sentence)
// and gives false.
bool QueryPeriod(TFleetCall& call, std::optional<TFleetPeriod>& period);
// The one reader of a "from" / "to" pair (trimmed): each empty (an open
// end) or a real day, and not backwards. False after answering 400.
inline constexpr const char* kNotADay = " must be a real day written yyyy-mm-dd, such as 2026-03-31.";
inline constexpr const char* kPeriodBackwards =
    "The period ends before it begins: to must not come before from.";
bool ReadPeriodDates(TFleetCall& call, const std::string& from, const std::string& to,
                     TFleetPeriod& period);

// The body as a JSON object, or nothing when it is empty or another JSON
// value. Invalid JSON throws (the handler answers 500 with the parser's
// message).
std::optional<Json> OptionalBody(const TFleetCall& call);

// Like OptionalBody, but a missing body is answered here with 400 and
// `message`, and a number JSON can write but no double holds (1e400) with
// 400 and kNumberOutOfRange; the route then just returns.
std::optional<Json> RequireBody(TFleetCall& call, const char* message = kMissingBody);

// ---- writes sent more than once ------------------------------------------
// The client's key of a write: the body's "clientRef" text when it is not
// blank, otherwise the Idempotency-Key header. The member wins because it
// travels with the very fields it stands for; a proxy may add or keep a
// header the client never meant for this body.
std::string ClientRef(const TFleetCall& call, const Json& body);

// What WriteOnce did.
struct TWriteOnce {
  std::string DocumentNo;  // of this write, or of the first one when repeated
  bool Repeated = false;   // nothing was written: answer the first document
};
// TFleetDB::WriteOnce with the call's client key and `kind`; a refusal is
// answered here (400 with its sentence) and gives nothing. A "clientRef"
// that is neither text nor null is refused rather than ignored: the client
// counts on it to keep a retry from booking twice.
std::optional<TWriteOnce> WriteOnce(TFleetCall& call, const Json& body, const char* kind,
                                    const TFleetDB::TKeyedWrite& write);

// {"ok":false,"error":message} with `status`.
void Refuse(TFleetCall& call, const std::string& message, int status = 400);

// {"ok":true}; routes append their keys in order and pass it to Answer.
Json OkObject();

// The object as compact JSON, status 200 (written out by SendAnswer once
// the fleet lock is released, when the call has a Pending slot).
void Answer(TFleetCall& call, Json object);
// The same for an answer built by `build`, which must not touch the store:
// it runs once the fleet lock is released.
void AnswerLater(TFleetCall& call, std::function<Json()> build);
void SendAnswer(const Json& object, THttpReply& reply);

// ---- the caller's rights (TFleetCall::Grant; none: everything granted) ----
// Money figures: balances, totals, amounts of remittances and payouts.
bool SeesFinancials(const TFleetCall& call);
// Sets the named members to null: how money is withheld from a caller without
// that right, keeping the shape the interface and integrators read.
template <size_t N>
void NullMembers(Json& object, const char* const (&names)[N]) {
  for (const char* name : names) object[name] = nullptr;
}
// Pickup codes of parcels already booked: only signed-in staff who may edit
// records, and only with staff access on (otherwise anyone on the network
// could read them).
bool SeesPickupCodes(const TFleetCall& call);
// 403 with the staff gate's "restricted by your administrator" answer.
void RefuseRestricted(TFleetCall& call);

}  // namespace fleet
