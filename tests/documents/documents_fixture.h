// A fleet store on a temporary database with the clock pinned to a known
// day, plus the small fleet the document tests print from.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "documents/ureceipt.h"
#include "ledger/udb.h"
#include "platform/clock.h"
#include "tests/support/engine_harness.h"

class DocumentsTest : public ::testing::Test {
 protected:
  // Pinned "today": 2025-03-10, midday local time.
  static constexpr const char* kToday = "2025-03-10";

  // The clock is pinned before the store is opened in the fixture's temporary folder, and
  // `settings` is then filled from that fresh store.
  void SetUp() override {
    PinAt(2025, 3, 10, 12, 0, 0);
    db = std::make_unique<TFleetDB>(dir_ / "data/tarovelo_fleet.sqlite3");
    db->LoadSettings(settings);
  }
  void TearDown() override {
    // The store is closed before the clock is unpinned, so the next test starts with the real
    // clock and its own database.
    db.reset();
    platform::PinClock(std::nullopt);
  }

  static void PinAt(int y, int m, int d, int hh, int mm, int ss) {
    platform::PinClock(platform::LocalTimePoint(y, m, d, hh, mm, ss));
  }

  // Asserts the save and then reloads, so `settings` holds what the store read back rather than
  // what the test assigned.
  void SaveSettings() {
    std::string error;
    ASSERT_TRUE(db->SaveSettings(settings, error)) << error;
    db->LoadSettings(settings);
  }

  // Insurance and inspection default to 2030-12-31, long after the pinned day, so a vehicle is
  // cleared unless a test passes earlier dates. A failed save is reported, but it returns id 0 and
  // the test goes on.
  int32_t AddVehicle(const std::string& plate, const std::string& insurance = "2030-12-31",
                     const std::string& inspection = "2030-12-31",
                     const std::string& owner = "Jane Wanjiru",
                     const std::string& crew = "Peter Otieno", double target = 3500) {
    int32_t id = 0;
    std::string error;
    EXPECT_TRUE(db->SaveVehicle(plate, "", "Route 46 Town-Kawangware", owner, "0712345678", crew,
                                "B-1042", target, 200, 100, insurance, inspection, id, error))
        << error;
    return id;
  }

  // Posts on the pinned day by default; a failed posting is reported, and an empty record is
  // returned.
  TRemittanceRecord Remit(int32_t vehicleId, double gross, double fuel = 0,
                          const std::string& mode = "Stage Cash", const std::string& ref = "",
                          const std::string& workDate = kToday) {
    TRemittanceRecord r;
    std::string error;
    EXPECT_TRUE(db->RecordRemittance(vehicleId, workDate, 4, mode, ref, gross, fuel, "", r, error))
        << error;
    return r;
  }

  TOwnerPayoutRecord PayOut(int32_t vehicleId, double amount,
                            const std::string& mode = "M-Pesa B2C",
                            const std::string& ref = "QX12") {
    TOwnerPayoutRecord p;
    std::string error;
    EXPECT_TRUE(db->RecordOwnerPayout(vehicleId, mode, ref, amount, "", p, error)) << error;
    return p;
  }

  // Books the same parcel on the pinned day with a 350 fee on every call; only the status and the
  // sender phone vary.
  TParcelRecord Parcel(const std::string& status = "Dispatched",
                       const std::string& senderPhone = "0722000111") {
    TParcelRecord p;
    std::string error;
    EXPECT_TRUE(db->BookParcel(kToday, "Mary Akinyi", senderPhone, "Joseph Kamau", "0733000222",
                               "Kencom Stage", "Kawangware Stage", "KDP882M",
                               "Box of textbooks (12 kg)", 350, "Stage Cash", status, p, error))
        << error;
    return p;
  }

  // Declared before `db`, so on destruction the store goes first and its folder after.
  testsupport::TempDir dir_{"documents"};
  std::unique_ptr<TFleetDB> db;
  TFleetSettings settings;
};

// Counts the occurrences of `needle` in `hay`.
inline size_t CountOf(const std::string& hay, const std::string& needle) {
  // Overlapping matches count, since each search resumes one character past the last hit.
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}
