// A backup restore while clients keep posting remittances and payouts: the
// restore rewrites every balance through its own connection, so a posting
// that read a balance before the restore committed and wrote it after would
// put the pre-restore figure back. Afterwards each vehicle's stored
// balances must be exactly what its rows add up to.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/engine_harness.h"

using Json = nlohmann::json;
using testsupport::EngineProcess;
using testsupport::HttpResult;

namespace {

constexpr int kVehicles = 3;
constexpr int kRuns = 3;
// Rows in the backup: enough that the restore's copy holds the write lock
// for a while, so postings surely arrive while it runs.
constexpr int kSeedPostings = 600;
constexpr int kPosters = 4;             // three remittance clients and one payout client
constexpr int kPostsAfterRestore = 10;  // per client, once the restore has answered
constexpr int kMaxPostsPerClient = 2000;

// Gross 3,500 less fuel 400, levy 200 and savings 300 leaves the owner 2,600.
const Json kRemittance = {
    {"paymentMode", "Stage Cash"}, {"grossKES", 3500}, {"fuelGarageKES", 400}};
const Json kPayout = {{"paymentMode", "Cash"}, {"amountKES", 150}};

// One text per vehicle: stored payable, savings and shortfall beside what
// the rows give ("id|stored|rows"), each as "%.2f".
std::vector<std::string> BalancesAgainstRows(const std::string& db_path) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db_path;
    sqlite3_close(db);
    return out;
  }
  const char* sql =
      "SELECT v.id,"
      " printf('%.2f,%.2f,%.2f', v.owner_payable_kes, v.owner_savings_kes, v.crew_shortfall_kes),"
      " printf('%.2f,%.2f,%.2f',"
      "  (SELECT COALESCE(SUM(net_owner_kes),0) FROM daily_remittances r WHERE r.vehicle_id=v.id)"
      "  - (SELECT COALESCE(SUM(amount_kes),0) FROM owner_payouts p WHERE p.vehicle_id=v.id),"
      "  (SELECT COALESCE(SUM(savings_kes),0) FROM daily_remittances r WHERE r.vehicle_id=v.id),"
      "  (SELECT COALESCE(SUM(shortfall_kes),0) FROM daily_remittances r WHERE r.vehicle_id=v.id))"
      " FROM vehicles v ORDER BY v.id;";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < 3; ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
      }
      out.push_back(row);
    }
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(RestoreRace, BalancesEqualTheRowsAfterARestoreDuringPostings) {
  testsupport::TempDir config("restore-race-config");
  EngineProcess::Options options;
  // Backup runs protect their password with a per-user key: keep it here.
  options.env.push_back({"XDG_CONFIG_HOME", config.path()});
  EngineProcess engine(options);
  ASSERT_TRUE(engine.Start()) << engine.console();

  std::vector<int> vehicles;
  for (int i = 0; i < kVehicles; ++i) {
    Json body = {{"plateNo", "KDR" + std::to_string(100 + i) + "A"},
                 {"ownerName", "Owner"},
                 {"crewName", "Crew"},
                 {"dailyTargetKES", 4000},  // above the gross, so shortfall moves too
                 {"dailySaccoFeeKES", 200},
                 {"dailySavingsKES", 300},
                 {"insuranceExpiry", "2099-12-31"},
                 {"inspectionExpiry", "2099-12-31"}};
    HttpResult r = engine.Post("/api/vehicle", body.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    vehicles.push_back(Json::parse(r.body).at("vehicleId").get<int>());
  }
  auto remit = [&](int vehicle) {
    Json body = kRemittance;
    body["vehicleId"] = vehicle;
    return engine.Post("/api/remittance", body.dump()).status == 200;
  };
  auto pay_out = [&](int vehicle) {
    Json body = kPayout;
    body["vehicleId"] = vehicle;
    return engine.Post("/api/payout", body.dump()).status == 200;
  };

  {
    std::vector<std::thread> seeders;
    std::atomic<int> failed{0};
    for (int v = 0; v < kVehicles; ++v)
      seeders.emplace_back([&, v] {
        for (int i = 0; i < kSeedPostings / kVehicles; ++i)
          if (!remit(vehicles[v])) ++failed;
      });
    for (auto& t : seeders) t.join();
    ASSERT_EQ(failed.load(), 0);
  }
  HttpResult run = engine.Post("/api/velkan/backup/run-now",
                               R"({"passphrase":"race-pass","downloadBase64":true})");
  ASSERT_EQ(run.status, 200) << run.body;
  const std::string restore_body =
      Json{{"passphrase", "race-pass"}, {"dataBase64", Json::parse(run.body).at("dataBase64")}}
          .dump();
  const std::string db_path = engine.data_dir() + "/tarovelo_fleet.sqlite3";

  for (int round = 0; round < kRuns; ++round) {
    SCOPED_TRACE("run " + std::to_string(round + 1));
    std::atomic<bool> restored{false};
    std::atomic<int> answered{0}, refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kPosters; ++c)
      clients.emplace_back([&, c] {
        int after = 0;
        for (int i = 0; i < kMaxPostsPerClient && after < kPostsAfterRestore; ++i) {
          const bool started_after = restored.load();
          // The payout client spreads its payouts over every vehicle.
          const bool ok =
              c == kPosters - 1 ? pay_out(vehicles[i % kVehicles]) : remit(vehicles[c % kVehicles]);
          ++(ok ? answered : refused);
          if (started_after) ++after;
        }
      });
    // Some postings land before the restore, so it has something to undo.
    for (int waited = 0; waited < 3000 && answered.load() < 2 * kPosters; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    HttpResult restore = engine.Post("/api/velkan/backup/restore", restore_body);
    restored = true;
    for (auto& t : clients) t.join();
    ASSERT_EQ(restore.status, 200) << restore.body;
    // Every payout is far below the balance, so none may be refused.
    EXPECT_EQ(refused.load(), 0);

    const std::vector<std::string> balances = BalancesAgainstRows(db_path);
    ASSERT_EQ(balances.size(), static_cast<size_t>(kVehicles));
    for (const std::string& row : balances) {
      const size_t bar = row.find('|');
      const size_t bar2 = row.find('|', bar + 1);
      EXPECT_EQ(row.substr(bar + 1, bar2 - bar - 1), row.substr(bar2 + 1))
          << "vehicle " << row.substr(0, bar) << ": stored balances (payable,savings,shortfall) "
          << "differ from its rows";
    }
  }
  EXPECT_EQ(engine.Stop(), 0);
}

}  // namespace
