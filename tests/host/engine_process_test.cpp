// The engine as a process: start-up, the console line, the port search and
// the orderly shutdown on a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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
            9);  // the seven, the client keys of repeated writes and vehicle events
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
