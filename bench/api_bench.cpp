// Fleet API figures: remittance postings over HTTP against the raw ledger
// rate, and the dashboard document on a large fleet against the same
// queries with the JSON written by hand, plus the engine's peak memory.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "bench/fleet.h"
#include "bench/load.h"
#include "ledger/udb.h"
#include "platform/clock.h"
#include "tests/support/engine_harness.h"
#include "web/uapi.h"

namespace {

using namespace bench::fleet;
using steady = std::chrono::steady_clock;

// Reads one field of /proc/<pid>/status, such as "VmHWM:", by finding the line that starts with it
// and parsing the number after the label with atol, which skips the spaces before it; the kernel
// reports these sizes in kB. Returns -1 when no line matches, which includes a status file that
// cannot be opened.
long ProcKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Builds the raw HTTP/1.1 request text; Content-Length is the body's byte count, so a 78-byte body
// is announced as "Content-Length: 78".
std::string PostRequest(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Nearest-rank percentile with rounding: the index is p*(n-1) rounded half up. With 41 samples, p
// 0.5 gives index 20, the exact median, and p 0.99 gives 39.6+0.5, so index 40, the slowest
// sample. The vector is taken by value, so sorting leaves the caller's series in its order.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// ---- the hand-written dashboard baseline ---------------------------------

void Str(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void Num(std::string& out, double v) {
  char buf[32];
  // std::to_chars with no format writes the shortest text that reads back as the same double, with
  // no locale involved: 3500.0 becomes "3500" and 0.1 becomes "0.1".
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Key(std::string& out, const char* k) {
  // A comma is needed before every member except the first of an object, which is recognised by
  // the '{' just written; the caller must open the object before the first Key.
  if (out.back() != '{') out += ',';
  out += '"';
  out += k;
  out += "\":";
}

// Text, number and integer members of one row, in the document's order.
struct TCol {
  // JSON member name, written through Key.
  const char* key;
  // Result column whose value fills the member, read by name from the current row.
  const char* column;
  char kind;  // 't' text, 'd' double, 'i' integer, 'p' display plate
};

// Writes the rows of sql as a JSON array of objects, one per row, with members in the order of
// cols; an empty result gives "[]".
void Rows(std::string& out, TFleetDB& db, const char* sql, std::initializer_list<TCol> cols) {
  out += '[';
  bool first = true;
  for (TFleetQuery q = db.OpenQuery(sql); !q.Eof(); q.Next()) {
    // The first flag puts commas between objects, never before the first.
    if (!first) out += ',';
    first = false;
    out += '{';
    for (const TCol& c : cols) {
      Key(out, c.key);
      switch (c.kind) {
        case 't':
          Str(out, q.Text(c.column));
          break;
        case 'p':
          Str(out, TFleetDB::DisplayPlate(q.Text(c.column)));
          break;
        case 'd':
          Num(out, q.Double(c.column));
          break;
        // 'i' and any other kind land here; the value is printed after a cast to int32_t.
        default:
          out += std::to_string(static_cast<int32_t>(q.Int(c.column)));
      }
    }
    out += '}';
  }
  out += ']';
}

// Hand-built baseline of the state document: loads the settings and fleet KPIs once, then writes
// settings, kpis, progress, vehicles and the recent history lists straight into one string with
// the helpers above. Today's local date decides each vehicle's road-legal flag.
std::string HandStateJson(TFleetDB& db) {
  TFleetSettings s;
  db.LoadSettings(s);
  TFleetKpis k;
  db.GetFleetKpis(k);
  const std::string today = platform::LocalDate();
  std::string o = "{";
  Key(o, "settings");
  o += '{';
  const std::pair<const char*, const std::string*> texts[] = {
      {"fleetName", &s.FleetName},
      {"fleetType", &s.FleetType},
      {"tagline", &s.Tagline},
      {"addressLine", &s.AddressLine},
      {"phoneEmail", &s.PhoneEmail},
      {"ntsaSaccoRegInfo", &s.NtsaSaccoRegInfo},
      {"paybillBankInfo", &s.PaybillBankInfo}};
  // For each pair the comma operator runs Key and then Str, writing "key":"value".
  for (auto& [key, value] : texts) Key(o, key), Str(o, *value);
  Key(o, "complianceWarnDays");
  o += std::to_string(s.ComplianceWarnDays);
  const std::pair<const char*, const std::string*> more[] = {
      {"receiptFooter", &s.ReceiptFooter}, {"logoDataURI", &s.LogoDataUri},
      {"brandColor", &s.BrandColor},       {"vehicleSingular", &s.VehicleSingular},
      {"vehiclePlural", &s.VehiclePlural}, {"crewLabel", &s.CrewLabel},
      {"ownerLabel", &s.OwnerLabel},       {"routeLabel", &s.RouteLabel},
      {"targetLabel", &s.TargetLabel},     {"saccoFeeLabel", &s.SaccoFeeLabel},
      {"savingsLabel", &s.SavingsLabel},   {"sign1Title", &s.Sign1Title},
      {"sign2Title", &s.Sign2Title},       {"sign3Title", &s.Sign3Title}};
  for (auto& [key, value] : more) Key(o, key), Str(o, *value);
  o += '}';
  Key(o, "kpis");
  o += '{';
  // Counts are widened to double so that one Num loop serves every figure; to_chars prints a
  // whole-number double without a fraction, so 2000.0 appears as "2000".
  const std::pair<const char*, double> figures[] = {
      {"grossRemittedKES", k.GrossRemittedKES},
      {"totalSaccoLevyKES", k.TotalSaccoLevyKES},
      {"totalOwnerSavingsKES", k.TotalOwnerSavingsKES},
      {"totalFuelGarageKES", k.TotalFuelGarageKES},
      {"netOwnerPayableOpenKES", k.NetOwnerPayableOpenKES},
      {"totalOwnerPaidOutKES", k.TotalOwnerPaidOutKES},
      {"totalTargetShortfallKES", k.TotalTargetShortfallKES},
      {"mpesaRemittedKES", k.MpesaRemittedKES},
      {"cashRemittedKES", k.CashRemittedKES},
      {"vehicleCount", double(k.VehicleCount)},
      {"compliantVehicleCount", double(k.CompliantVehicleCount)},
      {"groundedVehicleCount", double(k.GroundedVehicleCount)},
      {"remittanceCount", double(k.RemittanceCount)},
      {"payoutCount", double(k.PayoutCount)},
      {"unmatchedMpesaCount", double(k.UnmatchedMpesaCount)},
      {"parcelRevenueKES", k.ParcelRevenueKES},
      {"parcelCount", double(k.ParcelCount)},
      {"openParcelCount", double(k.OpenParcelCount)},
      {"serviceLogCount", double(k.ServiceLogCount)},
      {"totalServiceCostKES", k.TotalServiceCostKES}};
  for (auto& [key, value] : figures) Key(o, key), Num(o, value);
  o += '}';
  // parcelRevenueKES appears twice, inside kpis and again at the top level.
  Key(o, "parcelRevenueKES");
  Num(o, k.ParcelRevenueKES);
  Key(o, "progress");
  o += "{\"legalPct\":";
  // The percentage is computed in single precision and then widened: 1,990 compliant of 2,000
  // vehicles gives 99.5. With no vehicles it writes 0 rather than divide by zero.
  Num(o,
      k.VehicleCount ? double(float(k.CompliantVehicleCount) * 100.0f / float(k.VehicleCount)) : 0);
  o += ",\"statusLabel\":";
  // No vehicles gives "Ready for Fleet", none grounded gives "100% Road Legal", otherwise the
  // count is shown, so 3 grounded vehicles give "3 Grounded".
  Str(o, k.VehicleCount == 0           ? "Ready for Fleet"
         : k.GroundedVehicleCount == 0 ? "100% Road Legal"
                                       : std::to_string(k.GroundedVehicleCount) + " Grounded");
  o += ",\"milestones\":[";
  // The five milestones are written as constants with fixed title, desc, icon and unlocked fields;
  // no query stands behind them.
  const char* codes[] = {"ntsa_shield", "auto_split", "all_legal", "mpesa_clean", "owner_paid"};
  for (int i = 0; i < 5; ++i) {
    if (i) o += ',';
    o += "{\"code\":\"";
    o += codes[i];
    o += "\",\"title\":\"T\",\"desc\":\"D\",\"icon\":\"fa-x\",\"unlocked\":true}";
  }
  o += "]}";
  Key(o, "vehicles");
  o += '[';
  bool first = true;
  // Every vehicle, ordered by plate number.
  for (TFleetQuery q = db.OpenQuery("SELECT * FROM vehicles ORDER BY plate_no ASC;"); !q.Eof();
       q.Next()) {
    // The two expiry dates are read once because each is used twice, as text and in the
    // IsRoadLegal check.
    std::string ins = q.Text("insurance_expiry"), insp = q.Text("inspection_expiry");
    if (!first) o += ',';
    first = false;
    o += "{\"id\":" + std::to_string(static_cast<int32_t>(q.Int("id")));
    std::string plate = q.Text("plate_no");
    // Each vehicle carries its plate twice: as shaped by DisplayPlate and as stored.
    o += ",\"plateNo\":", Str(o, TFleetDB::DisplayPlate(plate));
    o += ",\"rawPlate\":", Str(o, plate);
    for (const char* c :
         {"fleet_code", "route_name", "owner_name", "owner_phone", "crew_name", "crew_badge_no"})
      o += ",\"x\":", Str(o, q.Text(c));
    for (const char* c : {"daily_target_kes", "daily_sacco_fee_kes", "daily_savings_kes"})
      o += ",\"x\":", Num(o, q.Double(c));
    o += ",\"insuranceExpiry\":", Str(o, ins);
    o += ",\"inspectionExpiry\":", Str(o, insp);
    for (const char* c : {"owner_savings_kes", "owner_payable_kes", "crew_shortfall_kes"})
      o += ",\"x\":", Num(o, q.Double(c));
    o += ",\"compliant\":";
    // The closing brace of the vehicle object is written together with the flag text.
    o += TFleetDB::IsRoadLegal(ins, insp, today) ? "true}" : "false}";
  }
  o += ']';
  Key(o, "recentRemittances");
  // The 50 newest remittances by id, each joined to its vehicle for plate, route, owner and crew.
  Rows(o, db,
       "SELECT r.*, v.plate_no, v.route_name, v.owner_name, v.crew_name FROM daily_remittances r "
       "JOIN vehicles v ON v.id = r.vehicle_id ORDER BY r.id DESC LIMIT 50;",
       {{"receiptNo", "receipt_no", 't'},
        {"vehicleId", "vehicle_id", 'i'},
        {"plateNo", "plate_no", 'p'},
        {"routeName", "route_name", 't'},
        {"ownerName", "owner_name", 't'},
        {"crewName", "crew_name", 't'},
        {"workDate", "work_date", 't'},
        {"paymentMode", "payment_mode", 't'},
        {"refCode", "ref_code", 't'},
        {"grossKES", "gross_kes", 'd'},
        {"saccoFeeKES", "sacco_fee_kes", 'd'},
        {"netOwnerKES", "net_owner_kes", 'd'},
        {"shortfallKES", "shortfall_kes", 'd'}});
  Key(o, "ownerPayouts");
  // The 40 newest owner payouts by id, joined to the vehicle for plate and owner name.
  Rows(o, db,
       "SELECT p.*, v.plate_no, v.owner_name FROM owner_payouts p JOIN vehicles v ON v.id = "
       "p.vehicle_id ORDER BY p.id DESC LIMIT 40;",
       {{"voucherNo", "voucher_no", 't'},
        {"plateNo", "plate_no", 'p'},
        {"ownerName", "owner_name", 't'},
        {"paymentMode", "payment_mode", 't'},
        {"refCode", "ref_code", 't'},
        {"amountKES", "amount_kes", 'd'},
        {"payableAfterKES", "payable_after_kes", 'd'},
        {"createdAt", "created_at", 't'}});
  Key(o, "unmatchedMpesa");
  // Every unmatched M-Pesa entry whose status is OPEN, with no row limit.
  Rows(o, db, "SELECT * FROM mpesa_unmatched WHERE status = 'OPEN' ORDER BY id DESC;",
       {{"id", "id", 'i'},
        {"refCode", "ref_code", 't'},
        {"senderPhone", "sender_phone", 't'},
        {"senderName", "sender_name", 't'},
        {"plateHint", "plate_hint", 't'},
        {"amountKES", "amount_kes", 'd'},
        {"txTime", "tx_time", 't'}});
  Key(o, "parcels");
  // The 80 newest parcels; their plate is the stored text of the parcel row, written with kind 't'
  // rather than through DisplayPlate.
  Rows(o, db, "SELECT * FROM parcels ORDER BY id DESC LIMIT 80;",
       {{"id", "id", 'i'},
        {"waybillNo", "waybill_no", 't'},
        {"createdDate", "created_date", 't'},
        {"senderName", "sender_name", 't'},
        {"senderPhone", "sender_phone", 't'},
        {"receiverName", "receiver_name", 't'},
        {"receiverPhone", "receiver_phone", 't'},
        {"originStage", "origin_stage", 't'},
        {"destStage", "dest_stage", 't'},
        {"plateNo", "plate_no", 't'},
        {"itemDesc", "item_desc", 't'},
        {"feeKES", "fee_kes", 'd'},
        {"paymentMode", "payment_mode", 't'},
        {"pickupCode", "pickup_code", 't'},
        {"status", "status", 't'}});
  Key(o, "serviceLogs");
  // The 80 newest service logs; the km readings are written as integers.
  Rows(o, db, "SELECT * FROM service_logs ORDER BY id DESC LIMIT 80;",
       {{"id", "id", 'i'},
        {"serviceDate", "service_date", 't'},
        {"plateNo", "plate_no", 't'},
        {"serviceType", "service_type", 't'},
        {"currentKm", "current_km", 'i'},
        {"nextDueKm", "next_due_km", 'i'},
        {"costKES", "cost_kes", 'd'},
        {"garageName", "garage_name", 't'}});
  // Closes the top-level object opened at the start.
  o += '}';
  return o;
}

// Postings over HTTP by 16 clients against the raw ledger's rate, in
// alternating rounds; `body` is the posting each client sends.
void PostingRate(std::vector<bench::Row>& rows, const std::string& body, const std::string& label) {
  // Each round posts in process for one second, then drives the engine with 16 clients for two, so
  // three rounds give 3 s of raw posting and 6 s of HTTP load.
  const int kClients = 16;
  const int kRounds = 3;
  const double kRawSeconds = 1.0, kLoadSeconds = 2.0;

  // The raw ledger posts in process, on a fresh database of its own.
  std::string rawDir = bench::TempDir("api-raw");
  // The raw ledger has a database of its own, so its postings never enter the count read back from
  // the engine's database.
  TFleetDB raw(DbPath(rawDir));
  int32_t rawVehicle = AddVehicle(raw, "KDP882M", "2099-12-31");
  long rawPosted = 0;
  double rawSeconds = 0;

  std::string app = NewAppDir("api-post");
  {
    // The engine's database gets its vehicle before the engine starts, and the scope closes this
    // connection first.
    TFleetDB db(DbPath(app));
    AddVehicle(db, "KDP882M", "2099-12-31");
  }
  std::vector<load::Result> rounds;
  {
    testsupport::EngineProcess engine(EngineIn(app));
    if (!engine.Start()) throw std::runtime_error("engine did not start: " + engine.console());
    std::string req = PostRequest("/api/remittance", body);
    // One posting is sent, and must answer 200, before any timing; it is the one taken off the
    // count read back below.
    if (load::Exchange(engine.port(), req).find(" 200 ") == std::string::npos)
      throw std::runtime_error("the posting was refused");
    // Rounds of each in turn, so a slower stretch of the shared machine
    // falls on both sides alike.
    for (int round = 0; round < kRounds; ++round) {
      TRemittanceRecord r;
      std::string error;
      auto t0 = steady::now();
      // Loops until a second has passed, checking the clock after every posting; each call books
      // the same 3500 and 300 figures the HTTP bodies carry.
      while (std::chrono::duration<double>(steady::now() - t0).count() < kRawSeconds) {
        if (!raw.RecordRemittance(rawVehicle, "", 1, "Stage Cash", "", 3500, 300, "", r, error))
          throw std::runtime_error(error);
        ++rawPosted;
      }
      // The measured time is summed rather than the nominal second, since the last posting ends
      // past it.
      rawSeconds += std::chrono::duration<double>(steady::now() - t0).count();
      // load::Run yields the round's requests, errors, answers over 500 ms and p99, all used
      // below.
      rounds.push_back(load::Run(engine.port(), req, kClients, kLoadSeconds));
    }
    // The engine stops before its database is reopened for the count.
    engine.Stop();
  }
  long posted = 0;
  {
    // The count comes from the ledger's KPIs after the engine has stopped, so only postings that
    // were recorded count, not answers.
    TFleetDB db(DbPath(app));
    TFleetKpis k;
    db.GetFleetKpis(k);
    posted = k.RemittanceCount - 1;  // less the check above
  }
  long requests = 0, errors = 0, slow = 0;
  double p99 = 0;
  // Requests, errors and slow answers are summed over the rounds; p99 keeps the worst round's
  // value.
  for (auto& r : rounds) {
    requests += r.requests;
    errors += r.errors;
    slow += r.over_500ms;
    p99 = std::max(p99, r.p99_ms);
  }
  // Postings that reached the ledger, not just answers.
  double rate = posted / (kRounds * kLoadSeconds);
  // The engine's rate divides by the nominal 6 s of load, the raw rate by the measured seconds:
  // 12,000 postings give 2,000 per second.
  double rawRate = rawPosted / rawSeconds;
  // Holds at half the raw rate or better. std::to_string prints six decimals, so substr(0, 5)
  // trims 12.345678 to "12.34".
  rows.push_back({label, rate, rawRate, ">= 0.50x raw RecordRemittance", rate >= 0.5 * rawRate,
                  "worst round's p99 " + std::to_string(p99).substr(0, 5) + " ms, errors " +
                      std::to_string(errors) + ", over 500 ms " + std::to_string(slow) + " of " +
                      std::to_string(requests)});
}

}  // namespace

BENCH_CASE("api: POST /api/remittance, 16 clients") {
  // Posts the plain body and takes the default answer.
  PostingRate(rows,
              R"({"vehicleId":1,"grossKES":3500,"fuelGarageKES":300,"paymentMode":"Stage Cash"})",
              "POST /api/remittance, postings/s (16 clients)");
}

BENCH_CASE("api: POST /api/remittance lean answers, 16 clients") {
  // The same body plus "documents":false; nothing else differs from the case above.
  PostingRate(rows,
              R"({"vehicleId":1,"grossKES":3500,"fuelGarageKES":300,"paymentMode":"Stage Cash",)"
              R"("documents":false})",
              "POST /api/remittance documents:false, postings/s (16 clients)");
}

BENCH_CASE("api: GET /api/state, 2,000 vehicles, 200,000 remittances") {
  // With 41 runs the median is sample 20 and the p99 is the slowest sample, by Percentile's
  // rounding.
  const int kRuns = 41;
  std::string app = NewAppDir("api-state");
  SeedLargeFleet(app);

  // The baseline reads over a connection of its own, and its runs alternate
  // with the engine's, one at a time: a stretch of a slower machine then
  // falls on both sides alike instead of on whichever ran during it.
  std::vector<double> base, eng;
  size_t handBytes = 0, engineBytes = 0;
  // Stays -1 until read; a value that is not positive fails the memory row.
  long peakKb = -1;
  {
    TFleetDB db(DbPath(app));
    // The first build both warms the cache and fixes the size every later build must match, so
    // each timed run does the same work.
    handBytes = HandStateJson(db).size();  // warm the page cache
    testsupport::EngineProcess engine(EngineIn(app));
    if (!engine.Start()) throw std::runtime_error("engine did not start: " + engine.console());
    const std::string req = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string first = load::Exchange(engine.port(), req);
    if (first.find(" 200 ") == std::string::npos) throw std::runtime_error("state failed");
    // The body length is the answer's length minus the position of the blank line and its 4 bytes
    // "\r\n\r\n".
    engineBytes = first.size() - first.find("\r\n\r\n") - 4;
    for (int i = 0; i < kRuns; ++i) {
      // Each run times one hand build and then one HTTP exchange, back to back.
      auto t0 = steady::now();
      std::string doc = HandStateJson(db);
      base.push_back(std::chrono::duration<double, std::milli>(steady::now() - t0).count());
      if (doc.size() != handBytes) throw std::runtime_error("baseline changed size");

      t0 = steady::now();
      std::string a = load::Exchange(engine.port(), req);
      eng.push_back(std::chrono::duration<double, std::milli>(steady::now() - t0).count());
      if (a.find(" 200 ") == std::string::npos) throw std::runtime_error("state failed");
    }
    // VmHWM, the peak resident set in kB, is read before Stop, while the engine's process still
    // exists.
    peakKb = ProcKb(engine.pid_for_bench(), "VmHWM:");
    engine.Stop();
  }
  double engMed = Percentile(eng, 0.5), baseMed = Percentile(base, 0.5);
  // Holds when the engine's median is within 1.3 times the hand build's median.
  rows.push_back({"GET /api/state median ms (2,000 vehicles, 200k remittances)", engMed, baseMed,
                  "<= 1.30x hand-built", engMed <= 1.3 * baseMed,
                  std::to_string(engineBytes / 1024) + " KiB answer"});
  rows.push_back(
      {"GET /api/state p99 ms", Percentile(eng, 0.99), Percentile(base, 0.99), "", true, ""});
  // kB divided by 1024 gives MB; the limit of 64*1024 kB is 64 MB.
  rows.push_back({"engine peak resident memory during the state run, MB", peakKb / 1024.0, 0,
                  "< 64 MB", peakKb > 0 && peakKb < 64 * 1024, ""});
}

BENCH_CASE("api: GET /api/remittances page of 100, 200,000 remittances") {
  const int kRuns = 41;
  std::string app = NewAppDir("api-query");
  SeedLargeFleet(app);

  // The baseline reads the same rows over a connection of its own and writes
  // the JSON by hand; runs alternate as in the state case. Pages alternate
  // between the newest and one deep in the history, found by the cursor.
  std::vector<double> base, eng;
  {
    TFleetDB db(DbPath(app));
    // Half the highest remittance id serves as the deep cursor: 100,000 when the highest id is
    // 200,000.
    const long long middle =
        db.OpenQuery("SELECT MAX(id) / 2 AS m FROM daily_remittances;").Int("m");
    // Hand baseline of one page: rows whose voided_at is empty, newest first, below the cursor
    // when one is given; after 0 means the newest page. LIMIT 101 reads one row past the page of
    // 100.
    auto hand = [&](long long after) {
      std::string o = "{\"ok\":true,\"items\":";
      const std::string sql =
          "SELECT r.*, v.plate_no, v.route_name, v.owner_name, v.crew_name FROM "
          "daily_remittances r JOIN vehicles v ON v.id = r.vehicle_id WHERE r.voided_at = ''" +
          (after ? " AND r.id < " + std::to_string(after) : std::string()) +
          " ORDER BY r.id DESC LIMIT 101;";
      Rows(o, db, sql.c_str(),
           {{"id", "id", 'i'},
            {"receiptNo", "receipt_no", 't'},
            {"vehicleId", "vehicle_id", 'i'},
            {"plateNo", "plate_no", 'p'},
            {"routeName", "route_name", 't'},
            {"ownerName", "owner_name", 't'},
            {"crewName", "crew_name", 't'},
            {"workDate", "work_date", 't'},
            {"paymentMode", "payment_mode", 't'},
            {"refCode", "ref_code", 't'},
            {"grossKES", "gross_kes", 'd'},
            {"saccoFeeKES", "sacco_fee_kes", 'd'},
            {"netOwnerKES", "net_owner_kes", 'd'},
            {"shortfallKES", "shortfall_kes", 'd'},
            {"notes", "notes", 't'},
            {"createdAt", "created_at", 't'}});
      return o + "}";
    };
    hand(0);  // warm the page cache
    testsupport::EngineProcess engine(EngineIn(app));
    if (!engine.Start()) throw std::runtime_error("engine did not start: " + engine.console());
    for (int i = 0; i < kRuns; ++i) {
      // Even runs fetch the newest page and odd runs the deep one, 21 and 20 of the 41 runs.
      const long long after = i % 2 ? middle : 0;
      const std::string req = "GET /api/remittances" +
                              (after ? "?after=" + std::to_string(after) : std::string()) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      auto t0 = steady::now();
      const std::string doc = hand(after);
      base.push_back(std::chrono::duration<double, std::milli>(steady::now() - t0).count());
      // A page with no items is only 22 bytes, so anything under 100 means the query returned
      // nothing.
      if (doc.size() < 100) throw std::runtime_error("baseline read nothing");

      t0 = steady::now();
      const std::string a = load::Exchange(engine.port(), req);
      eng.push_back(std::chrono::duration<double, std::milli>(steady::now() - t0).count());
      // The engine's page must answer 200 and carry a "next" member.
      if (a.find(" 200 ") == std::string::npos || a.find("\"next\":") == std::string::npos)
        throw std::runtime_error("the page failed: " + a.substr(0, 200));
    }
    engine.Stop();
  }
  const double engMed = Percentile(eng, 0.5), baseMed = Percentile(base, 0.5);
  // The target is absolute, a median of 5 ms or less; the hand baseline is shown for comparison
  // only.
  rows.push_back({"GET /api/remittances page of 100 median ms (200k remittances)", engMed, baseMed,
                  "<= 5 ms", engMed <= 5.0,
                  "p99 " + std::to_string(Percentile(eng, 0.99)).substr(0, 5) +
                      " ms; baseline: the same rows with JSON by hand, in process"});
}

BENCH_CASE(
    "api: the state of one day and its table by vehicle, 2,000 vehicles, 200,000 remittances") {
  const int kRuns = 41;
  // The local date of the run, used both to seed the days and to ask for one of them.
  const std::string day = platform::LocalDate();
  std::string app = NewAppDir("api-day");
  SeedFleetOverDays(app, day);

  std::vector<double> allTime, oneDay, table, built;
  size_t dayBytes = 0;
  {
    TFleetDB db(DbPath(app));
    testsupport::EngineProcess engine(EngineIn(app));
    if (!engine.Start()) throw std::runtime_error("engine did not start: " + engine.console());
    const std::string all = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string dayReq =
        "GET /api/state?date=" + day + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The first dated request must answer 200 and contain the "byVehicle" table before anything is
    // timed.
    std::string first = load::Exchange(engine.port(), dayReq);
    if (first.find(" 200 ") == std::string::npos ||
        first.find("\"byVehicle\"") == std::string::npos)
      throw std::runtime_error("day state failed");
    // Body length as in the state case: the answer minus its header and the 4-byte blank line.
    dayBytes = first.size() - first.find("\r\n\r\n") - 4;
    // One whole-history request warms the cache before timing.
    load::Exchange(engine.port(), all);  // warm the page cache for both
    // Alternating, so a slower stretch of the shared machine falls on each.
    for (int i = 0; i < kRuns; ++i) {
      auto t0 = steady::now();
      std::string a = load::Exchange(engine.port(), dayReq);
      oneDay.push_back(std::chrono::duration<double, std::milli>(steady::now() - t0).count());
      if (a.find(" 200 ") == std::string::npos) throw std::runtime_error("day state failed");

      t0 = steady::now();
      std::string b = load::Exchange(engine.port(), all);
      allTime.push_back(std::chrono::duration<double, std::milli>(steady::now() - t0).count());

      t0 = steady::now();
      // The in-process table for the same day must list all 2,000 vehicles.
      const size_t vehicles = db.GetVehicleCollections({day, day}).size();
      table.push_back(std::chrono::duration<double, std::milli>(steady::now() - t0).count());
      if (vehicles != 2000) throw std::runtime_error("the table lost vehicles");

      const TFleetPeriod period{day, day};
      t0 = steady::now();
      // The same dated document built in process without HTTP; its size must equal the engine's
      // body, so both timings cover the same document.
      const size_t bytes = TFleetApiThread::BuildStateJson(db, true, &period).size();
      built.push_back(std::chrono::duration<double, std::milli>(steady::now() - t0).count());
      if (bytes != dayBytes) throw std::runtime_error("the day's document changed size");
    }
    engine.Stop();
  }
  const double dayMed = Percentile(oneDay, 0.5), allMed = Percentile(allTime, 0.5);
  // Holds when the one-day median is 10 ms or less; the whole-history median of the same run is
  // the baseline.
  rows.push_back(
      {"GET /api/state?date= (one day) median ms", dayMed, allMed, "<= 10 ms", dayMed <= 10,
       "baseline: the whole-history state in the same run; " + std::to_string(dayBytes / 1024) +
           " KiB answer; index "
           "daily_remittances_work_day"});
  const double builtMed = Percentile(built, 0.5);
  // A baseline of 0 makes the table print a ratio of 0 and no target.
  rows.push_back({"the same document built in process (no HTTP) median ms", builtMed, 0, "", true,
                  "where the time of the row above goes"});
  const double tableMed = Percentile(table, 0.5);
  // Holds when the table by vehicle takes 20 ms or less at the median.
  rows.push_back({"table by vehicle for one day (GetVehicleCollections) median ms", tableMed, 0,
                  "<= 20 ms", tableMed <= 20, "2,000 rows, problems first"});
}
