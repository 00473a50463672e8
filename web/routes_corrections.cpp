// Corrections by reversing entries: voids of remittances and payouts, the
// vehicle lifecycle and the unmatched paybill queue. Nothing is edited or
// deleted; each correction is kept with its reason and who made it.
#include "documents/ureceipt.h"
#include "ledger/udb.h"
#include "web/fields.h"
#include "web/uapi.h"

namespace fleet {

namespace {

// Who the correction is booked to: the signed-in staff member under staff
// access; otherwise the ledger books it to the office.
std::string Actor(const TFleetCall& call) {
  // Tests that leave Grant null also get the empty name.
  return call.Grant && call.Grant->GateOn ? call.Grant->UserName : std::string();
}

// Only the last event of a call is kept; with no slot, the line is dropped.
void NoteAudit(TFleetCall& call, std::string event) {
  if (call.AuditEvent) *call.AuditEvent = std::move(event);
}

}  // namespace

void VoidRemittance(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  TRemittanceRecord record;
  std::string error;
  // Receipt number and reason go to the ledger untrimmed. On refusal, the ledger's sentence is
  // answered 400 and nothing is noted for the audit log.
  if (!call.Db.VoidRemittance(TextField(*body, "receiptNo"), TextField(*body, "reason"),
                              Actor(call), record, error))
    return Refuse(call, error);
  NoteAudit(call, "Voided remittance " + record.ReceiptNo + " (" + record.PlateNo + "): " +
                      record.VoidReason);
  // Without the money right, the answer names only the receipt rather than the full receipt with
  // its amounts.
  if (!SeesFinancials(call)) {
    Json answer = OkObject();
    answer["receiptNo"] = record.ReceiptNo;
    return Answer(call, answer);
  }
  AnswerReceipt(call, record);
}

void VoidPayout(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  TOwnerPayoutRecord record;
  std::string error;
  if (!call.Db.VoidPayout(TextField(*body, "voucherNo"), TextField(*body, "reason"), Actor(call),
                          record, error))
    return Refuse(call, error);
  NoteAudit(call, "Voided payout " + record.VoucherNo + " (" + record.PlateNo + "): " +
                      record.VoidReason);
  if (!SeesFinancials(call)) {
    Json answer = OkObject();
    answer["voucherNo"] = record.VoucherNo;
    return Answer(call, answer);
  }
  // With the money right, the answer is the voucher itself, as the reprint routes give it.
  AnswerVoucher(call, record);
}

namespace {

void SetRetired(TFleetCall& call, bool retire) {
  auto body = RequireBody(call);
  if (!body) return;
  // A missing or non-number vehicleId reads as 0, and confirm is true only for a JSON true; the
  // ledger decides what either means.
  const int32_t vehicleId = IntField(*body, "vehicleId");
  const std::string reason = TextField(*body, "reason");
  std::string error;
  if (!call.Db.SetVehicleRetired(vehicleId, retire, reason, BoolField(*body, "confirm"),
                                 Actor(call), error))
    return Refuse(call, error);
  // Retiring vehicle 12 for "sold" notes "Retired vehicle #12: sold".
  NoteAudit(call, std::string(retire ? "Retired" : "Reactivated") + " vehicle #" +
                      std::to_string(vehicleId) + ": " + reason);
  Json answer = OkObject();
  answer["vehicleId"] = vehicleId;
  answer["retired"] = retire;
  Answer(call, answer);
}

void SetDismissed(TFleetCall& call, bool dismiss) {
  auto body = RequireBody(call);
  if (!body) return;
  const int32_t id = IntField(*body, "id");
  const std::string reason = TextField(*body, "reason");
  std::string error;
  if (!call.Db.SetUnmatchedDismissed(id, dismiss, reason, error)) return Refuse(call, error);
  // The reason appears only in a dismissal's audit line; a restore still passes its reason to the
  // ledger.
  NoteAudit(call, std::string(dismiss ? "Dismissed" : "Restored") + " unmatched M-Pesa item #" +
                      std::to_string(id) + (dismiss ? ": " + reason : std::string()));
  Json answer = OkObject();
  answer["id"] = id;
  answer["dismissed"] = dismiss;
  Answer(call, answer);
}

}  // namespace

// Each route is one of the two shared bodies with its direction fixed.
void RetireVehicle(TFleetCall& call) { SetRetired(call, true); }
void ReactivateVehicle(TFleetCall& call) { SetRetired(call, false); }
void DismissUnmatched(TFleetCall& call) { SetDismissed(call, true); }
void RestoreUnmatched(TFleetCall& call) { SetDismissed(call, false); }

}  // namespace fleet
