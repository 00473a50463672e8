// Parcels carried between stages and vehicle service visits.
#include "documents/ureceipt.h"
#include "ledger/udb.h"
#include "web/fields.h"
#include "web/uapi.h"

namespace fleet {

namespace {

// The waybill answer; the pickup code is left out after a collection.
void AnswerWaybill(TFleetCall& call, const TParcelRecord& p, bool withPickupCode) {
  TFleetSettings settings;
  call.Db.LoadSettings(settings);
  Json answer = OkObject();
  answer["id"] = p.Id;
  answer["waybillNo"] = p.WaybillNo;
  if (withPickupCode) answer["pickupCode"] = p.PickupCode;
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

}  // namespace

void Parcel(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  const Json& b = *body;
  TParcelRecord record;
  std::string error;
  if (!call.Db.BookParcel(
          TextField(b, "createdDate"), TextField(b, "senderName"), TextField(b, "senderPhone"),
          TextField(b, "receiverName"), TextField(b, "receiverPhone"), TextField(b, "originStage"),
          TextField(b, "destStage"), TextField(b, "plateNo"), TextField(b, "itemDesc"),
          NumberField(b, "feeKES"), TextField(b, "paymentMode", "Stage Cash"),
          TextField(b, "status", "Dispatched"), record, error))
    return Refuse(call, error);
  AnswerWaybill(call, record, true);
}

void ParcelCollect(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  const TParcelRef ref = ParcelRefOf(*body);
  TParcelRecord record;
  std::string error;
  if (!call.Db.SetParcelStatus(ref.Id, ref.Waybill, TextField(*body, "pickupCode"),
                               TextField(*body, "status", "Collected"), record, error))
    return Refuse(call, error);
  AnswerWaybill(call, record, false);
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
  AnswerWaybill(call, record, true);
}

void ServiceLog(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  const Json& b = *body;
  TServiceLogRecord record;
  std::string error;
  if (!call.Db.AddServiceLog(TextField(b, "serviceDate"), TextField(b, "plateNo"),
                             TextField(b, "serviceType", "General Service"),
                             IntField(b, "currentKm"), IntField(b, "nextDueKm"),
                             NumberField(b, "costKES"), TextField(b, "garageName"), record, error))
    return Refuse(call, error);
  Json answer = OkObject();
  answer["id"] = record.Id;
  answer["plateNo"] = record.PlateNo;
  answer["nextDueKm"] = record.NextDueKm;
  Answer(call, answer);
}

}  // namespace fleet
