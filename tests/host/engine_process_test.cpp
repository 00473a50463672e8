// The engine as a process: start-up, the console line, the port search and
// the orderly shutdown on a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/fakes/fake_service.h"
#include "tests/support/engine_harness.h"

namespace fs = std::filesystem;
using testsupport::EngineProcess;

namespace {

long long QueryInt(const std::string& db_path, const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  long long v = -1;
  if (st && sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

void Exec(const std::string& db_path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

bool ExitedCleanly(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool WalFoldedBack(const std::string& db_path) {
  const std::string wal = db_path + "-wal";
  return !fs::exists(wal) || fs::file_size(wal) == 0;
}

}  // namespace

TEST(EngineProcess, ConsoleLineNamesTheServingUrl) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start()) << engine.console();
  EXPECT_EQ(engine.url(), "http://127.0.0.1:" + std::to_string(engine.port()) + "/");
  EXPECT_GE(engine.port(), 19015);
  EXPECT_LE(engine.port(), 19030);
  EXPECT_EQ(engine.Get("/").status, 200);
  EXPECT_TRUE(ExitedCleanly(engine.Stop(SIGTERM)));
}

TEST(EngineProcess, TakenPortMovesToTheNextFreeOne) {
  // Hold 19015 (another engine under test may hold it already: taken either way).
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(19015);
  bool held = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 5) == 0;

  EngineProcess engine;
  ASSERT_TRUE(engine.Start()) << engine.console();
  // When another engine under test held 19015 first it may have let go
  // since, so the move is only certain while this test holds the port.
  if (held) {
    EXPECT_GT(engine.port(), 19015);
  }
  EXPECT_LE(engine.port(), 19030);
  auto page = engine.Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Tarovelo"), std::string::npos);
  EXPECT_TRUE(ExitedCleanly(engine.Stop()));
  close(fd);
  if (!held) GTEST_LOG_(INFO) << "19015 was already taken by another process";
}

TEST(EngineProcess, WindowedRunWithoutDesktopSaysSoAndServes) {
  EngineProcess::Options opts;
  opts.args = {};
  EngineProcess engine(opts);
  ASSERT_TRUE(engine.Start()) << engine.console();
  EXPECT_NE(engine.console().find("No desktop window is available"), std::string::npos);
  EXPECT_EQ(engine.Get("/index.html").status, 200);
  EXPECT_TRUE(ExitedCleanly(engine.Stop(SIGINT)));
}

TEST(EngineProcess, HeadlessVariableSelectsWindowlessRun) {
  EngineProcess::Options opts;
  opts.args = {};
  opts.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  opts.env = {{"VELKAN_HEADLESS", "1"}};
  EngineProcess engine(opts);
  ASSERT_TRUE(engine.Start()) << engine.console();
  EXPECT_EQ(engine.console().find("No desktop window"), std::string::npos);
  EXPECT_TRUE(ExitedCleanly(engine.Stop()));
}

TEST(EngineProcess, FreshDataFolderGetsSchemaAndSignalShutdownCheckpoints) {
  testsupport::TempDir dir("app");
  testsupport::LayOutAppDir(dir.path());
  EngineProcess::Options opts;
  opts.app_dir = dir.path();
  const std::string db = dir / "data/tarovelo_fleet.sqlite3";
  {
    EngineProcess engine(opts);
    ASSERT_TRUE(engine.Start()) << engine.console();
    EXPECT_TRUE(fs::exists(db));
    EXPECT_TRUE(ExitedCleanly(engine.Stop(SIGTERM)));
  }
  // The write-ahead log was folded back and truncated at shutdown.
  EXPECT_TRUE(!fs::exists(db + "-wal") || fs::file_size(db + "-wal") == 0);
  EXPECT_EQ(QueryInt(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                         "('fleet_settings','vehicles','daily_remittances','owner_payouts',"
                         "'mpesa_unmatched','parcels','service_logs')"),
            7);
  EXPECT_EQ(QueryInt(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT "
                         "LIKE 'sqlite_%'"),
            13);  // the seven, the client keys of repeated writes, vehicle events,
                  // paybill reversals needing attention, and the alerts' settings,
                  // once-only sends and log
  Exec(db, "INSERT INTO service_logs(service_date, plate_no, service_type) "
           "VALUES('2026-12-01','KDP 882M','Oil change')");

  // A second start leaves existing rows alone.
  {
    EngineProcess engine(opts);
    ASSERT_TRUE(engine.Start()) << engine.console();
    EXPECT_TRUE(ExitedCleanly(engine.Stop(SIGINT)));
  }
  EXPECT_EQ(QueryInt(db, "SELECT COUNT(*) FROM service_logs"), 1);
  EXPECT_EQ(QueryInt(db, "SELECT COUNT(*) FROM fleet_settings"), 1);
}

// A shutdown signal in the middle of a download that would take a minute:
// the transfer is cut, the background pass ends at its next step, and the
// engine shuts down in order within the 2 s a service manager may allow
// before it kills, the database checkpointed with the day's write in it.
TEST(EngineProcess, SignalDuringSlowDownloadShutsDownInOrderWithinTwoSeconds) {
  fakes::FakeService vendor;
  vendor.Route("GET", "/api/suite/tarovelo-fleet/update-manifest",
               {.body = nlohmann::json{{"latest_version", "9.0.0"},
                                       {"binary_update_url", vendor.BaseUrl() + "/dl/slow"},
                                       {"binary_sha256", std::string(64, 'a')}}
                            .dump()});
  vendor.Route(
      "GET", "/dl/slow",
      {.body = "new engine", .content_type = "application/octet-stream", .delay_ms = 60000});
  EngineProcess engine({.env = {{"VELKAN_API_BASE", vendor.BaseUrl()}}, .with_ui = false});
  ASSERT_TRUE(engine.Start()) << engine.console();
  const std::string db = engine.data_dir() + "/tarovelo_fleet.sqlite3";
  auto saved = engine.Post("/api/vehicle",
                           R"({"plateNo":"KDP882M","routeName":"CBD - Rongai","ownerName":"Jane",)"
                           R"("crewName":"Otieno","dailyTargetKES":3000,"dailySaccoFeeKES":200,)"
                           R"("dailySavingsKES":300,"insuranceExpiry":"2099-12-31",)"
                           R"("inspectionExpiry":"2099-12-31"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  ASSERT_EQ(engine.Post("/api/velkan/check-update", "{}").status, 200);

  auto downloading = [&] {
    for (const auto& r : vendor.Requests())
      if (r.path == "/dl/slow") return true;
    return false;
  };
  for (int waited = 0; waited < 15000 && !downloading(); waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(downloading()) << "the background pass never started the download";

  const auto signalled = std::chrono::steady_clock::now();
  const int status = engine.Stop(SIGTERM, 2000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - signalled);
  ASSERT_TRUE(ExitedCleanly(status)) << "status " << status << " after " << took.count() << " ms\n"
                                     << engine.console();
  EXPECT_TRUE(WalFoldedBack(db));
  EXPECT_EQ(QueryInt(db, "SELECT COUNT(*) FROM vehicles"), 1);
}
