// The integrators' read API: the ledger lists as JSON records, newest
// first, a page at a time; the document search behind Reprint; and the
// description of every fleet route.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "ledger/udb.h"
#include "platform/text.h"
#include "web/fields.h"
#include "web/openapi_doc.h"
#include "web/uapi.h"

namespace fleet {

// ---- records as JSON ---------------------------------------------------------

Json ToJson(const TRemittanceRecord& r) {
  Json j = Json::object();
  j["id"] = r.Id;
  j["receiptNo"] = r.ReceiptNo;
  j["vehicleId"] = r.VehicleId;
  j["plateNo"] = r.PlateNo;
  j["fleetCode"] = r.FleetCode;
  j["routeName"] = r.RouteName;
  j["ownerName"] = r.OwnerName;
  j["crewName"] = r.CrewName;
  j["workDate"] = r.WorkDate;
  j["tripsCount"] = r.TripsCount;
  j["paymentMode"] = r.PaymentMode;
  j["refCode"] = r.RefCode;
  j["grossKES"] = r.GrossKES;
  j["saccoFeeKES"] = r.SaccoFeeKES;
  j["savingsKES"] = r.SavingsKES;
  j["fuelGarageKES"] = r.FuelGarageKES;
  j["netOwnerKES"] = r.NetOwnerKES;
  j["targetKES"] = r.TargetKES;
  j["shortfallKES"] = r.ShortfallKES;
  j["ownerPayableAfterKES"] = r.OwnerPayableAfterKES;
  j["notes"] = r.Notes;
  j["createdAt"] = r.CreatedAt;
  j["voided"] = r.Voided;
  j["voidedAt"] = r.VoidedAt;
  j["voidReason"] = r.VoidReason;
  j["voidedBy"] = r.VoidedBy;
  return j;
}

Json ToJson(const TOwnerPayoutRecord& p) {
  Json j = Json::object();
  j["id"] = p.Id;
  j["voucherNo"] = p.VoucherNo;
  j["vehicleId"] = p.VehicleId;
  j["plateNo"] = p.PlateNo;
  j["ownerName"] = p.OwnerName;
  j["ownerPhone"] = p.OwnerPhone;
  j["paymentMode"] = p.PaymentMode;
  j["refCode"] = p.RefCode;
  j["amountKES"] = p.AmountKES;
  j["payableAfterKES"] = p.PayableAfterKES;
  j["notes"] = p.Notes;
  j["createdAt"] = p.CreatedAt;
  j["voided"] = p.Voided;
  j["voidedAt"] = p.VoidedAt;
  j["voidReason"] = p.VoidReason;
  j["voidedBy"] = p.VoidedBy;
  return j;
}

// The pickup code is not a member: it proves the receiver at the stage, and
// only the booking answer shows it, beside the record.
Json ToJson(const TParcelRecord& p) {
  Json j = Json::object();
  j["id"] = p.Id;
  j["waybillNo"] = p.WaybillNo;
  j["createdDate"] = p.CreatedDate;
  j["senderName"] = p.SenderName;
  j["senderPhone"] = p.SenderPhone;
  j["receiverName"] = p.ReceiverName;
  j["receiverPhone"] = p.ReceiverPhone;
  j["originStage"] = p.OriginStage;
  j["destStage"] = p.DestStage;
  j["plateNo"] = p.PlateNo;
  j["itemDesc"] = p.ItemDesc;
  j["feeKES"] = p.FeeKES;
  j["paymentMode"] = p.PaymentMode;
  j["status"] = p.Status;
  return j;
}

Json ToJson(const TServiceLogRecord& s) {
  Json j = Json::object();
  j["id"] = s.Id;
  j["serviceDate"] = s.ServiceDate;
  j["plateNo"] = s.PlateNo;
  j["serviceType"] = s.ServiceType;
  j["currentKm"] = s.CurrentKm;
  j["nextDueKm"] = s.NextDueKm;
  j["costKES"] = s.CostKES;
  j["garageName"] = s.GarageName;
  return j;
}

bool WantsLeanAnswer(const TFleetCall& call, const Json& body) {
  if (QueryText(call.Req, "documents") == "none") return true;
  auto it = body.find("documents");
  return it != body.end() && it->is_boolean() && !it->get<bool>();
}

namespace {

// ---- pages -------------------------------------------------------------------

constexpr int32_t kDefaultPageSize = 100;
// One page stays small enough to build under the fleet lock without holding
// up a clerk's posting.
constexpr int32_t kMaxPageSize = 1000;
constexpr int32_t kDefaultSearchSize = 50;
constexpr int32_t kMaxSearchSize = 200;

// The money of a record that a caller without the financials right sees as
// null, as the dashboard document hides it. A remittance's target is the
// vehicle's setting and stays.
constexpr const char* kRemittanceMoney[] = {
    "grossKES",    "saccoFeeKES",  "savingsKES",          "fuelGarageKES",
    "netOwnerKES", "shortfallKES", "ownerPayableAfterKES"};
constexpr const char* kPayoutMoney[] = {"amountKES", "payableAfterKES"};

// A query parameter that must be a whole number of at least `min` when
// given: true with it in `value` (untouched when absent), false when it is
// something else.
bool PositiveParam(const TFleetCall& call, const char* name, int32_t min, int32_t& value) {
  const std::string text = QueryText(call.Req, name);
  if (text.empty()) return true;
  int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range && end == text.data() + text.size() && text[0] != '-') {
    value = INT32_MAX;  // beyond every id and every limit
    return true;
  }
  if (ec != std::errc() || end != text.data() + text.size() || v < min) return false;
  value = v;
  return true;
}

struct TPageQuery {
  std::string From;  // yyyy-mm-dd or empty
  std::string To;
  int32_t VehicleId = 0;
  bool IncludeVoid = false;
  int32_t Limit = kDefaultPageSize;
  int32_t After = 0;  // 0: from the newest
};

// The page parameters, or nothing when one is malformed (answered 400 here).
std::optional<TPageQuery> ReadPageQuery(TFleetCall& call) {
  TPageQuery q;
  TFleetPeriod period;
  if (!ReadPeriodDates(call, QueryText(call.Req, "from"), QueryText(call.Req, "to"), period))
    return std::nullopt;
  q.From = std::move(period.From);
  q.To = std::move(period.To);
  if (!PositiveParam(call, "vehicleId", 1, q.VehicleId)) {
    Refuse(call, "The vehicleId must be a vehicle's id (a whole number from 1).");
    return std::nullopt;
  }
  if (!PositiveParam(call, "limit", 1, q.Limit)) {
    Refuse(call, "The limit must be a whole number from 1 to 1000.");
    return std::nullopt;
  }
  q.Limit = std::min(q.Limit, kMaxPageSize);
  if (!PositiveParam(call, "after", 1, q.After)) {
    Refuse(call, "The after cursor must be the id of the last record seen (a whole number).");
    return std::nullopt;
  }
  const std::string includeVoid = QueryText(call.Req, "includeVoid");
  if (includeVoid == "true" || includeVoid == "1") {
    q.IncludeVoid = true;
  } else if (!includeVoid.empty() && includeVoid != "false" && includeVoid != "0") {
    Refuse(call, "The includeVoid parameter must be true or false.");
    return std::nullopt;
  }
  return q;
}

// What one list reads: its SELECT (without WHERE), and the expressions the
// filters compare.
struct TListing {
  const char* Select;
  const char* Id;       // the row id the cursor walks
  const char* Day;      // the working day or created date, as yyyy-mm-dd
  const char* Vehicle;  // compared with the vehicle's id, or (ByPlate) its display plate
  bool ByPlate;
  const char* Live;  // the rows a list without includeVoid keeps; null: every row
};

// Runs one page of `listing`, newest first: one row more than the page is
// read to know whether another page follows. `fill` appends a row's record.
template <class Fill>
void AnswerPage(TFleetCall& call, const TListing& listing, Fill&& fill) {
  auto page = ReadPageQuery(call);
  if (!page) return;
  std::string sql = listing.Select;
  std::vector<TSqlParam> params;
  std::vector<std::string> where;
  if (page->After > 0) {
    where.push_back(std::string(listing.Id) + " < :after");
    params.emplace_back(":after", page->After);
  }
  if (!page->From.empty()) {
    where.push_back(std::string(listing.Day) + " >= :from");
    params.emplace_back(":from", page->From);
  }
  if (!page->To.empty()) {
    where.push_back(std::string(listing.Day) + " <= :to");
    params.emplace_back(":to", page->To);
  }
  if (page->VehicleId > 0 && listing.Vehicle) {
    where.push_back(std::string(listing.Vehicle) + " = :vehicle");
    if (listing.ByPlate) {
      // Parcels and service logs keep the plate as shown, not the vehicle.
      TFleetQuery v = call.Db.OpenQuery("SELECT plate_no FROM vehicles WHERE id = :id;",
                                        {{":id", page->VehicleId}});
      params.emplace_back(":vehicle", v.Eof() ? std::string("\x01")  // no vehicle: no row
                                              : TFleetDB::DisplayPlate(v.Text("plate_no")));
    } else {
      params.emplace_back(":vehicle", page->VehicleId);
    }
  }
  if (!page->IncludeVoid && listing.Live) where.push_back(listing.Live);
  for (size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
  sql += std::string(" ORDER BY ") + listing.Id + " DESC LIMIT :limit;";
  params.emplace_back(":limit", page->Limit + 1);

  Json items = Json::array();
  Json next = nullptr;
  const bool money = SeesFinancials(call);
  for (TFleetQuery q = call.Db.OpenQuery(sql, params); !q.Eof(); q.Next()) {
    if (static_cast<int32_t>(items.size()) == page->Limit) {
      next = items.back()["id"];
      break;
    }
    items.push_back(fill(q, money));
  }
  Json answer = OkObject();
  answer["items"] = std::move(items);
  answer["next"] = std::move(next);
  Answer(call, std::move(answer));
}

const char* const kRemittanceRows =
    "SELECT r.*, v.plate_no, v.fleet_code, v.route_name, v.owner_name, v.crew_name FROM "
    "daily_remittances r JOIN vehicles v ON v.id = r.vehicle_id";
const char* const kPayoutRows =
    "SELECT p.*, v.plate_no, v.owner_name, v.owner_phone, v.owner_savings_kes FROM "
    "owner_payouts p JOIN vehicles v ON v.id = p.vehicle_id";

}  // namespace

void Remittances(TFleetCall& call) {
  const TListing listing{kRemittanceRows, "r.id", "r.work_date",
                         "r.vehicle_id",  false,  "r.voided_at = ''"};
  AnswerPage(call, listing, [](const TFleetQuery& q, bool money) {
    TRemittanceRecord r;
    TFleetDB::RemittanceFromRow(q, r);
    Json j = ToJson(r);
    if (!money) NullMembers(j, kRemittanceMoney);
    return j;
  });
}

void Payouts(TFleetCall& call) {
  const TListing listing{kPayoutRows,    "p.id", "substr(p.created_at, 1, 10)",
                         "p.vehicle_id", false,  "p.voided_at = ''"};
  AnswerPage(call, listing, [](const TFleetQuery& q, bool money) {
    TOwnerPayoutRecord p;
    TFleetDB::PayoutFromRow(q, p);
    Json j = ToJson(p);
    if (!money) NullMembers(j, kPayoutMoney);
    return j;
  });
}

// Parcels and service logs have no void; includeVoid changes nothing.
void Parcels(TFleetCall& call) {
  const TListing listing{"SELECT * FROM parcels", "id", "created_date", "plate_no", true, nullptr};
  AnswerPage(call, listing, [](const TFleetQuery& q, bool) {
    TParcelRecord p;
    TFleetDB::ParcelFromRow(q, p);
    return ToJson(p);
  });
}

void ServiceLogs(TFleetCall& call) {
  const TListing listing{
      "SELECT * FROM service_logs", "id", "service_date", "plate_no", true, nullptr};
  AnswerPage(call, listing, [](const TFleetQuery& q, bool) {
    TServiceLogRecord s;
    TFleetDB::ServiceLogFromRow(q, s);
    return ToJson(s);
  });
}

// The queue of paybill payments no vehicle took: open items, and with
// includeVoid the dismissed ones too (an assigned item became a
// remittance). They belong to no vehicle yet, so vehicleId filters nothing.
void MpesaUnmatched(TFleetCall& call) {
  const TListing listing{"SELECT * FROM mpesa_unmatched",
                         "id",
                         "substr(tx_time, 1, 10)",
                         nullptr,
                         false,
                         "status = 'OPEN'"};
  AnswerPage(call, listing, [](const TFleetQuery& q, bool) {
    Json u = Json::object();
    u["id"] = static_cast<int32_t>(q.Int("id"));
    u["refCode"] = q.Text("ref_code");
    u["senderPhone"] = q.Text("sender_phone");
    u["senderName"] = q.Text("sender_name");
    u["plateHint"] = q.Text("plate_hint");
    u["amountKES"] = q.Double("amount_kes");
    u["txTime"] = q.Text("tx_time");
    u["status"] = q.Text("status");
    u["dismissReason"] = q.Text("dismiss_reason");
    u["dismissedAt"] = q.Text("dismissed_at");
    return u;
  });
}

// ---- finding a document ------------------------------------------------------

namespace {

// Every kind of document in one list, each key by its own branch so that
// the indexes on the numbers, the payment codes and the vehicle's days
// serve them (an OR across columns would read every row under the fleet
// lock): the number and the payment code exactly (a void row's too, read
// through the index of codes void rows gave up), the vehicle by its plate,
// the working day. UNION drops a row two keys found.
const char* const kSearchSql =
    "SELECT * FROM ("
    "SELECT 'remittance' AS kind, r.receipt_no AS number, r.work_date AS day, v.plate_no AS "
    "plate, r.gross_kes AS amount, r.voided_at <> '' AS voided, r.id AS row_id FROM "
    "daily_remittances r JOIN vehicles v ON v.id = r.vehicle_id WHERE r.id IN ("
    "SELECT id FROM daily_remittances WHERE receipt_no = :number UNION "
    "SELECT id FROM daily_remittances WHERE ref_code = :code UNION "
    "SELECT id FROM daily_remittances WHERE void_ref_code = :code AND void_ref_code <> '' UNION "
    "SELECT id FROM daily_remittances WHERE vehicle_id = :vehicle UNION "
    "SELECT id FROM daily_remittances WHERE work_date = :day) "
    "UNION ALL "
    "SELECT 'payout', p.voucher_no, substr(p.created_at, 1, 10), v.plate_no, p.amount_kes, "
    "p.voided_at <> '', p.id FROM owner_payouts p JOIN vehicles v ON v.id = p.vehicle_id WHERE "
    "p.voucher_no = :number OR p.ref_code = :code OR p.void_ref_code = :code OR p.vehicle_id = "
    ":vehicle OR substr(p.created_at, 1, 10) = :day "
    "UNION ALL "
    "SELECT 'parcel', waybill_no, created_date, plate_no, fee_kes, 0, id FROM parcels WHERE "
    "waybill_no = :number OR plate_no = :shown OR created_date = :day"
    ") ORDER BY day DESC, row_id DESC LIMIT :limit;";

}  // namespace

void FindDocuments(TFleetCall& call) {
  const std::string text = platform::Trim(QueryText(call.Req, "q"));
  if (text.empty())
    return Refuse(call,
                  "Enter a receipt, voucher or waybill number, a payment code, a plate or a date "
                  "to search for.");
  int32_t limit = kDefaultSearchSize;
  if (!PositiveParam(call, "limit", 1, limit))
    return Refuse(call, "The limit must be a whole number from 1 to 200.");
  limit = std::min(limit, kMaxSearchSize);
  // A term that is no plate or no date must match nothing by it: '\x01' is
  // in no stored plate or day, and no vehicle has id 0.
  const std::string plate = TFleetDB::NormalizePlate(text);
  const std::string none = "\x01";
  const int32_t vehicle = plate.empty() ? 0 : call.Db.VehicleIdByPlate(plate);
  const bool money = SeesFinancials(call);
  Json items = Json::array();
  bool more = false;
  for (TFleetQuery q = call.Db.OpenQuery(
           kSearchSql, {{":number", platform::UpperAscii(text)},
                        {":code", platform::UpperAscii(text)},
                        {":vehicle", vehicle},
                        {":shown", plate.empty() ? none : TFleetDB::DisplayPlate(plate)},
                        {":day", TFleetDB::TryParseIsoDate(text) ? text : none},
                        {":limit", limit + 1}});
       !q.Eof(); q.Next()) {
    if (static_cast<int32_t>(items.size()) == limit) {
      more = true;
      break;
    }
    const std::string kind = q.Text("kind");
    Json item = Json::object();
    item["kind"] = kind;
    item["number"] = q.Text("number");
    item["date"] = q.Text("day");
    item["plateNo"] = kind == "parcel" ? q.Text("plate") : TFleetDB::DisplayPlate(q.Text("plate"));
    item["amountKES"] = money || kind == "parcel" ? Json(q.Double("amount")) : Json(nullptr);
    item["voided"] = q.Int("voided") != 0;
    items.push_back(std::move(item));
  }
  Json answer = OkObject();
  answer["items"] = std::move(items);
  answer["more"] = more;
  Answer(call, std::move(answer));
}

// ---- the description of the API ----------------------------------------------

void OpenApi(TFleetCall& call) { TFleetApiThread::SendJson(kOpenApiJson, 200, call.Reply); }

}  // namespace fleet
