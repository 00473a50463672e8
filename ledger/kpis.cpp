// Fleet-wide totals for the dashboard and the management reports.
#include "ledger/statement.h"
#include "ledger/udb.h"

void TFleetDB::GetFleetKpis(TFleetKpis& k, const std::string& asOfDate) {
  k = TFleetKpis{};
  const std::string day = ledger::DateOrToday(asOfDate);
  auto i32 = [](long long v) { return static_cast<int32_t>(v); };
  {
    // The day passed the strict date check (or came from the clock), so it
    // is bound once and compared four times.
    TFleetQuery q = OpenQuery(
        "SELECT COALESCE(SUM(retired_at = ''),0) AS cnt, COALESCE(SUM(CASE WHEN retired_at = '' "
        "AND insurance_expiry >= :d1 AND inspection_expiry >= :d2 THEN 1 ELSE 0 END),0) AS "
        "ok_cnt, COALESCE(SUM(CASE WHEN retired_at = '' AND (insurance_expiry < :d3 OR "
        "inspection_expiry < :d4) THEN 1 ELSE 0 END),0) AS grd_cnt, "
        "COALESCE(SUM(owner_savings_kes),0) AS sav, COALESCE(SUM(owner_payable_kes),0) AS pay, "
        "COALESCE(SUM(crew_shortfall_kes),0) AS shf FROM vehicles;",
        {{":d1", day}, {":d2", day}, {":d3", day}, {":d4", day}});
    k.VehicleCount = i32(q.Int("cnt"));
    k.CompliantVehicleCount = i32(q.Int("ok_cnt"));
    k.GroundedVehicleCount = i32(q.Int("grd_cnt"));
    k.TotalOwnerSavingsKES = q.Double("sav");
    k.NetOwnerPayableOpenKES = q.Double("pay");
    k.TotalTargetShortfallKES = q.Double("shf");
  }
  // Void rows stay in the books for the record and out of every total;
  // retired vehicles keep their balances in the totals (the money is still
  // owed) and leave the counts.
  {
    // A mode names M-Pesa whatever its letter case, blanks and hyphens
    // ("MPESA", "m pesa"), as ledger::IsMpesaMode decides. LIKE already
    // folds ASCII case (we never turn case_sensitive_like on), so only the
    // blanks and hyphens are taken out before it.
    TFleetQuery q = OpenQuery(
        "SELECT COUNT(*) AS cnt, COALESCE(SUM(gross_kes),0) AS grs, "
        "COALESCE(SUM(sacco_fee_kes),0) AS fee, COALESCE(SUM(fuel_garage_kes),0) AS flg, "
        "COALESCE(SUM(CASE WHEN REPLACE(REPLACE(REPLACE(payment_mode,' ',''),'-',''),char(9),'') "
        "LIKE '%MPESA%' THEN gross_kes ELSE 0 END),0) AS mp, COALESCE(SUM(CASE WHEN "
        "REPLACE(REPLACE(REPLACE(payment_mode,' ',''),'-',''),char(9),'') NOT LIKE '%MPESA%' "
        "THEN gross_kes ELSE 0 END),0) AS cs FROM daily_remittances WHERE voided_at = '';");
    k.RemittanceCount = i32(q.Int("cnt"));
    k.GrossRemittedKES = q.Double("grs");
    k.TotalSaccoLevyKES = q.Double("fee");
    k.TotalFuelGarageKES = q.Double("flg");
    k.MpesaRemittedKES = q.Double("mp");
    k.CashRemittedKES = q.Double("cs");
  }
  {
    TFleetQuery q = OpenQuery(
        "SELECT COUNT(*) AS cnt, COALESCE(SUM(amount_kes),0) AS pout FROM owner_payouts "
        "WHERE voided_at = '';");
    k.PayoutCount = i32(q.Int("cnt"));
    k.TotalOwnerPaidOutKES = q.Double("pout");
  }
  k.UnmatchedMpesaCount = i32(
      OpenQuery("SELECT COUNT(*) AS cnt FROM mpesa_unmatched WHERE status = 'OPEN';").Int("cnt"));
  {
    TFleetQuery q = OpenQuery(
        "SELECT COUNT(*) AS cnt,  COALESCE(SUM(fee_kes), 0) AS rev,  COALESCE(SUM(CASE WHEN "
        "UPPER(status) <> 'COLLECTED' THEN 1 ELSE 0 END), 0) AS open_cnt FROM parcels;");
    k.ParcelCount = i32(q.Int("cnt"));
    k.ParcelRevenueKES = q.Double("rev");
    k.OpenParcelCount = i32(q.Int("open_cnt"));
  }
  {
    TFleetQuery q =
        OpenQuery("SELECT COUNT(*) AS cnt, COALESCE(SUM(cost_kes), 0) AS cst FROM service_logs;");
    k.ServiceLogCount = i32(q.Int("cnt"));
    k.TotalServiceCostKES = q.Double("cst");
  }
}
