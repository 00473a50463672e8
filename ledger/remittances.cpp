// Daily remittances: the waterfall, the duplicate-code guard and receipts.
#include "ledger/statement.h"
#include "ledger/udb.h"
#include "platform/clock.h"

namespace {

void FillRemittance(const TFleetQuery& q, TRemittanceRecord& r) {
  r.Id = static_cast<int32_t>(q.Int("id"));
  r.ReceiptNo = q.Text("receipt_no");
  r.VehicleId = static_cast<int32_t>(q.Int("vehicle_id"));
  r.PlateNo = TFleetDB::DisplayPlate(q.Text("plate_no"));
  r.FleetCode = q.Text("fleet_code");
  r.RouteName = q.Text("route_name");
  r.OwnerName = q.Text("owner_name");
  r.CrewName = q.Text("crew_name");
  r.WorkDate = q.Text("work_date");
  r.TripsCount = static_cast<int32_t>(q.Int("trips_count"));
  r.PaymentMode = q.Text("payment_mode");
  r.RefCode = q.Text("ref_code");
  r.GrossKES = q.Double("gross_kes");
  r.SaccoFeeKES = q.Double("sacco_fee_kes");
  r.SavingsKES = q.Double("savings_kes");
  r.FuelGarageKES = q.Double("fuel_garage_kes");
  r.NetOwnerKES = q.Double("net_owner_kes");
  r.TargetKES = q.Double("target_kes");
  r.ShortfallKES = q.Double("shortfall_kes");
  r.OwnerPayableAfterKES = q.Double("owner_payable_after_kes");
  r.Notes = q.Text("notes");
  r.CreatedAt = q.Text("created_at");
}

}  // namespace

std::string TFleetDB::NextReceiptNo() {
  return ledger::DocumentNo("REM", ledger::CurrentYear(),
                            ledger::NextRowId(*this, "daily_remittances"));
}

bool TFleetDB::FindDocumentByRef(const std::string& code, std::string& document) {
  document.clear();
  if (code.empty()) return false;
  TFleetQuery q = OpenQuery(
      "SELECT receipt_no AS doc FROM daily_remittances WHERE ref_code = :c1 UNION ALL "
      "SELECT voucher_no AS doc FROM owner_payouts WHERE ref_code = :c2 UNION ALL "
      "SELECT ref_code AS doc FROM mpesa_unmatched WHERE ref_code = :c3 LIMIT 1;",
      {{":c1", code}, {":c2", code}, {":c3", code}});
  if (q.Eof()) return false;
  document = q.Text("doc");
  return true;
}

bool TFleetDB::LoadRemittance(const std::string& receiptNo, TRemittanceRecord& record) {
  record = TRemittanceRecord{};
  TFleetQuery q = OpenQuery(
      "SELECT r.*, v.plate_no, v.fleet_code, v.route_name, v.owner_name, v.crew_name "
      "FROM daily_remittances r JOIN vehicles v ON v.id = r.vehicle_id "
      "WHERE r.receipt_no = :rno LIMIT 1;",
      {{":rno", ledger::Trim(receiptNo)}});
  if (q.Eof()) return false;
  FillRemittance(q, record);
  return true;
}

bool TFleetDB::RecordRemittance(int32_t vehicleId, const std::string& workDate, int32_t trips,
                                const std::string& paymentMode, const std::string& refCode,
                                double gross, double fuelGarage, const std::string& notes,
                                TRemittanceRecord& record, std::string& error) {
  record = TRemittanceRecord{};
  error.clear();
  if (!(gross > ledger::kMoneyTolerance)) {
    error = "Gross daily collection remitted must be greater than KES 0.";
    return false;
  }
  if (fuelGarage < 0) fuelGarage = 0;
  if (fuelGarage >= gross) {
    error = "Fuel / Garage deduction cannot exceed gross remittance.";
    return false;
  }
  const std::string day = ledger::DateOrToday(workDate);
  if (trips < 1) trips = 1;
  const std::string code = ledger::Upper(ledger::Trim(refCode));
  const std::string mode = ledger::Trim(paymentMode), note = ledger::Trim(notes);
  if (!ledger::CheckTextLimits({{code, ledger::kMaxCodeChars, "payment code"},
                                {mode, ledger::kMaxNameChars, "payment mode"},
                                {note, ledger::kMaxNotesChars, "note"}},
                               error)) {
    return false;
  }
  if (ledger::Upper(paymentMode).find("CASH") == std::string::npos && code.empty()) {
    error = "Please enter the M-Pesa Paybill / Till Confirmation Code.";
    return false;
  }
  std::string receiptNo;
  try {
    // The guard and the balances are read inside the write transaction:
    // read before it, a restore (or any other connection) committing in
    // between would get its balances overwritten with figures worked out
    // from the old ones.
    TTransaction tx(*this);
    std::string doc;
    if (!code.empty() && FindDocumentByRef(code, doc)) {
      error = "DUPLICATE BLOCKED: Code \"" + code + "\" was already recorded on " + doc + "!";
      return false;
    }
    double levyDaily = 0, savingsDaily = 0, target = 0, payable = 0;
    {
      TFleetQuery v = OpenQuery("SELECT * FROM vehicles WHERE id = :vid;", {{":vid", vehicleId}});
      if (v.Eof()) {
        error = "Please select a registered vehicle first.";
        return false;
      }
      std::string plate = DisplayPlate(v.Text("plate_no"));
      std::string insurance = v.Text("insurance_expiry");
      std::string inspection = v.Text("inspection_expiry");
      if (insurance < day) {
        error = "COMPLIANCE GROUNDED: " + plate + " PSV Insurance expired on " + insurance +
                "! Renew insurance in Fleet Registry before stage dispatch.";
        return false;
      }
      if (inspection < day) {
        error = "COMPLIANCE GROUNDED: " + plate + " NTSA Annual Inspection expired on " +
                inspection + "! Renew inspection certificate before stage dispatch.";
        return false;
      }
      levyDaily = v.Double("daily_sacco_fee_kes");
      savingsDaily = v.Double("daily_savings_kes");
      target = v.Double("daily_target_kes");
      payable = v.Double("owner_payable_kes");
    }

    // The waterfall on unrounded doubles: fuel first, then the levy, then
    // savings, each stopping at what is left; the owner nets the rest.
    double rest = gross - fuelGarage;
    double levy, savings;
    if (rest >= levyDaily) {
      levy = levyDaily;
      rest -= levyDaily;
    } else {
      levy = rest;
      rest = 0;
    }
    if (rest >= savingsDaily) {
      savings = savingsDaily;
      rest -= savingsDaily;
    } else {
      savings = rest;
      rest = 0;
    }
    const double net = rest;
    const double shortfall = target > gross + ledger::kMoneyTolerance ? target - gross : 0.0;
    const double payableAfter = payable + net;

    receiptNo = NextReceiptNo();
    Prepare(
        "UPDATE vehicles SET  owner_savings_kes = owner_savings_kes + :sav,  "
        "owner_payable_kes = :pay,  crew_shortfall_kes = crew_shortfall_kes + :shf "
        "WHERE id = :vid;")
        .Bind(":sav", savings)
        .Bind(":pay", payableAfter)
        .Bind(":shf", shortfall)
        .Bind(":vid", vehicleId)
        .Run();
    Prepare(
        "INSERT INTO daily_remittances (receipt_no, vehicle_id, work_date, trips_count, "
        "payment_mode, ref_code, gross_kes, sacco_fee_kes, savings_kes, fuel_garage_kes, "
        "net_owner_kes, target_kes, shortfall_kes, owner_payable_after_kes, notes, created_at) "
        "VALUES (:rno, :vid, :wd, :trp, :pm, :ref, :grs, :fee, :sav, :flg, :net, :tgt, :shf, "
        ":pay, :nts, :cat);")
        .Bind(":rno", receiptNo)
        .Bind(":vid", vehicleId)
        .Bind(":wd", day)
        .Bind(":trp", trips)
        .Bind(":pm", mode)
        .BindTextOrNull(":ref", code)
        .Bind(":grs", gross)
        .Bind(":fee", levy)
        .Bind(":sav", savings)
        .Bind(":flg", fuelGarage)
        .Bind(":net", net)
        .Bind(":tgt", target)
        .Bind(":shf", shortfall)
        .Bind(":pay", payableAfter)
        .Bind(":nts", note)
        .Bind(":cat", platform::LocalTimestamp())
        .Run();
    tx.Commit();
  } catch (const TSqliteError& e) {
    error = e.what();
    return false;
  }
  return LoadRemittance(receiptNo, record);
}
