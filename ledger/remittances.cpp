// Daily remittances: the waterfall, the duplicate-code guard and receipts.
#include <algorithm>

#include "ledger/statement.h"
#include "ledger/udb.h"
#include "platform/clock.h"

void TFleetDB::RemittanceFromRow(const TFleetQuery& q, TRemittanceRecord& r) {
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
  r.VoidedAt = q.Text("voided_at");
  r.Voided = !r.VoidedAt.empty();
  r.VoidReason = q.Text("void_reason");
  r.VoidedBy = q.Text("voided_by");
  // A void row's code was moved aside to free it; the reprint still shows it.
  if (r.Voided && r.RefCode.empty()) r.RefCode = q.Text("void_ref_code");
}

namespace {

void SetDayPosition(TRemittanceRecord& r, double dayGross) {
  r.DayGrossKES = dayGross;
  r.DayShortfallKES =
      r.TargetKES > dayGross + ledger::kMoneyTolerance ? r.TargetKES - dayGross : 0.0;
}

// What one vehicle's working day already holds, over its live postings.
struct TDayTotals {
  double Gross = 0;
  double Levy = 0;
  double Savings = 0;
  double Shortfall = 0;  // the sum of the postings' stored changes
};

// One posting's share of the waterfall, given what its day already holds.
struct TSplit {
  double Levy = 0;
  double Savings = 0;
  double Net = 0;
  double Shortfall = 0;  // the change to the day's shortfall
};

// The day rule: fuel / garage first, then what is still owed of the day's
// levy, then of the day's savings, each stopping at what is left; the owner
// nets the rest. The day's shortfall is the target less the day's gross;
// the posting carries the change it makes, so a vehicle's running crew
// balance is always the sum of its days' shortfalls. On a day's first
// posting this is the plain single-posting waterfall, figure for figure.
TSplit SplitPosting(double gross, double fuelGarage, double levyDaily, double savingsDaily,
                    double target, const TDayTotals& day) {
  TSplit s;
  double rest = gross - fuelGarage;
  const double levyOwed = std::max(0.0, levyDaily - day.Levy);
  const double savingsOwed = std::max(0.0, savingsDaily - day.Savings);
  s.Levy = std::min(rest, levyOwed);
  rest -= s.Levy;
  s.Savings = std::min(rest, savingsOwed);
  rest -= s.Savings;
  s.Net = rest;
  const double dayGross = day.Gross + gross;
  const double dayShortfall =
      target > dayGross + ledger::kMoneyTolerance ? target - dayGross : 0.0;
  s.Shortfall = dayShortfall - day.Shortfall;
  return s;
}

void AddToDay(TDayTotals& day, double gross, const TSplit& s) {
  day.Gross += gross;
  day.Levy += s.Levy;
  day.Savings += s.Savings;
  day.Shortfall += s.Shortfall;
}

TDayTotals ReadDay(TFleetDB& db, int32_t vehicleId, const std::string& day) {
  TFleetQuery q = db.OpenQuery(
      "SELECT COALESCE(SUM(gross_kes),0) AS grs, COALESCE(SUM(sacco_fee_kes),0) AS fee, "
      "COALESCE(SUM(savings_kes),0) AS sav, COALESCE(SUM(shortfall_kes),0) AS shf "
      "FROM daily_remittances WHERE vehicle_id = :vid AND work_date = :wd AND voided_at = '';",
      {{":vid", vehicleId}, {":wd", day}});
  return {q.Double("grs"), q.Double("fee"), q.Double("sav"), q.Double("shf")};
}

}  // namespace

namespace ledger {

bool RefuseUsedCode(TFleetDB& db, const std::string& code, const char* verb, std::string& error) {
  std::string doc;
  if (code.empty() || !db.FindDocumentByRef(code, doc)) return false;
  error = "DUPLICATE BLOCKED: Code \"" + code + "\" was already " + verb + " on " + doc + "!";
  return true;
}

}  // namespace ledger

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
  // The day as of this posting: the live postings of its vehicle-day up to
  // it, and the posting itself should it be void.
  TFleetQuery q = OpenQuery(
      "SELECT r.*, v.plate_no, v.fleet_code, v.route_name, v.owner_name, v.crew_name, "
      "(SELECT COALESCE(SUM(d.gross_kes),0) FROM daily_remittances d WHERE d.vehicle_id = "
      "r.vehicle_id AND d.work_date = r.work_date AND d.id <= r.id AND (d.voided_at = '' OR "
      "d.id = r.id)) AS day_gross FROM daily_remittances r JOIN vehicles v ON v.id = "
      "r.vehicle_id WHERE r.receipt_no = :rno LIMIT 1;",
      {{":rno", ledger::Trim(receiptNo)}});
  if (q.Eof()) return false;
  RemittanceFromRow(q, record);
  SetDayPosition(record, q.Double("day_gross"));
  return true;
}

bool TFleetDB::RecordRemittance(int32_t vehicleId, const std::string& workDate, int32_t trips,
                                const std::string& paymentMode, const std::string& refCode,
                                double gross, double fuelGarage, const std::string& notes,
                                TRemittanceRecord& record, std::string& error) {
  record = TRemittanceRecord{};
  error.clear();
  if (!ledger::CheckAmount(gross, "gross remittance", error) ||
      !ledger::CheckAmount(fuelGarage, "fuel / garage deduction", error)) {
    return false;
  }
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
  // An M-Pesa mode always has its confirmation code, even one that also
  // says "cash"; other modes need one unless they are cash.
  if (code.empty() && (ledger::IsMpesaMode(mode) ||
                       ledger::Upper(paymentMode).find("CASH") == std::string::npos)) {
    error = "Please enter the M-Pesa Paybill / Till Confirmation Code.";
    return false;
  }
  std::string receiptNo;
  double dayGross = 0;
  TRemittanceRecord fresh;
  try {
    // The guard and the balances are read inside the write transaction:
    // read before it, a restore (or any other connection) committing in
    // between would get its balances overwritten with figures worked out
    // from the old ones.
    TTransaction tx(*this);
    if (ledger::RefuseUsedCode(*this, code, "recorded", error)) return false;
    double levyDaily = 0, savingsDaily = 0, target = 0, payable = 0;
    {
      TFleetQuery v = OpenQuery("SELECT * FROM vehicles WHERE id = :vid;", {{":vid", vehicleId}});
      if (v.Eof()) {
        error = "Please select a registered vehicle first.";
        return false;
      }
      std::string plate = DisplayPlate(v.Text("plate_no"));
      fresh.PlateNo = plate;
      fresh.FleetCode = v.Text("fleet_code");
      fresh.RouteName = v.Text("route_name");
      fresh.OwnerName = v.Text("owner_name");
      fresh.CrewName = v.Text("crew_name");
      if (!v.Text("retired_at").empty()) {
        error = plate + " is retired and takes no remittance. Reactivate it first.";
        return false;
      }
      std::string insurance = v.Text("insurance_expiry");
      std::string inspection = v.Text("inspection_expiry");
      if (!IsRoadLegal(insurance, inspection, day)) {
        // The dates are renewed on the vehicle register, whose screen the
        // interface names after the fleet's plural label.
        TFleetSettings settings;
        LoadSettings(settings);
        const std::string plural = ledger::Trim(settings.VehiclePlural);
        const std::string screen = plural.empty() ? std::string("Vehicles") : plural;
        error = insurance < day
                    ? "COMPLIANCE GROUNDED: " + plate + " PSV Insurance expired on " + insurance +
                          "! Renew insurance on the " + screen + " screen before stage dispatch."
                    : "COMPLIANCE GROUNDED: " + plate + " NTSA Annual Inspection expired on " +
                          inspection + "! Renew inspection certificate before stage dispatch.";
        return false;
      }
      levyDaily = v.Double("daily_sacco_fee_kes");
      savingsDaily = v.Double("daily_savings_kes");
      target = v.Double("daily_target_kes");
      payable = v.Double("owner_payable_kes");
    }
    const TDayTotals before = ReadDay(*this, vehicleId, day);
    const TSplit split =
        SplitPosting(gross, fuelGarage, levyDaily, savingsDaily, target, before);
    dayGross = before.Gross + gross;
    const double payableAfter = payable + split.Net;

    receiptNo = NextReceiptNo();
    const std::string createdAt = platform::LocalTimestamp();
    Prepare(
        "UPDATE vehicles SET  owner_savings_kes = owner_savings_kes + :sav,  "
        "owner_payable_kes = :pay,  crew_shortfall_kes = crew_shortfall_kes + :shf "
        "WHERE id = :vid;")
        .Bind(":sav", split.Savings)
        .Bind(":pay", payableAfter)
        .Bind(":shf", split.Shortfall)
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
        .Bind(":fee", split.Levy)
        .Bind(":sav", split.Savings)
        .Bind(":flg", fuelGarage)
        .Bind(":net", split.Net)
        .Bind(":tgt", target)
        .Bind(":shf", split.Shortfall)
        .Bind(":pay", payableAfter)
        .Bind(":nts", note)
        .Bind(":cat", createdAt)
        .Run();
    // The record is the row just written, filled from the values bound
    // rather than read back: a posting is the hot path of the office's day.
    fresh.Id = static_cast<int32_t>(LastInsertId());
    tx.Commit();
    fresh.ReceiptNo = receiptNo;
    fresh.VehicleId = vehicleId;
    fresh.WorkDate = day;
    fresh.TripsCount = trips;
    fresh.PaymentMode = mode;
    fresh.RefCode = code;
    fresh.GrossKES = gross;
    fresh.SaccoFeeKES = split.Levy;
    fresh.SavingsKES = split.Savings;
    fresh.FuelGarageKES = fuelGarage;
    fresh.NetOwnerKES = split.Net;
    fresh.TargetKES = target;
    fresh.ShortfallKES = split.Shortfall;
    fresh.OwnerPayableAfterKES = payableAfter;
    fresh.Notes = note;
    fresh.CreatedAt = createdAt;
  } catch (const TSqliteError& e) {
    error = e.what();
    return false;
  }
  // The fresh posting is the last of its day, whose gross is known already.
  record = std::move(fresh);
  SetDayPosition(record, dayGross);
  return true;
}

bool TFleetDB::VoidRemittance(const std::string& receiptNo, const std::string& reason,
                              const std::string& actor, TRemittanceRecord& record,
                              std::string& error, std::string* blockingVouchers) {
  record = TRemittanceRecord{};
  error.clear();
  if (blockingVouchers) blockingVouchers->clear();
  const std::string why = ledger::Trim(reason);
  if (!ledger::CheckReason(why, "void", error)) return false;
  const std::string rno = ledger::Trim(receiptNo);
  try {
    TTransaction tx(*this);
    TRemittanceRecord target;
    if (!LoadRemittance(rno, target)) {
      error = "Remittance receipt not found.";
      return false;
    }
    if (target.Voided) {
      error = "Receipt " + target.ReceiptNo + " is already void (voided " + target.VoidedAt +
              "); a void row cannot be voided again.";
      return false;
    }
    double levyDaily = 0, savingsDaily = 0, payable = 0;
    {
      TFleetQuery v = OpenQuery(
          "SELECT daily_sacco_fee_kes, daily_savings_kes, owner_payable_kes FROM vehicles "
          "WHERE id = :vid;",
          {{":vid", target.VehicleId}});
      levyDaily = v.Double("daily_sacco_fee_kes");
      savingsDaily = v.Double("daily_savings_kes");
      payable = v.Double("owner_payable_kes");
    }
    // The postings before this one keep their split; those after it are
    // worked out again as if it had never been made.
    TDayTotals day;
    {
      TFleetQuery q = OpenQuery(
          "SELECT COALESCE(SUM(gross_kes),0) AS grs, COALESCE(SUM(sacco_fee_kes),0) AS fee, "
          "COALESCE(SUM(savings_kes),0) AS sav, COALESCE(SUM(shortfall_kes),0) AS shf "
          "FROM daily_remittances WHERE vehicle_id = :vid AND work_date = :wd AND id < :id "
          "AND voided_at = '';",
          {{":vid", target.VehicleId}, {":wd", target.WorkDate}, {":id", target.Id}});
      day = {q.Double("grs"), q.Double("fee"), q.Double("sav"), q.Double("shf")};
    }
    struct TLater {
      int32_t Id;
      TSplit Split;
    };
    std::vector<TLater> later;
    double dSavings = -target.SavingsKES, dNet = -target.NetOwnerKES,
           dShortfall = -target.ShortfallKES;
    for (TFleetQuery q = OpenQuery(
             "SELECT id, gross_kes, fuel_garage_kes, target_kes, savings_kes, net_owner_kes, "
             "shortfall_kes FROM daily_remittances WHERE vehicle_id = :vid AND work_date = :wd "
             "AND id > :id AND voided_at = '' ORDER BY id;",
             {{":vid", target.VehicleId}, {":wd", target.WorkDate}, {":id", target.Id}});
         !q.Eof(); q.Next()) {
      const double gross = q.Double("gross_kes");
      TSplit s = SplitPosting(gross, q.Double("fuel_garage_kes"), levyDaily, savingsDaily,
                              q.Double("target_kes"), day);
      AddToDay(day, gross, s);
      dSavings += s.Savings - q.Double("savings_kes");
      dNet += s.Net - q.Double("net_owner_kes");
      dShortfall += s.Shortfall - q.Double("shortfall_kes");
      later.push_back({static_cast<int32_t>(q.Int("id")), s});
    }
    double payableAfter = payable + dNet;
    if (payableAfter < -ledger::kMoneyTolerance) {
      const std::string vouchers = ledger::VouchersCovering(*this, target.VehicleId, -payableAfter);
      if (blockingVouchers) *blockingVouchers = vouchers;
      error = "VOID BLOCKED: " + FormatKES(-payableAfter) + " of the owner's share of " +
              target.ReceiptNo + " was already paid out for " + target.PlateNo + ". Void " +
              vouchers + " first.";
      return false;
    }
    if (payableAfter < 0) payableAfter = 0;
    for (const TLater& l : later) {
      Prepare(
          "UPDATE daily_remittances SET sacco_fee_kes = :fee, savings_kes = :sav, "
          "net_owner_kes = :net, shortfall_kes = :shf WHERE id = :id;")
          .Bind(":fee", l.Split.Levy)
          .Bind(":sav", l.Split.Savings)
          .Bind(":net", l.Split.Net)
          .Bind(":shf", l.Split.Shortfall)
          .Bind(":id", l.Id)
          .Run();
    }
    MarkVoid("daily_remittances", target.Id, why, actor);
    Prepare(
        "UPDATE vehicles SET owner_savings_kes = owner_savings_kes + :sav, "
        "owner_payable_kes = :pay, crew_shortfall_kes = crew_shortfall_kes + :shf "
        "WHERE id = :vid;")
        .Bind(":sav", dSavings)
        .Bind(":pay", payableAfter)
        .Bind(":shf", dShortfall)
        .Bind(":vid", target.VehicleId)
        .Run();
    tx.Commit();
  } catch (const TSqliteError& e) {
    error = e.what();
    return false;
  }
  return LoadRemittance(rno, record);
}

void TFleetDB::MarkVoid(const char* table, int32_t id, const std::string& reason,
                        const std::string& actor) {
  // The code moves out of the UNIQUE column, so the correct posting may use
  // it again; the reprint still finds it in void_ref_code.
  Prepare(std::string("UPDATE ") + table +
          " SET voided_at = :at, void_reason = :why, voided_by = :by, "
          "void_ref_code = COALESCE(ref_code, ''), ref_code = NULL WHERE id = :id;")
      .Bind(":at", platform::LocalTimestamp())
      .Bind(":why", reason)
      .Bind(":by", ledger::ActorOrOffice(actor))
      .Bind(":id", id)
      .Run();
}
