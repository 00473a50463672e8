// Owner payouts out of the verified payable balance.
#include "ledger/statement.h"
#include "ledger/udb.h"
#include "platform/clock.h"

std::string TFleetDB::NextVoucherNo() {
  return ledger::DocumentNo("OUT", ledger::CurrentYear(),
                            ledger::NextRowId(*this, "owner_payouts"));
}

// Fills r from a payout row joined to its vehicle. A row counts as void exactly when voided_at is
// non-empty.
void TFleetDB::PayoutFromRow(const TFleetQuery& q, TOwnerPayoutRecord& r) {
  r.Id = static_cast<int32_t>(q.Int("id"));
  r.VoucherNo = q.Text("voucher_no");
  r.VehicleId = static_cast<int32_t>(q.Int("vehicle_id"));
  r.PlateNo = DisplayPlate(q.Text("plate_no"));
  r.OwnerName = q.Text("owner_name");
  r.OwnerPhone = q.Text("owner_phone");
  r.PaymentMode = q.Text("payment_mode");
  r.RefCode = q.Text("ref_code");
  r.AmountKES = q.Double("amount_kes");
  r.PayableAfterKES = q.Double("payable_after_kes");
  r.OwnerSavingsKES = q.Double("owner_savings_kes");
  r.Notes = q.Text("notes");
  r.CreatedAt = q.Text("created_at");
  r.VoidedAt = q.Text("voided_at");
  r.Voided = !r.VoidedAt.empty();
  r.VoidReason = q.Text("void_reason");
  r.VoidedBy = q.Text("voided_by");
  // MarkVoid moves a void row's code into void_ref_code and sets ref_code to NULL, so the record
  // recovers the code from there for display.
  if (r.Voided && r.RefCode.empty()) r.RefCode = q.Text("void_ref_code");
}

bool TFleetDB::LoadPayout(const std::string& voucherNo, TOwnerPayoutRecord& r) {
  // The record is reset first, so a false return leaves it empty rather than holding stale fields.
  r = TOwnerPayoutRecord{};
  // The voucher number is trimmed before the lookup. Because of the join, a payout whose vehicle
  // row is missing also reads as not found.
  TFleetQuery q = OpenQuery(
      "SELECT p.*, v.plate_no, v.owner_name, v.owner_phone, v.owner_savings_kes "
      "FROM owner_payouts p JOIN vehicles v ON v.id = p.vehicle_id "
      "WHERE p.voucher_no = :vno LIMIT 1;",
      {{":vno", ledger::Trim(voucherNo)}});
  if (q.Eof()) return false;
  PayoutFromRow(q, r);
  return true;
}

// Lists the vehicle's live payouts, newest first, until their amounts cover the given sum, so
// VoidRemittance can name which vouchers must be voided first. For example, with live vouchers of
// 3,000 (newest) and 2,000 and a sum of 4,000, covered is still 3,000 after the first, so both are
// joined with "and".
std::string ledger::VouchersCovering(TFleetDB& db, int32_t vehicleId, double amount) {
  std::string list;
  double covered = 0;
  for (TFleetQuery q = db.OpenQuery(
           "SELECT voucher_no, amount_kes FROM owner_payouts WHERE vehicle_id = :vid AND "
           "voided_at = '' ORDER BY id DESC;",
           {{":vid", vehicleId}});
       !q.Eof() && covered < amount - kMoneyTolerance; q.Next()) {
    if (!list.empty()) list += " and ";
    list += q.Text("voucher_no");
    covered += q.Double("amount_kes");
  }
  // With no live payout to name, a generic phrase keeps the caller's error message readable as a
  // sentence.
  return list.empty() ? "the payouts made from it" : list;
}

bool TFleetDB::RecordOwnerPayout(int32_t vehicleId, const std::string& paymentMode,
                                 const std::string& refCode, double amount,
                                 const std::string& notes, TOwnerPayoutRecord& record,
                                 std::string& error) {
  record = TOwnerPayoutRecord{};
  error.clear();
  if (!ledger::CheckAmount(amount, "payout amount", error)) return false;
  // Zero and negative amounts are refused here, after CheckAmount's own checks.
  if (!(amount > ledger::kMoneyTolerance)) {
    error = "Owner payout amount must be greater than KES 0.";
    return false;
  }
  const std::string code = ledger::Upper(ledger::Trim(refCode));
  const std::string mode = ledger::Trim(paymentMode), note = ledger::Trim(notes);
  if (!ledger::CheckTextLimits({{code, ledger::kMaxCodeChars, "reference code"},
                                {mode, ledger::kMaxNameChars, "payment mode"},
                                {note, ledger::kMaxNotesChars, "note"}},
                               error)) {
    return false;
  }
  // An M-Pesa mode always has its confirmation code, even one that also
  // says "cash"; other modes need one unless they are cash.
  if (code.empty() && (ledger::IsMpesaMode(mode) ||
                       ledger::Upper(paymentMode).find("CASH") == std::string::npos)) {
    error = "Please enter the M-Pesa B2C or Bank Transfer Reference Code.";
    return false;
  }
  std::string voucherNo;
  try {
    // The guard and the balance are read inside the write transaction, so
    // nothing another connection commits (a restore) can slip in between
    // the read and the write of the balance.
    TTransaction tx(*this);
    // Refuses a code already used on any remittance, payout or unmatched M-Pesa row. An empty
    // code, as cash allows, always passes.
    if (ledger::RefuseUsedCode(*this, code, "used", error)) return false;
    double payable = 0;
    {
      TFleetQuery v = OpenQuery(
          "SELECT plate_no, owner_payable_kes, retired_at FROM vehicles WHERE id = :vid;",
          {{":vid", vehicleId}});
      if (v.Eof()) {
        error = "Please select a registered vehicle first.";
        return false;
      }
      if (!v.Text("retired_at").empty()) {
        error = DisplayPlate(v.Text("plate_no")) +
                " is retired and takes no payout. Reactivate it first.";
        return false;
      }
      payable = v.Double("owner_payable_kes");
      // Up to a cent over the balance is let through: a balance of 5,000.00 with a request of
      // 5,000.01 passes, leaving -0.01, which the clamp below turns into 0.
      if (amount > payable + 0.01) {
        error = "OVER-PAYOUT BLOCKED: " + DisplayPlate(v.Text("plate_no")) + " only has " +
                FormatKES(payable) + " verified net owner balance available (requested " +
                FormatKES(amount) + ").";
        return false;
      }
    }
    // Paying the whole balance, or up to a cent more, leaves exactly 0.
    double after = payable - amount;
    if (after < 0.01) after = 0;

    // The voucher number is taken inside the transaction, just before the row it numbers is
    // inserted.
    voucherNo = NextVoucherNo();
    // The balance is written as the figure computed from the read above, not decremented in SQL,
    // so it depends on that read having been made inside this transaction.
    Prepare("UPDATE vehicles SET owner_payable_kes = :pay WHERE id = :vid;")
        .Bind(":pay", after)
        .Bind(":vid", vehicleId)
        .Run();
    Prepare(
        "INSERT INTO owner_payouts (voucher_no, vehicle_id, payment_mode, ref_code, amount_kes, "
        "payable_after_kes, notes, created_at) VALUES (:vno, :vid, :pm, :ref, :amt, :pay, :nts, "
        ":cat);")
        .Bind(":vno", voucherNo)
        .Bind(":vid", vehicleId)
        .Bind(":pm", mode)
        .BindTextOrNull(":ref", code)
        .Bind(":amt", amount)
        .Bind(":pay", after)
        .Bind(":nts", note)
        .Bind(":cat", platform::LocalTimestamp())
        .Run();
    tx.Commit();
  } catch (const TSqliteError& e) {
    error = e.what();
    return false;
  }
  // The record is read back after commit so it carries the joined vehicle fields. If this read
  // fails, the function returns false with an empty error even though the payout was written.
  return LoadPayout(voucherNo, record);
}

// Voids a payout and adds its amount back to the vehicle's payable balance, both in one
// transaction.
bool TFleetDB::VoidPayout(const std::string& voucherNo, const std::string& reason,
                          const std::string& actor, TOwnerPayoutRecord& record,
                          std::string& error) {
  record = TOwnerPayoutRecord{};
  error.clear();
  const std::string why = ledger::Trim(reason);
  if (!ledger::CheckReason(why, "void", error)) return false;
  const std::string vno = ledger::Trim(voucherNo);
  try {
    TTransaction tx(*this);
    TOwnerPayoutRecord target;
    // The lookup runs inside the transaction and before MarkVoid, so the already-void check and
    // the refund act on the same reading of the row.
    if (!LoadPayout(vno, target)) {
      error = "Payout voucher not found.";
      return false;
    }
    if (target.Voided) {
      error = "Voucher " + target.VoucherNo + " is already void (voided " + target.VoidedAt +
              "); a void row cannot be voided again.";
      return false;
    }
    // MarkVoid also frees the reference code, so a corrected payout can use it again.
    MarkVoid("owner_payouts", target.Id, why, actor);
    // The refund is added in SQL onto the current balance, using the payout's amount rather than
    // its stored payable_after figure.
    Prepare("UPDATE vehicles SET owner_payable_kes = owner_payable_kes + :amt WHERE id = :vid;")
        .Bind(":amt", target.AmountKES)
        .Bind(":vid", target.VehicleId)
        .Run();
    tx.Commit();
  } catch (const TSqliteError& e) {
    error = e.what();
    return false;
  }
  // The re-read returns the record with its void time, reason and actor filled in.
  return LoadPayout(vno, record);
}
