// The dashboard document: settings, key figures, progress badges, the
// vehicle register and the newest rows of every ledger list, in one answer
// the interface reloads after each change.
#include "ledger/udb.h"
#include "platform/clock.h"
#include "web/fields.h"
#include "web/uapi.h"

namespace {

using Json = nlohmann::ordered_json;
using fleet::NullMembers;

struct TMilestone {
  const char* Code;
  const char* Title;
  const char* Desc;
  const char* Icon;
};

const TMilestone kMilestones[] = {
    {"ntsa_shield", "NTSA & Insurance Shield",
     "Automatically grounds stage dispatch when Insurance or NTSA Inspection expires",
     "fa-shield-halved"},
    {"auto_split", "Auto Stage Waterfall",
     "Splits Gross -> Fuel/Garage -> SACCO Levy -> Savings -> Owner Net Wallet", "fa-bus"},
    {"all_legal", "100% Compliant Fleet",
     "Zero grounded vehicles \xE2\x80\x94 all active plates hold valid statutory certificates",
     "fa-circle-check"},
    {"mpesa_clean", "Stage Paybill Matched",
     "Plate-matched M-Pesa remittances posted with zero unmatched items waiting", "fa-bolt"},
    {"owner_paid", "Owner Payout Disbursed",
     "Verified vehicle owner net earnings disbursed with official voucher", "fa-sack-dollar"},
};

int32_t I32(const TFleetQuery& q, const char* column) {
  return static_cast<int32_t>(q.Int(column));
}

// One JSON object per row of `sql`, in the query's order; `fill` sets the
// object's members from the row. Every row has as many members as the
// first, so each later row gets its room at once (a register of thousands
// of vehicles would otherwise grow every row's members several times).
template <class Fill>
Json Rows(TFleetDB& db, std::string_view sql, const std::vector<TSqlParam>& params, Fill&& fill) {
  Json list = Json::array();
  size_t members = 0;
  for (TFleetQuery q = db.OpenQuery(sql, params); !q.Eof(); q.Next()) {
    Json row = Json::object();
    row.get_ref<Json::object_t&>().reserve(members);
    fill(q, row);
    members = row.size();
    list.push_back(std::move(row));
  }
  return list;
}

template <class Fill>
Json Rows(TFleetDB& db, std::string_view sql, Fill&& fill) {
  return Rows(db, sql, {}, std::forward<Fill>(fill));
}

// A list's query over the whole history (`all`) or, for a period, the same
// rows narrowed to it (`inPeriod`, binding :f and :t).
template <class Fill>
Json ListRows(TFleetDB& db, const TFleetPeriod* period, std::string_view all,
              std::string_view inPeriod, Fill&& fill) {
  if (!period) return Rows(db, all, std::forward<Fill>(fill));
  return Rows(db, inPeriod, {{":f", period->From}, {":t", period->To}}, std::forward<Fill>(fill));
}

Json KpisJson(const TFleetKpis& k) {
  Json j = Json::object();
  j["grossRemittedKES"] = k.GrossRemittedKES;
  j["totalSaccoLevyKES"] = k.TotalSaccoLevyKES;
  j["totalOwnerSavingsKES"] = k.TotalOwnerSavingsKES;
  j["totalFuelGarageKES"] = k.TotalFuelGarageKES;
  j["netOwnerPayableOpenKES"] = k.NetOwnerPayableOpenKES;
  j["totalOwnerPaidOutKES"] = k.TotalOwnerPaidOutKES;
  j["totalTargetShortfallKES"] = k.TotalTargetShortfallKES;
  j["mpesaRemittedKES"] = k.MpesaRemittedKES;
  j["cashRemittedKES"] = k.CashRemittedKES;
  j["vehicleCount"] = k.VehicleCount;
  j["compliantVehicleCount"] = k.CompliantVehicleCount;
  j["groundedVehicleCount"] = k.GroundedVehicleCount;
  j["remittanceCount"] = k.RemittanceCount;
  j["payoutCount"] = k.PayoutCount;
  j["unmatchedMpesaCount"] = k.UnmatchedMpesaCount;
  j["parcelRevenueKES"] = k.ParcelRevenueKES;
  j["parcelCount"] = k.ParcelCount;
  j["openParcelCount"] = k.OpenParcelCount;
  j["serviceLogCount"] = k.ServiceLogCount;
  j["totalServiceCostKES"] = k.TotalServiceCostKES;
  return j;
}

Json ProgressJson(const TFleetKpis& k) {
  Json j = Json::object();
  // The share is computed in single precision on purpose: the interface
  // has always shown 66.666664 for two of three, not 66.666666...
  float pct = k.VehicleCount > 0 ? static_cast<float>(k.CompliantVehicleCount) * 100.0f /
                                       static_cast<float>(k.VehicleCount)
                                 : 0.0f;
  j["legalPct"] = static_cast<double>(pct);
  if (k.VehicleCount == 0)
    j["statusLabel"] = "Ready for Fleet";
  else if (k.GroundedVehicleCount == 0)
    j["statusLabel"] = "100% Road Legal";
  else
    j["statusLabel"] = std::to_string(k.GroundedVehicleCount) + " Grounded";

  const bool unlocked[] = {
      true,
      k.RemittanceCount > 0,
      k.VehicleCount > 0 && k.GroundedVehicleCount == 0,
      k.RemittanceCount > 0 && k.UnmatchedMpesaCount == 0,
      k.PayoutCount > 0,
  };
  Json list = Json::array();
  for (size_t i = 0; i < std::size(kMilestones); ++i) {
    const TMilestone& m = kMilestones[i];
    list.push_back(Json{{"code", m.Code},
                        {"title", m.Title},
                        {"desc", m.Desc},
                        {"icon", m.Icon},
                        {"unlocked", unlocked[i]}});
  }
  j["milestones"] = std::move(list);
  return j;
}

Json VehiclesJson(TFleetDB& db, const std::string& today) {
  return Rows(db, "SELECT * FROM vehicles ORDER BY plate_no ASC;",
              [&](const TFleetQuery& q, Json& v) {
                const std::string insurance = q.Text("insurance_expiry");
                const std::string inspection = q.Text("inspection_expiry");
                const std::string plate = q.Text("plate_no");
                v["id"] = I32(q, "id");
                v["plateNo"] = TFleetDB::DisplayPlate(plate);
                v["rawPlate"] = plate;
                v["fleetCode"] = q.Text("fleet_code");
                v["routeName"] = q.Text("route_name");
                v["ownerName"] = q.Text("owner_name");
                v["ownerPhone"] = q.Text("owner_phone");
                v["crewName"] = q.Text("crew_name");
                v["crewBadgeNo"] = q.Text("crew_badge_no");
                v["dailyTargetKES"] = q.Double("daily_target_kes");
                v["dailySaccoFeeKES"] = q.Double("daily_sacco_fee_kes");
                v["dailySavingsKES"] = q.Double("daily_savings_kes");
                v["insuranceExpiry"] = insurance;
                v["inspectionExpiry"] = inspection;
                v["ownerSavingsKES"] = q.Double("owner_savings_kes");
                v["ownerPayableKES"] = q.Double("owner_payable_kes");
                v["crewShortfallKES"] = q.Double("crew_shortfall_kes");
                // Plain text comparison: an empty expiry is never compliant.
                v["compliant"] = TFleetDB::IsRoadLegal(insurance, inspection, today);
                v["retired"] = !q.Text("retired_at").empty();
                v["retiredAt"] = q.Text("retired_at");
                v["retireReason"] = q.Text("retire_reason");
                v["crewPhone"] = q.Text("crew_phone");
              });
}

Json RemittancesJson(TFleetDB& db, const TFleetPeriod* period) {
  return ListRows(db, period,
                  // CROSS JOIN keeps the remittances the outer loop, read newest
                  // first by id: given the choice, SQLite walks the vehicles and
                  // the vehicle-day index and sorts the whole table for 50 rows.
                  "SELECT r.*, v.plate_no, v.route_name, v.owner_name, v.crew_name FROM "
                  "daily_remittances r CROSS JOIN vehicles v ON v.id = r.vehicle_id ORDER BY "
                  "r.id DESC LIMIT 50;",
                  // A period's 50 newest are picked from the working-day index
                  // alone (it holds the ids) before any row is read: sorting the
                  // joined rows of a whole day of a large fleet took longer than
                  // the rest of the day's document.
                  "SELECT r.*, v.plate_no, v.route_name, v.owner_name, v.crew_name FROM "
                  "(SELECT id FROM daily_remittances WHERE work_date BETWEEN :f AND :t "
                  "ORDER BY id DESC LIMIT 50) AS newest CROSS JOIN daily_remittances r ON r.id = "
                  "newest.id CROSS JOIN vehicles v ON v.id = r.vehicle_id ORDER BY r.id DESC;",
                  [&](const TFleetQuery& q, Json& r) {
                    r["receiptNo"] = q.Text("receipt_no");
                    r["vehicleId"] = I32(q, "vehicle_id");
                    r["plateNo"] = TFleetDB::DisplayPlate(q.Text("plate_no"));
                    r["routeName"] = q.Text("route_name");
                    r["ownerName"] = q.Text("owner_name");
                    r["crewName"] = q.Text("crew_name");
                    r["workDate"] = q.Text("work_date");
                    r["paymentMode"] = q.Text("payment_mode");
                    r["refCode"] = q.Text("ref_code");
                    r["grossKES"] = q.Double("gross_kes");
                    r["saccoFeeKES"] = q.Double("sacco_fee_kes");
                    r["netOwnerKES"] = q.Double("net_owner_kes");
                    r["shortfallKES"] = q.Double("shortfall_kes");
                    r["voided"] = !q.Text("voided_at").empty();
                  });
}

Json PayoutsJson(TFleetDB& db, const TFleetPeriod* period) {
  return ListRows(
      db, period,
      "SELECT p.*, v.plate_no, v.owner_name FROM owner_payouts p JOIN vehicles v ON v.id "
      "= p.vehicle_id ORDER BY p.id DESC LIMIT 40;",
      "SELECT p.*, v.plate_no, v.owner_name FROM owner_payouts p JOIN vehicles v ON v.id "
      "= p.vehicle_id WHERE SUBSTR(p.created_at,1,10) BETWEEN :f AND :t ORDER BY p.id "
      "DESC LIMIT 40;",
      [&](const TFleetQuery& q, Json& p) {
        p["voucherNo"] = q.Text("voucher_no");
        p["plateNo"] = TFleetDB::DisplayPlate(q.Text("plate_no"));
        p["ownerName"] = q.Text("owner_name");
        p["paymentMode"] = q.Text("payment_mode");
        p["refCode"] = q.Text("ref_code");
        p["amountKES"] = q.Double("amount_kes");
        p["payableAfterKES"] = q.Double("payable_after_kes");
        p["createdAt"] = q.Text("created_at");
        p["voided"] = !q.Text("voided_at").empty();
      });
}

void FillUnmatched(const TFleetQuery& q, Json& u) {
  u["id"] = I32(q, "id");
  u["refCode"] = q.Text("ref_code");
  u["senderPhone"] = q.Text("sender_phone");
  u["senderName"] = q.Text("sender_name");
  u["plateHint"] = q.Text("plate_hint");
  u["amountKES"] = q.Double("amount_kes");
  u["txTime"] = q.Text("tx_time");
}

Json UnmatchedJson(TFleetDB& db) {
  return Rows(db, "SELECT * FROM mpesa_unmatched WHERE status = 'OPEN' ORDER BY id DESC;",
              FillUnmatched);
}

Json DismissedUnmatchedJson(TFleetDB& db) {
  return Rows(db,
              "SELECT * FROM mpesa_unmatched WHERE status = 'DISMISSED' ORDER BY id DESC "
              "LIMIT 200;",
              [&](const TFleetQuery& q, Json& u) {
                FillUnmatched(q, u);
                u["reason"] = q.Text("dismiss_reason");
                u["dismissedAt"] = q.Text("dismissed_at");
              });
}

// Paybill reversals whose posting could not be voided (its money was paid
// out), while that posting stays live.
Json NeedsAttentionJson(TFleetDB& db) {
  return Rows(db,
              "SELECT a.*, v.plate_no FROM mpesa_attention a JOIN daily_remittances r ON "
              "r.receipt_no = a.receipt_no JOIN vehicles v ON v.id = a.vehicle_id WHERE "
              "r.voided_at = '' ORDER BY a.id DESC;",
              [&](const TFleetQuery& q, Json& a) {
                a["id"] = I32(q, "id");
                a["reversalCode"] = q.Text("reversal_code");
                a["refCode"] = q.Text("ref_code");
                a["receiptNo"] = q.Text("receipt_no");
                a["vehicleId"] = I32(q, "vehicle_id");
                a["plateNo"] = TFleetDB::DisplayPlate(q.Text("plate_no"));
                a["amountKES"] = q.Double("amount_kes");
                a["vouchers"] = q.Text("vouchers");
                a["message"] = q.Text("message");
                a["createdAt"] = q.Text("created_at");
              });
}

Json ParcelsJson(TFleetDB& db, const TFleetPeriod* period) {
  return ListRows(db, period, "SELECT * FROM parcels ORDER BY id DESC LIMIT 80;",
                  "SELECT * FROM parcels WHERE created_date BETWEEN :f AND :t ORDER BY id DESC "
                  "LIMIT 80;",
                  [&](const TFleetQuery& q, Json& p) {
                    p["id"] = I32(q, "id");
                    p["waybillNo"] = q.Text("waybill_no");
                    p["createdDate"] = q.Text("created_date");
                    p["senderName"] = q.Text("sender_name");
                    p["senderPhone"] = q.Text("sender_phone");
                    p["receiverName"] = q.Text("receiver_name");
                    p["receiverPhone"] = q.Text("receiver_phone");
                    p["originStage"] = q.Text("origin_stage");
                    p["destStage"] = q.Text("dest_stage");
                    p["plateNo"] = q.Text("plate_no");  // stored in display form already
                    p["itemDesc"] = q.Text("item_desc");
                    p["feeKES"] = q.Double("fee_kes");
                    p["paymentMode"] = q.Text("payment_mode");
                    // The code proves the receiver at the destination stage; the
                    // booking answer is the one place it is shown.
                    p["pickupCode"] = "";
                    p["status"] = q.Text("status");
                  });
}

Json ServiceLogsJson(TFleetDB& db, const TFleetPeriod* period) {
  return ListRows(db, period, "SELECT * FROM service_logs ORDER BY id DESC LIMIT 80;",
                  "SELECT * FROM service_logs WHERE service_date BETWEEN :f AND :t ORDER BY id "
                  "DESC LIMIT 80;",
                  [&](const TFleetQuery& q, Json& s) {
                    s["id"] = I32(q, "id");
                    s["serviceDate"] = q.Text("service_date");
                    s["plateNo"] = q.Text("plate_no");
                    s["serviceType"] = q.Text("service_type");
                    s["currentKm"] = I32(q, "current_km");
                    s["nextDueKm"] = I32(q, "next_due_km");
                    s["costKES"] = q.Double("cost_kes");
                    s["garageName"] = q.Text("garage_name");
                  });
}

Json PeriodJson(const TFleetPeriod& p) {
  Json j = Json::object();
  j["from"] = p.From;
  j["to"] = p.To;
  j["days"] = TFleetDB::PeriodDays(p);
  return j;
}

// Thousands of rows on a large fleet's day: each row's members are given
// their room at once and its texts moved, not copied.
Json ByVehicleJson(TFleetDB& db, const TFleetPeriod& p) {
  std::vector<TVehicleCollection> rows = db.GetVehicleCollections(p);
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(rows.size());
  for (TVehicleCollection& c : rows) {
    Json v = Json::object();
    v.get_ref<Json::object_t&>().reserve(9);
    v["vehicleId"] = c.VehicleId;
    v["plateNo"] = std::move(c.PlateNo);
    v["crewName"] = std::move(c.CrewName);
    v["grossKES"] = c.GrossKES;
    v["targetKES"] = c.TargetKES;
    v["shortfallKES"] = c.ShortfallKES;
    v["postings"] = c.Postings;
    v["lastPostingAt"] = std::move(c.LastPostingAt);
    v["status"] = std::move(c.Status);
    list.push_back(std::move(v));
  }
  return list;
}

// The money figures of the document, by where they sit. A caller without
// the financials right gets them as null, so the document keeps the shape
// the interface reads.
constexpr const char* kKpiMoney[] = {
    "grossRemittedKES",        "totalSaccoLevyKES",      "totalOwnerSavingsKES",
    "totalFuelGarageKES",      "netOwnerPayableOpenKES", "totalOwnerPaidOutKES",
    "totalTargetShortfallKES", "mpesaRemittedKES",       "cashRemittedKES",
    "parcelRevenueKES",        "totalServiceCostKES"};
// Balances only: a vehicle's daily target, levy and savings are its
// settings, which the remittance form needs to show the split.
constexpr const char* kVehicleMoney[] = {"ownerSavingsKES", "ownerPayableKES", "crewShortfallKES"};
constexpr const char* kRemittanceMoney[] = {"grossKES", "saccoFeeKES", "netOwnerKES",
                                            "shortfallKES"};
constexpr const char* kPayoutMoney[] = {"amountKES", "payableAfterKES"};
// The refusal message names the amount paid out.
constexpr const char* kAttentionMoney[] = {"amountKES", "message"};
constexpr const char* kByVehicleMoney[] = {"grossKES", "targetKES", "shortfallKES"};

template <size_t N>
void NullInEach(Json& list, const char* const (&names)[N]) {
  for (Json& item : list) NullMembers(item, names);
}

void HideMoney(Json& root) {
  NullMembers(root["kpis"], kKpiMoney);
  root["parcelRevenueKES"] = nullptr;
  if (root.contains("vehicles")) NullInEach(root["vehicles"], kVehicleMoney);
  NullInEach(root["recentRemittances"], kRemittanceMoney);
  NullInEach(root["ownerPayouts"], kPayoutMoney);
  if (root.contains("needsAttention")) NullInEach(root["needsAttention"], kAttentionMoney);
  if (root.contains("byVehicle")) NullInEach(root["byVehicle"], kByVehicleMoney);
}

}  // namespace

nlohmann::ordered_json TFleetApiThread::SettingsJson(const TFleetSettings& s) {
  Json j = Json::object();
  j["fleetName"] = s.FleetName;
  j["fleetType"] = s.FleetType;
  j["tagline"] = s.Tagline;
  j["addressLine"] = s.AddressLine;
  j["phoneEmail"] = s.PhoneEmail;
  j["ntsaSaccoRegInfo"] = s.NtsaSaccoRegInfo;
  j["paybillBankInfo"] = s.PaybillBankInfo;
  j["complianceWarnDays"] = s.ComplianceWarnDays;
  j["receiptFooter"] = s.ReceiptFooter;
  j["logoDataURI"] = s.LogoDataUri;
  j["brandColor"] = s.BrandColor;
  j["vehicleSingular"] = s.VehicleSingular;
  j["vehiclePlural"] = s.VehiclePlural;
  j["crewLabel"] = s.CrewLabel;
  j["ownerLabel"] = s.OwnerLabel;
  j["routeLabel"] = s.RouteLabel;
  j["targetLabel"] = s.TargetLabel;
  j["saccoFeeLabel"] = s.SaccoFeeLabel;
  j["savingsLabel"] = s.SavingsLabel;
  j["sign1Title"] = s.Sign1Title;
  j["sign2Title"] = s.Sign2Title;
  j["sign3Title"] = s.Sign3Title;
  return j;
}

std::string TFleetApiThread::BuildStateJson(TFleetDB& Db, bool WithFinancials) {
  return BuildStateJson(Db, WithFinancials, nullptr);
}

// A period narrows the flows to it: the key figures and tiles (see
// GetFleetKpis), and the remittances (by working day), payouts, parcels and
// service logs listed; the balances in the figures are those of now. What
// a period cannot change is left to the document without one: the vehicle
// register and the paybill queue (open and dismissed), whose thousands of
// rows would otherwise make up most of a day's answer. The period and the
// table by vehicle follow the other members.
std::string TFleetApiThread::BuildStateJson(TFleetDB& Db, bool WithFinancials,
                                            const TFleetPeriod* Period) {
  TFleetSettings settings;
  Db.LoadSettings(settings);
  TFleetKpis kpis;
  if (Period)
    Db.GetFleetKpis(kpis, *Period);
  else
    Db.GetFleetKpis(kpis);

  Json root = Json::object();
  root["settings"] = SettingsJson(settings);
  root["kpis"] = KpisJson(kpis);
  root["parcelRevenueKES"] = kpis.ParcelRevenueKES;
  root["progress"] = ProgressJson(kpis);
  if (!Period) root["vehicles"] = VehiclesJson(Db, platform::LocalDate());
  root["recentRemittances"] = RemittancesJson(Db, Period);
  root["ownerPayouts"] = PayoutsJson(Db, Period);
  if (!Period) root["unmatchedMpesa"] = UnmatchedJson(Db);
  root["parcels"] = ParcelsJson(Db, Period);
  root["serviceLogs"] = ServiceLogsJson(Db, Period);
  if (!Period) root["dismissedUnmatched"] = DismissedUnmatchedJson(Db);
  // Reversals waiting for a clerk belong to no period: every document has them.
  root["needsAttention"] = NeedsAttentionJson(Db);
  if (Period) {
    root["period"] = PeriodJson(*Period);
    root["byVehicle"] = ByVehicleJson(Db, *Period);
  }
  if (!WithFinancials) HideMoney(root);
  return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}
