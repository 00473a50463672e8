// Document figures: what one remittance posting spends on its three
// printouts, and the daily summary report over a large ledger beside the
// KPI queries it is built on.
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/remittance_rows.h"
#include "documents/ureceipt.h"
#include "ledger/udb.h"

namespace {

constexpr int kVehicles = 200;
constexpr int kReportRemittances = 200000;

std::string PlateOf(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "KD%c%03dM", 'A' + i / 1000, i % 1000);
  return buf;
}

std::vector<int32_t> Register(TFleetDB& db) {
  std::vector<int32_t> ids;
  for (int i = 0; i < kVehicles; ++i) {
    int32_t id = 0;
    std::string error;
    if (!db.SaveVehicle(PlateOf(i), "", "Route 46 Town-Kawangware", "Jane Wanjiru", "0700000001",
                        "Peter Otieno", "B-1042", 3500, 200, 100, "2099-12-31", "2099-12-31", id,
                        error)) {
      throw std::runtime_error(error);
    }
    ids.push_back(id);
  }
  return ids;
}

// The fleet registered in `db` and one remittance posted; `settings` as
// stored.
TRemittanceRecord PostOne(TFleetDB& db, TFleetSettings& settings) {
  Register(db);
  TRemittanceRecord r;
  std::string error;
  if (!db.RecordRemittance(1, "", 6, "M-Pesa Paybill", "QJK4T7PL2M", 4250.5, 500, "", r, error)) {
    throw std::runtime_error(error);
  }
  db.LoadSettings(settings);
  return r;
}

// Fills daily_remittances by hand; only the table's size matters to the
// report.
void Fill(const std::string& path, const std::vector<int32_t>& ids) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  bench::FillRemittances(db, kReportRemittances, ids);
  sqlite3_close(db);
}

}  // namespace

BENCH_CASE("documents: receipt, stage pass and thermal text for one remittance") {
  TFleetDB db(bench::TempDir("documents-receipt") + "/tarovelo_fleet.sqlite3");
  TFleetSettings s;
  const TRemittanceRecord r = PostOne(db, s);
  size_t sink = 0;
  constexpr int kRounds = 200;
  auto once = [&] {
    return bench::Seconds([&] {
             for (int i = 0; i < kRounds; ++i) {
               sink += TReceiptFormatter::BuildReceiptHtml(r, s).size();
               sink += TReceiptFormatter::BuildStagePassHtml(db, r.VehicleId, "").size();
               sink += TReceiptFormatter::BuildThermalReceipt(r, s).size();
             }
           }) /
           kRounds;
  };
  once();
  double ms = bench::Median(7, once) * 1000;
  if (sink == 0) std::puts("");
  rows.push_back({"receipt + pass + thermal for one remittance, ms", ms, 0, "< 1 ms", ms < 1.0,
                  "median of 7 x 200"});
}

BENCH_CASE("documents: receipt and thermal text with a 400,000-character payment code") {
  TFleetDB db(bench::TempDir("documents-long-code") + "/tarovelo_fleet.sqlite3");
  TFleetSettings s;
  const TRemittanceRecord r = PostOne(db, s);
  // The ledger refuses such a code now; a record stored before the limit
  // (or built by hand) still reaches the formatter.
  TRemittanceRecord longCode = r;
  longCode.RefCode = std::string(400000, 'Q');
  size_t sink = 0;
  auto documents = [&](const TRemittanceRecord& rec) {
    return bench::Seconds([&] {
      sink += TReceiptFormatter::BuildReceiptHtml(rec, s).size();
      sink += TReceiptFormatter::BuildThermalReceipt(rec, s).size();
    });
  };
  documents(longCode);
  double base = bench::Median(7, [&] { return documents(r); }) * 1000;
  double ms = bench::Median(7, [&] { return documents(longCode); }) * 1000;
  if (sink == 0) std::puts("");
  rows.push_back({"receipt + thermal with a 400,000-character code, ms", ms, base, "< 100 ms",
                  ms < 100.0, "baseline: the same with a 10-character code; median of 7"});
}

BENCH_CASE("documents: summary report at 200,000 remittances") {
  const std::string path = bench::TempDir("documents-report") + "/tarovelo_fleet.sqlite3";
  std::vector<int32_t> ids;
  {
    TFleetDB db(path);
    ids = Register(db);
  }
  Fill(path, ids);
  TFleetDB db(path);
  size_t sink = 0;
  auto kpis = [&] {
    return bench::Seconds([&] {
      TFleetKpis k;
      db.GetFleetKpis(k);
      sink += static_cast<size_t>(k.RemittanceCount);
    });
  };
  auto report = [&] {
    return bench::Seconds(
        [&] { sink += TReceiptFormatter::BuildReportHtml(db, "summary", 0, "").size(); });
  };
  kpis();
  report();  // warm the page cache
  double base = bench::Median(7, kpis) * 1000;
  double ms = bench::Median(7, report) * 1000;
  if (sink == 0) std::puts("");
  rows.push_back({"summary report at 200k remittances, ms", ms, base, "< 100 ms", ms < 100.0,
                  "baseline: GetFleetKpis alone; median of 7"});
}
