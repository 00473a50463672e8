// Fleet-wide totals for the dashboard and the management reports, over the
// whole history or a period of working days, and the collections by
// vehicle and by day behind the day's table and the charts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "ledger/statement.h"
#include "ledger/udb.h"

namespace {

int32_t I32(long long v) { return static_cast<int32_t>(v); }

// The register's counts on `day` and the running balances, which are what
// they are now whatever the period.
void ReadVehicleFigures(TFleetDB& db, const std::string& day, TFleetKpis& k) {
  // The day passed the strict date check (or came from the clock), so it
  // is bound once and compared four times.
  TFleetQuery q = db.OpenQuery(
      "SELECT COALESCE(SUM(retired_at = ''),0) AS cnt, COALESCE(SUM(CASE WHEN retired_at = '' "
      "AND insurance_expiry >= :d1 AND inspection_expiry >= :d2 THEN 1 ELSE 0 END),0) AS "
      "ok_cnt, COALESCE(SUM(CASE WHEN retired_at = '' AND (insurance_expiry < :d3 OR "
      "inspection_expiry < :d4) THEN 1 ELSE 0 END),0) AS grd_cnt, "
      "COALESCE(SUM(owner_savings_kes),0) AS sav, COALESCE(SUM(owner_payable_kes),0) AS pay, "
      "COALESCE(SUM(crew_shortfall_kes),0) AS shf FROM vehicles;",
      {{":d1", day}, {":d2", day}, {":d3", day}, {":d4", day}});
  k.VehicleCount = I32(q.Int("cnt"));
  k.CompliantVehicleCount = I32(q.Int("ok_cnt"));
  k.GroundedVehicleCount = I32(q.Int("grd_cnt"));
  k.TotalOwnerSavingsKES = q.Double("sav");
  k.NetOwnerPayableOpenKES = q.Double("pay");
  k.TotalTargetShortfallKES = q.Double("shf");
}

// A mode names M-Pesa whatever its letter case, blanks and hyphens
// ("MPESA", "m pesa"), as ledger::IsMpesaMode decides. LIKE folds ASCII
// case by itself (we never turn case_sensitive_like on). The usual
// spellings are settled by plain LIKEs; only a mode that has the five
// letters in order but neither usual spelling pays for taking its blanks
// and hyphens out: doing that for every row made this scan five times
// slower. Cash is the rest of the gross.
#define TAROVELO_MPESA_MODE                                                               \
  "(payment_mode LIKE '%M-PESA%' OR payment_mode LIKE '%MPESA%' OR (payment_mode LIKE " \
  "'%M%P%E%S%A%' AND REPLACE(REPLACE(REPLACE(payment_mode,' ',''),'-',''),char(9),'') "  \
  "LIKE '%MPESA%'))"
constexpr const char kRemittanceSums[] =
    "SELECT COUNT(*) AS cnt, COALESCE(SUM(gross_kes),0) AS grs, "
    "COALESCE(SUM(sacco_fee_kes),0) AS fee, COALESCE(SUM(fuel_garage_kes),0) AS flg, "
    "COALESCE(SUM(CASE WHEN " TAROVELO_MPESA_MODE
    " THEN gross_kes ELSE 0 END),0) AS mp FROM daily_remittances WHERE voided_at = ''";
#undef TAROVELO_MPESA_MODE

void TakeRemittanceSums(TFleetQuery q, TFleetKpis& k) {
  k.RemittanceCount = I32(q.Int("cnt"));
  k.GrossRemittedKES = q.Double("grs");
  k.TotalSaccoLevyKES = q.Double("fee");
  k.TotalFuelGarageKES = q.Double("flg");
  k.MpesaRemittedKES = q.Double("mp");
  k.CashRemittedKES = k.GrossRemittedKES - k.MpesaRemittedKES;
}

void TakePayoutSums(TFleetQuery q, TFleetKpis& k) {
  k.PayoutCount = I32(q.Int("cnt"));
  k.TotalOwnerPaidOutKES = q.Double("pout");
}

void TakeParcelSums(TFleetQuery q, TFleetKpis& k) {
  k.ParcelCount = I32(q.Int("cnt"));
  k.ParcelRevenueKES = q.Double("rev");
  k.OpenParcelCount = I32(q.Int("open_cnt"));
}

void TakeServiceSums(TFleetQuery q, TFleetKpis& k) {
  k.ServiceLogCount = I32(q.Int("cnt"));
  k.TotalServiceCostKES = q.Double("cst");
}

void ReadUnmatchedCount(TFleetDB& db, TFleetKpis& k) {
  k.UnmatchedMpesaCount =
      I32(db.OpenQuery("SELECT COUNT(*) AS cnt FROM mpesa_unmatched WHERE status = 'OPEN';")
              .Int("cnt"));
}

bool DayOf(std::string_view text, std::chrono::sys_days& day) {
  std::chrono::year_month_day ymd;
  if (!TFleetDB::TryParseIsoDate(text, ymd)) return false;
  day = std::chrono::sys_days(ymd);
  return true;
}

int StatusRank(const std::string& status) {
  static const char* const kOrder[] = {"unpaid", "short", "grounded", "paid"};
  for (int i = 0; i < 4; ++i)
    if (status == kOrder[i]) return i;
  return 4;
}

}  // namespace

void TFleetDB::GetFleetKpis(TFleetKpis& k, const std::string& asOfDate) {
  k = TFleetKpis{};
  ReadVehicleFigures(*this, ledger::DateOrToday(asOfDate), k);
  // Void rows stay in the books for the record and out of every total;
  // retired vehicles keep their balances in the totals (the money is still
  // owed) and leave the counts.
  static const std::string all = std::string(kRemittanceSums) + ";";
  TakeRemittanceSums(OpenQuery(all), k);
  TakePayoutSums(OpenQuery("SELECT COUNT(*) AS cnt, COALESCE(SUM(amount_kes),0) AS pout FROM "
                           "owner_payouts WHERE voided_at = '';"),
                 k);
  ReadUnmatchedCount(*this, k);
  TakeParcelSums(
      OpenQuery("SELECT COUNT(*) AS cnt,  COALESCE(SUM(fee_kes), 0) AS rev,  COALESCE(SUM(CASE "
                "WHEN UPPER(status) <> 'COLLECTED' THEN 1 ELSE 0 END), 0) AS open_cnt FROM "
                "parcels;"),
      k);
  TakeServiceSums(
      OpenQuery("SELECT COUNT(*) AS cnt, COALESCE(SUM(cost_kes), 0) AS cst FROM service_logs;"), k);
}

void TFleetDB::GetFleetKpis(TFleetKpis& k, const TFleetPeriod& p) {
  k = TFleetKpis{};
  ReadVehicleFigures(*this, p.To, k);
  // The working day decides where a remittance belongs (it is indexed);
  // a payout belongs to the day it was made.
  static const std::string inPeriod =
      std::string(kRemittanceSums) + " AND work_date BETWEEN :f AND :t;";
  TakeRemittanceSums(OpenQuery(inPeriod, {{":f", p.From}, {":t", p.To}}), k);
  TakePayoutSums(OpenQuery("SELECT COUNT(*) AS cnt, COALESCE(SUM(amount_kes),0) AS pout FROM "
                           "owner_payouts WHERE voided_at = '' AND SUBSTR(created_at,1,10) "
                           "BETWEEN :f AND :t;",
                           {{":f", p.From}, {":t", p.To}}),
                 k);
  ReadUnmatchedCount(*this, k);
  TakeParcelSums(
      OpenQuery("SELECT COUNT(*) AS cnt,  COALESCE(SUM(fee_kes), 0) AS rev,  COALESCE(SUM(CASE "
                "WHEN UPPER(status) <> 'COLLECTED' THEN 1 ELSE 0 END), 0) AS open_cnt FROM "
                "parcels WHERE created_date BETWEEN :f AND :t;",
                {{":f", p.From}, {":t", p.To}}),
      k);
  TakeServiceSums(OpenQuery("SELECT COUNT(*) AS cnt, COALESCE(SUM(cost_kes), 0) AS cst FROM "
                            "service_logs WHERE service_date BETWEEN :f AND :t;",
                            {{":f", p.From}, {":t", p.To}}),
                  k);
}

std::vector<TVehicleCollection> TFleetDB::GetVehicleCollections(const TFleetPeriod& p) {
  const int32_t periodDays = PeriodDays(p);
  // What each vehicle's working days hold, read in the working-day index's
  // order (day, vehicle, id: no sorting) and summed here, which costs less
  // than half of SQLite's GROUP BY over the same rows. A day's target is the
  // one its newest posting carried, and so is the time of the last posting.
  // Two plain reads joined here also cost less than SQLite's join, which
  // would build an index over the days on every call.
  struct TDays {
    int32_t Postings = 0, Days = 0;
    double Gross = 0, Shortfall = 0, Targets = 0;
    std::string LastAt;
  };
  std::unordered_map<int32_t, TDays> byVehicle;
  {
    TDays* open = nullptr;  // the vehicle whose day the last row belonged to
    std::string openDay, lastAt;
    int32_t openVehicle = 0;
    double openTarget = 0;
    auto closeDay = [&] {
      if (!open) return;
      open->Days += 1;
      open->Targets += openTarget;
      if (lastAt > open->LastAt) open->LastAt = lastAt;
    };
    for (TFleetQuery q = OpenQuery(
             "SELECT work_date, vehicle_id, gross_kes, shortfall_kes, target_kes, created_at "
             "FROM daily_remittances WHERE work_date BETWEEN :f AND :t AND voided_at = '' "
             "ORDER BY work_date, vehicle_id, id;",
             {{":f", p.From}, {":t", p.To}});
         !q.Eof(); q.Next()) {
      std::string day = q.Text("work_date");
      const int32_t vehicle = I32(q.Int("vehicle_id"));
      if (!open || vehicle != openVehicle || day != openDay) {
        closeDay();
        open = &byVehicle[vehicle];
        openVehicle = vehicle;
        openDay = std::move(day);
      }
      open->Postings += 1;
      open->Gross += q.Double("gross_kes");
      open->Shortfall += q.Double("shortfall_kes");
      openTarget = q.Double("target_kes");
      lastAt = q.Text("created_at");
    }
    closeDay();
  }
  std::vector<TVehicleCollection> rows;
  for (TFleetQuery q =
           OpenQuery("SELECT id, plate_no, crew_name, daily_target_kes, insurance_expiry, "
                     "inspection_expiry FROM vehicles WHERE retired_at = '';");
       !q.Eof(); q.Next()) {
    TVehicleCollection c;
    c.VehicleId = I32(q.Int("id"));
    c.PlateNo = DisplayPlate(q.Text("plate_no"));
    c.CrewName = q.Text("crew_name");
    const double daily = q.Double("daily_target_kes");
    TDays none;
    auto found = byVehicle.find(c.VehicleId);
    TDays& d = found == byVehicle.end() ? none : found->second;
    c.Postings = d.Postings;
    c.GrossKES = d.Gross;
    c.LastPostingAt = std::move(d.LastAt);
    const int32_t idleDays = std::max(0, periodDays - d.Days);
    c.TargetKES = d.Targets + idleDays * daily;
    c.ShortfallKES = std::max(0.0, d.Shortfall) + idleDays * daily;
    if (c.Postings == 0)
      c.Status = IsRoadLegal(q.Text("insurance_expiry"), q.Text("inspection_expiry"), p.To)
                     ? "unpaid"
                     : "grounded";
    else
      c.Status = c.ShortfallKES > kMoneyTolerance ? "short" : "paid";
    rows.push_back(std::move(c));
  }
  // Problems first: by status, then the larger shortfall in whole cents (so
  // sums off by a rounding error still tie), then by plate. The keys are
  // worked out once per row, not twice per comparison.
  struct TKey {
    int Rank;
    long long Cents;
    size_t Row;
  };
  std::vector<TKey> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    keys.push_back({StatusRank(rows[i].Status), std::llround(rows[i].ShortfallKES * 100), i});
  std::sort(keys.begin(), keys.end(), [&rows](const TKey& a, const TKey& b) {
    if (a.Rank != b.Rank) return a.Rank < b.Rank;
    if (a.Cents != b.Cents) return a.Cents > b.Cents;
    return rows[a.Row].PlateNo < rows[b.Row].PlateNo;
  });
  std::vector<TVehicleCollection> sorted;
  sorted.reserve(rows.size());
  for (const TKey& k : keys) sorted.push_back(std::move(rows[k.Row]));
  return sorted;
}

std::vector<TDayCollection> TFleetDB::GetDailyCollections(const TFleetPeriod& p) {
  std::vector<TDayCollection> days;
  const int32_t n = PeriodDays(p);
  days.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) days.push_back({ShiftIsoDate(p.From, i), 0, 0});
  TFleetQuery q = OpenQuery(
      "SELECT work_date, COUNT(*) AS n, COALESCE(SUM(gross_kes),0) AS g FROM daily_remittances "
      "WHERE work_date BETWEEN :f AND :t AND voided_at = '' GROUP BY work_date;",
      {{":f", p.From}, {":t", p.To}});
  std::chrono::sys_days from{}, day{};
  if (!DayOf(p.From, from)) return days;
  for (; !q.Eof(); q.Next()) {
    // A stored day that is not a real date cannot sit on the chart's axis.
    if (!DayOf(q.Text("work_date"), day)) continue;
    const auto i = (day - from).count();
    if (i < 0 || i >= n) continue;
    days[static_cast<size_t>(i)].GrossKES = q.Double("g");
    days[static_cast<size_t>(i)].Postings = I32(q.Int("n"));
  }
  return days;
}

double TFleetDB::FleetDailyTargetKES() {
  return OpenQuery(
             "SELECT COALESCE(SUM(daily_target_kes),0) AS t FROM vehicles WHERE retired_at = '';")
      .Double("t");
}

int32_t TFleetDB::PeriodDays(const TFleetPeriod& p) {
  std::chrono::sys_days from{}, to{};
  if (!DayOf(p.From, from) || !DayOf(p.To, to) || to < from) return 0;
  return static_cast<int32_t>((to - from).count()) + 1;
}

std::string TFleetDB::ShiftIsoDate(std::string_view text, int32_t days) {
  std::chrono::sys_days day{};
  if (!DayOf(text, day)) return "";
  const std::chrono::year_month_day ymd{day + std::chrono::days(days)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}
