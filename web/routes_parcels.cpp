// Parcels carried between stages and vehicle service visits.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "documents/ureceipt.h"
#include "ledger/udb.h"
#include "platform/clock.h"
#include "suite/access/rbac.h"
#include "suite/access/throttle.h"
#include "web/fields.h"
#include "web/uapi.h"

namespace fleet {

namespace {

// Whether an answer about a parcel carries its pickup code. The waybill
// itself never prints it, so only the "pickupCode" member depends on this.
enum class TCodeShown {
  Member,   // the booking, and staff who may edit looking a lost code up
  Nowhere,  // "pickupCode" (when the answer has it) is empty text
};

// The waybill answer; `withCodeMember` false leaves "pickupCode" out (the
// collection answer never had it).
void AnswerWaybill(TFleetCall& call, const TParcelRecord& p, bool withCodeMember,
                   TCodeShown shown) {
  TFleetSettings settings;
  call.Db.LoadSettings(settings);
  const std::string code = shown == TCodeShown::Nowhere ? "" : p.PickupCode;
  Json answer = OkObject();
  answer["id"] = p.Id;
  answer["waybillNo"] = p.WaybillNo;
  if (withCodeMember) answer["pickupCode"] = code;
  answer["status"] = p.Status;
  answer["waybillHTML"] = TReceiptFormatter::BuildWaybillHtml(p, settings);
  answer["thermal80mm"] = TReceiptFormatter::BuildWaybillThermal(p, settings);
  Answer(call, answer);
}

// A parcel named by "id" (or "parcelId") and "waybillNo" (or "no").
struct TParcelRef {
  int32_t Id;
  std::string Waybill;
};

TParcelRef ParcelRefOf(const Json& body) {
  return {IntField(body, "id", IntField(body, "parcelId", 0)),
          TextField(body, "waybillNo", TextField(body, "no", ""))};
}

// Wrong pickup codes are throttled exactly like wrong PINs, the parcel
// standing for the account: four digits must not be guessable by trying
// them all, on one parcel or across many from one address.
class TPickupGuard {
 public:
  TPickupGuard(TFleetCall& call, const TParcelRecord& parcel)
      : Throttle(call.PickupThrottle),
        ParcelKey("parcel " + std::to_string(parcel.Id)),
        Address(call.Req.RemoteAddr) {}

  // Whole seconds until a code may be tried again; 0 when it may now.
  int SecondsLocked() const {
    return Throttle ? Throttle->SecondsLocked(ParcelKey, Address, platform::Now()) : 0;
  }
  void Failed() {
    if (Throttle) Throttle->RecordFailure(ParcelKey, Address, platform::Now());
  }
  void Succeeded() {
    if (Throttle) Throttle->RecordSuccess(ParcelKey, Address);
  }

 private:
  TSignInThrottle* Throttle;
  std::string ParcelKey;
  std::string Address;
};

void RefuseThrottled(TFleetCall& call, int seconds) {
  TFleetApiThread::SendJson(ThrottledAnswer("pickup codes", seconds), 429, call.Reply);
}

}  // namespace

void Parcel(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  const Json& b = *body;
  TParcelRecord record;
  auto once = WriteOnce(call, b, "parcel", [&](std::string& waybillNo, std::string& error) {
    if (!call.Db.BookParcel(TextField(b, "createdDate"), TextField(b, "senderName"),
                            TextField(b, "senderPhone"), TextField(b, "receiverName"),
                            TextField(b, "receiverPhone"), TextField(b, "originStage"),
                            TextField(b, "destStage"), TextField(b, "plateNo"),
                            TextField(b, "itemDesc"), NumberField(b, "feeKES"),
                            TextField(b, "paymentMode", "Stage Cash"),
                            TextField(b, "status", "Dispatched"), record, error))
      return false;
    waybillNo = record.WaybillNo;
    return true;
  });
  if (!once) return;
  // NOTE: a repeat shows the pickup code again, like the booking it
  // repeats: only the client that chose the key can send it.
  if (once->Repeated && !call.Db.LoadParcel(0, once->DocumentNo, record))
    throw std::runtime_error("waybill " + once->DocumentNo + " of a client reference is missing");
  if (WantsLeanAnswer(call, b)) {
    // The booking's members without the waybill and slip; the code beside
    // the record, as on the waybill.
    Json answer = OkObject();
    answer["id"] = record.Id;
    answer["waybillNo"] = record.WaybillNo;
    answer["pickupCode"] = record.PickupCode;
    answer["status"] = record.Status;
    answer["record"] = ToJson(record);
    return Answer(call, std::move(answer));
  }
  AnswerWaybill(call, record, true, TCodeShown::Member);
}

void ParcelCollect(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  const TParcelRef ref = ParcelRefOf(*body);
  const std::string code = TextField(*body, "pickupCode");
  const std::string status = TextField(*body, "status", "Collected");
  // Only a collection checks a code, and only a parcel that exists has one.
  TParcelRecord parcel;
  const bool checksCode =
      TFleetDB::CollectsParcel(status) && call.Db.LoadParcel(ref.Id, ref.Waybill, parcel);
  TPickupGuard guard(call, parcel);
  if (checksCode) {
    // Refused whatever the code: a right one answered during the pause
    // would tell a guesser which it was.
    if (int wait = guard.SecondsLocked(); wait > 0) return RefuseThrottled(call, wait);
  }
  TParcelRecord record;
  std::string error;
  const bool done = call.Db.SetParcelStatus(ref.Id, ref.Waybill, code, status, record, error);
  if (checksCode) {
    if (done)
      guard.Succeeded();
    else if (!TFleetDB::PickupCodeMatches(parcel, code))
      guard.Failed();
  }
  if (!done) return Refuse(call, error);
  AnswerWaybill(call, record, false, TCodeShown::Nowhere);
}

void ParcelView(TFleetCall& call) {
  TParcelRef ref{0, ""};
  if (call.Req.Method == "POST") {
    // No missing-body answer here: an empty body just finds nothing.
    if (auto body = OptionalBody(call)) ref = ParcelRefOf(*body);
  } else {
    ref.Id = QueryInt(call.Req, "id");
    ref.Waybill = QueryText(call.Req, "waybillNo");
    if (ref.Waybill.empty()) ref.Waybill = QueryText(call.Req, "no");
  }
  TParcelRecord record;
  if (!call.Db.LoadParcel(ref.Id, ref.Waybill, record))
    return Refuse(call, "Parcel waybill not found.", 404);
  AnswerWaybill(call, record, true,
                SeesPickupCodes(call) ? TCodeShown::Member : TCodeShown::Nowhere);
}

void ServiceLog(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  const Json& b = *body;
  TServiceLogRecord record;
  auto once = WriteOnce(call, b, "service log", [&](std::string& logId, std::string& error) {
    if (!call.Db.AddServiceLog(TextField(b, "serviceDate"), TextField(b, "plateNo"),
                               TextField(b, "serviceType", "General Service"),
                               IntField(b, "currentKm"), IntField(b, "nextDueKm"),
                               NumberField(b, "costKES"), TextField(b, "garageName"), record,
                               error))
      return false;
    logId = std::to_string(record.Id);
    return true;
  });
  if (!once) return;
  if (once->Repeated && !call.Db.LoadServiceLog(std::stoi(once->DocumentNo), record))
    throw std::runtime_error("service log " + once->DocumentNo +
                             " of a client reference is missing");
  Json answer = OkObject();
  answer["id"] = record.Id;
  answer["plateNo"] = record.PlateNo;
  answer["nextDueKm"] = record.NextDueKm;
  Answer(call, answer);
}

}  // namespace fleet
