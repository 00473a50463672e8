// The owner alerts: composing the evening digest of every owner, the work
// the scheduler does under the fleet lock before a single SMS goes out.
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/remittance_rows.h"
#include "ledger/udb.h"
#include "web/alerts.h"

namespace {

constexpr int kVehicles = 2000;
constexpr int kOwners = 800;
// Postings on the digest's day; the vehicles past this many paid nothing.
constexpr int kDayPostings = 1800;
constexpr char kDigestDay[] = "2025-03-10";  // the day FillRemittances books on

std::string PlateOf(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "KD%c%03dM", 'A' + i / 1000, i % 1000);
  return buf;
}

}  // namespace

BENCH_CASE("alerts: digests of 800 owners with 2,000 vehicles") {
  const std::string path = bench::TempDir("alerts-digest") + "/tarovelo_fleet.sqlite3";
  std::vector<int32_t> ids;
  {
    TFleetDB db(path);
    for (int i = 0; i < kVehicles; ++i) {
      int32_t id = 0;
      std::string error;
      // Owner i % 800: most own two or three vehicles, as in a sacco.
      char phone[16];
      std::snprintf(phone, sizeof phone, "0711%06d", i % kOwners);
      if (!db.SaveVehicle(PlateOf(i), "", "Route 46", "Owner " + std::to_string(i % kOwners), phone,
                          "Crew", "B-1", 3500, 200, 100, "2099-12-31", "2099-12-31", id, error))
        throw std::runtime_error(error);
      ids.push_back(id);
    }
  }
  {
    sqlite3* raw = nullptr;
    if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) throw std::runtime_error("open");
    bench::FillRemittances(raw, kDayPostings, ids);
    sqlite3_close(raw);
  }
  TFleetDB db(path);
  alerts::TAlertSettings settings;
  for (const std::string& kind : alerts::TemplateKinds())
    settings.Templates[kind] = alerts::DefaultTemplate(kind);
  size_t sink = 0;
  int owners = 0;
  auto collections = [&] {
    return bench::Seconds([&] {
      sink += db.GetVehicleCollections({kDigestDay, kDigestDay}).size();
    });
  };
  auto digests = [&] {
    return bench::Seconds([&] {
      const auto days = alerts::OwnerDays(db, kDigestDay);
      owners = static_cast<int>(days.size());
      for (const alerts::TOwnerDay& o : days)
        sink += alerts::ComposeDigest(o, kDigestDay, settings).size();
    });
  };
  collections();
  digests();
  const double base = bench::Median(5, collections) * 1000;
  const double ms = bench::Median(5, digests) * 1000;
  if (sink == 0 || owners != kOwners) std::printf("composed for %d owners\n", owners);
  rows.push_back({"digests for 800 owners / 2,000 vehicles, ms", ms, base, "< 1000 ms",
                  ms < 1000.0 && owners == kOwners,
                  "baseline: GetVehicleCollections of the day alone; median of 5"});
}
