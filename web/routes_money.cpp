// Daily remittances, owner payouts and their printable documents.
#include <stdexcept>

#include "documents/ureceipt.h"
#include "ledger/udb.h"
#include "web/fields.h"
#include "web/uapi.h"

namespace fleet {

// What the receipt, stage pass and slip show is read under the fleet lock;
// they are laid out after it.
void AnswerReceipt(TFleetCall& call, const TRemittanceRecord& r) {
  // The settings and the stage pass are read here, before AnswerLater, and go into the closure
  // with the record copied in. The closure takes no reference to `call`, so anything the deferred
  // layout needs must be captured at this point.
  TFleetSettings settings;
  call.Db.LoadSettings(settings);
  AnswerLater(call, [r, settings = std::move(settings),
                     vehicle = TReceiptFormatter::LoadStagePass(call.Db, r.VehicleId)] {
    Json answer = OkObject();
    answer["receiptNo"] = r.ReceiptNo;
    answer["receiptHTML"] = TReceiptFormatter::BuildReceiptHtml(r, settings);
    // The pass is dated with the remittance's working day. The StagePass route passes an empty
    // date instead.
    answer["stagePassHTML"] = TReceiptFormatter::BuildStagePassHtml(settings, vehicle, r.WorkDate);
    answer["thermal80mm"] = TReceiptFormatter::BuildThermalReceipt(r, settings);
    return answer;
  });
}

// Unlike AnswerReceipt, the voucher is laid out at once, while the settings read is still current.
void AnswerVoucher(TFleetCall& call, const TOwnerPayoutRecord& p) {
  TFleetSettings settings;
  call.Db.LoadSettings(settings);
  Json answer = OkObject();
  answer["voucherNo"] = p.VoucherNo;
  answer["voucherHTML"] = TReceiptFormatter::BuildVoucherHtml(p, settings);
  Answer(call, answer);
}

void Remittance(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  const Json& b = *body;
  TRemittanceRecord record;
  // WriteOnce keys the posting by the client's reference under "remittance". The lambda posts the
  // remittance and hands back the receipt number to file against that reference. It returns false,
  // with `error` set, when the ledger refuses the posting.
  auto once = WriteOnce(call, b, "remittance", [&](std::string& receiptNo, std::string& error) {
    // If the body leaves them out, tripsCount defaults to 1 and paymentMode to "M-Pesa Paybill".
    if (!call.Db.RecordRemittance(
            IntField(b, "vehicleId"), TextField(b, "workDate"), IntField(b, "tripsCount", 1),
            TextField(b, "paymentMode", "M-Pesa Paybill"), TextField(b, "refCode"),
            NumberField(b, "grossKES"), NumberField(b, "fuelGarageKES"), TextField(b, "notes"),
            record, error))
      return false;
    // On a repeat the lambda is not what fills `record`, so the receipt is reloaded by this number
    // below.
    receiptNo = record.ReceiptNo;
    return true;
  });
  if (!once) return;
  // A repeat is answered with the first receipt as the books hold it now.
  if (once->Repeated && !call.Db.LoadRemittance(once->DocumentNo, record))
    throw std::runtime_error("receipt " + once->DocumentNo + " of a client reference is missing");
  // The lean answer holds the record as JSON without HTML. Its money members are not nulled here.
  if (WantsLeanAnswer(call, b)) {
    Json answer = OkObject();
    answer["receiptNo"] = record.ReceiptNo;
    answer["record"] = ToJson(record);
    return Answer(call, std::move(answer));
  }
  AnswerReceipt(call, record);
}

// The views reprint past documents, amounts and balances included; a new
// posting's own receipt or voucher is answered to whoever may post it.
void RemittanceView(TFleetCall& call) {
  // The rights check comes before any ledger read, so a refused caller learns nothing about
  // whether the receipt exists.
  if (!SeesFinancials(call)) return RefuseRestricted(call);
  TRemittanceRecord record;
  // A missing "no" parameter is passed on as it is and ends in the same 404 as an unknown number.
  if (!call.Db.LoadRemittance(QueryText(call.Req, "no"), record))
    return Refuse(call, "Remittance receipt not found.", 404);
  AnswerReceipt(call, record);
}

// This route has no financials check and dates the pass with an empty day.
void StagePass(TFleetCall& call) {
  Json answer = OkObject();
  answer["stagePassHTML"] =
      TReceiptFormatter::BuildStagePassHtml(call.Db, QueryInt(call.Req, "vehicleId"), "");
  Answer(call, answer);
}

void Payout(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  const Json& b = *body;
  TOwnerPayoutRecord record;
  // Payouts follow the same once-only flow under "payout", and the paymentMode defaults to "M-Pesa
  // B2C".
  auto once = WriteOnce(call, b, "payout", [&](std::string& voucherNo, std::string& error) {
    if (!call.Db.RecordOwnerPayout(IntField(b, "vehicleId"),
                                   TextField(b, "paymentMode", "M-Pesa B2C"),
                                   TextField(b, "refCode"), NumberField(b, "amountKES"),
                                   TextField(b, "notes"), record, error))
      return false;
    voucherNo = record.VoucherNo;
    return true;
  });
  if (!once) return;
  // A repeated reference reloads the first voucher by the number filed with it.
  if (once->Repeated && !call.Db.LoadPayout(once->DocumentNo, record))
    throw std::runtime_error("voucher " + once->DocumentNo + " of a client reference is missing");
  if (WantsLeanAnswer(call, b)) {
    Json answer = OkObject();
    answer["voucherNo"] = record.VoucherNo;
    answer["record"] = ToJson(record);
    return Answer(call, std::move(answer));
  }
  AnswerVoucher(call, record);
}

void PayoutView(TFleetCall& call) {
  // Reprints of vouchers have the same gate as RemittanceView.
  if (!SeesFinancials(call)) return RefuseRestricted(call);
  TOwnerPayoutRecord record;
  if (!call.Db.LoadPayout(QueryText(call.Req, "no"), record))
    return Refuse(call, "Payout voucher not found.", 404);
  AnswerVoucher(call, record);
}

}  // namespace fleet
