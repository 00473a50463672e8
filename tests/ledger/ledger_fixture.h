// A store on a real temporary database file, with the clock pinned to a
// known day so date rules can be checked without waiting for midnight.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "ledger/udb.h"
#include "platform/clock.h"
#include "tests/support/engine_harness.h"

class LedgerTest : public ::testing::Test {
 protected:
  // Pinned "today" of every test: 2025-03-10, midday local time.
  static constexpr const char* kToday = "2025-03-10";
  static constexpr const char* kYesterday = "2025-03-09";
  static constexpr const char* kTomorrow = "2025-03-11";

  void SetUp() override {
    platform::PinClock(platform::LocalTimePoint(2025, 3, 10, 12, 0, 0));
    path_ = dir_ / "data/tarovelo_fleet.sqlite3";
    db = std::make_unique<TFleetDB>(path_);
  }
  void TearDown() override {
    db.reset();
    platform::PinClock(std::nullopt);
  }

  // Closes the store (checkpoint and all) and opens the same file again.
  void Reopen() {
    db.reset();
    db = std::make_unique<TFleetDB>(path_);
  }

  // Runs SQL on a second connection, as another process would; the store
  // sees the result at its next read.
  void ExecOther(const std::string& sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    char* err = nullptr;
    int rc = sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(other);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
  }

  long long Count(const std::string& table, const std::string& where = "1") {
    return db->OpenQuery("SELECT COUNT(*) AS n FROM " + table + " WHERE " + where + ";").Int("n");
  }

  // Registers a vehicle valid until the end of 2030 unless told otherwise.
  int32_t AddVehicle(const std::string& plate, double target = 3500, double fee = 200,
                     double savings = 100, const std::string& insurance = "2030-12-31",
                     const std::string& inspection = "2030-12-31",
                     const std::string& fleetCode = "") {
    int32_t id = 0;
    std::string error;
    EXPECT_TRUE(db->SaveVehicle(plate, fleetCode, "Route 46", "Jane Owner", "0700000001",
                                "John Driver", "b-12", target, fee, savings, insurance, inspection,
                                id, error))
        << error;
    return id;
  }

  // Sets a vehicle's payable balance directly.
  void SetPayable(int32_t vehicleId, double payable) {
    ExecOther("UPDATE vehicles SET owner_payable_kes = " + std::to_string(payable) +
              " WHERE id = " + std::to_string(vehicleId) + ";");
  }

  testsupport::TempDir dir_{"ledger"};
  std::string path_;
  std::unique_ptr<TFleetDB> db;
};
