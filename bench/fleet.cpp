/*
 * Builds application folders and filled databases for the benchmarks. NewAppDir lays out a
 * temporary folder with a data subfolder, DbPath names the database file inside that subfolder,
 * and EngineIn turns the folder into engine start options. Each seeder first opens a TFleetDB on
 * that path, which provides the schema, and registers 2,000 vehicles through SaveVehicle. It then
 * closes that connection and reopens the file with raw SQLite to insert the bulk remittances in
 * one transaction. The seeders therefore expect the data subfolder made by NewAppDir to exist.
 */
#include "bench/fleet.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

#include "bench/bench.h"

namespace bench::fleet {

// The database lives at <app>/data/ followed by the store's own file name, so it sits in the
// folder NewAppDir creates.
std::string DbPath(const std::string& app) { return app + "/data/" + TFleetDB::kDatabaseFileName; }

std::string NewAppDir(const std::string& tag, bool with_ui) {
  std::string app = bench::TempDir(tag);
  testsupport::LayOutAppDir(app, with_ui);
  ::mkdir((app + "/data").c_str(), 0700);
  return app;
}

testsupport::EngineProcess::Options EngineIn(const std::string& app) {
  testsupport::EngineProcess::Options opts;
  opts.app_dir = app;
  return opts;
}

// Registers one vehicle whose owner name is built from its plate. It returns the id the store
// assigned and throws the store's error text when saving fails.
int32_t AddVehicle(TFleetDB& db, const std::string& plate, const std::string& insurance) {
  int32_t id = 0;
  std::string error;
  if (!db.SaveVehicle(plate, "", "Town - Rongai", "Owner " + plate, "0712345678", "Crew", "B1",
                      3000, 200, 100, insurance, "2099-12-31", id, error))
    throw std::runtime_error(error);
  return id;
}

namespace {

// Plate letters come from different digits of i: i = 1234 gives 'A'+4, 'A'+19, 234 and 'A'+12, so
// KET234M, and i = 0 gives KAA000A.
void AddLargeRegister(TFleetDB& db) {
  for (int i = 0; i < 2000; ++i) {
    char plate[16];
    std::snprintf(plate, sizeof plate, "K%c%c%03d%c", 'A' + i / 260 % 26, 'A' + i / 10 % 26,
                  i % 1000, 'A' + i % 26);
    // The vehicles with i % 50 == 0, 40 of the 2,000, get an insurance expiry long past; all
    // others get one far ahead.
    AddVehicle(db, plate, i % 50 == 0 ? "2001-01-01" : "2099-12-31");
  }
}

}  // namespace

// Bulk rows go in through SQL in one transaction; the schema comes from the
// ledger.
void SeedLargeFleet(const std::string& app) {
  {
    // The TFleetDB goes out of scope at the block's end, before the raw connection below opens the
    // same file.
    TFleetDB db(DbPath(app));
    std::string error;
    AddLargeRegister(db);
    // Adds 100 parcels and 100 service logs. The error text is shared and its value is not read.
    for (int i = 0; i < 100; ++i) {
      TParcelRecord p;
      db.BookParcel("", "Ann", "0711000000", "Ben", "0722000000", "Town", "Rongai", "", "Box", 150,
                    "Stage Cash", "Dispatched", p, error);
      TServiceLogRecord s;
      db.AddServiceLog("", "KAA000A", "Oil", i, i + 5000, 100, "Garage", s, error);
    }
  }
  sqlite3* raw = nullptr;
  if (sqlite3_open(DbPath(app).c_str(), &raw) != SQLITE_OK) throw std::runtime_error("open");
  // All 200,000 inserts and the payouts commit together, so the file is written once instead of
  // once per row.
  sqlite3_exec(raw, "BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // Prepared once and reused for each row; only the receipt, vehicle, mode and code are bound, and
  // the other columns are fixed in the SQL text.
  sqlite3_prepare_v2(
      raw,
      "INSERT INTO daily_remittances (receipt_no, vehicle_id, work_date, "
      "trips_count, payment_mode, ref_code, gross_kes, sacco_fee_kes, savings_kes, "
      "fuel_garage_kes, net_owner_kes, target_kes, shortfall_kes, "
      "owner_payable_after_kes, notes, created_at) VALUES (?1, ?2, '2026-11-01', 1, "
      "?3, ?4, 3500, 200, 100, 300, 2900, 3000, 0, 2900, '', '2026-11-01 18:00:00');",
      -1, &st, nullptr);
  // For example, i = 3 is a cash row: receipt REM-2026-000003, vehicle 1 + 3 % 2000 = 4, mode
  // Stage Cash and a NULL code. Vehicle ids run from 1 to 2000.
  for (int i = 1; i <= 200000; ++i) {
    char receipt[32], ref[32];
    std::snprintf(receipt, sizeof receipt, "REM-2026-%06d", i);
    std::snprintf(ref, sizeof ref, "QB%08d", i);
    bool cash = i % 3 == 0;
    sqlite3_bind_text(st, 1, receipt, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, 1 + i % 2000);
    sqlite3_bind_text(st, 3, cash ? "Stage Cash" : "M-Pesa Paybill", -1, SQLITE_STATIC);
    // Cash rows, one in three, store NULL as the code; every other row gets QB followed by eight
    // digits of i.
    if (cash)
      sqlite3_bind_null(st, 4);
    else
      sqlite3_bind_text(st, 4, ref, -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    // Reset lets the same statement run again, and the next row's binds replace these values.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // The recursive CTE yields the values 1 to 60, giving 60 cash payouts OUT-2026-0001 to
  // OUT-2026-0060, where value n is paid to vehicle n.
  sqlite3_exec(raw,
               "INSERT INTO owner_payouts (voucher_no, vehicle_id, payment_mode, ref_code, "
               "amount_kes, payable_after_kes, notes, created_at) WITH RECURSIVE n(value) AS "
               "(SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 60) SELECT "
               "'OUT-2026-' || printf('%04d', value), value, 'Cash', NULL, 100, 0, '', "
               "'2026-11-02 09:00:00' FROM n;",
               nullptr, nullptr, nullptr);
  sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
}

// Writes 100 days × 2,000 vehicles = 200,000 rows. Days run from the oldest, lastDay shifted back
// 99, up to lastDay, so receipt numbers rise with the date.
void SeedFleetOverDays(const std::string& app, const std::string& lastDay) {
  constexpr int kVehicles = 2000, kDays = 100;
  {
    TFleetDB db(DbPath(app));
    AddLargeRegister(db);
  }
  sqlite3* raw = nullptr;
  if (sqlite3_open(DbPath(app).c_str(), &raw) != SQLITE_OK) throw std::runtime_error("open");
  sqlite3_exec(raw, "BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      raw,
      "INSERT INTO daily_remittances (receipt_no, vehicle_id, work_date, trips_count, "
      "payment_mode, ref_code, gross_kes, sacco_fee_kes, savings_kes, fuel_garage_kes, "
      "net_owner_kes, target_kes, shortfall_kes, owner_payable_after_kes, notes, created_at) "
      "VALUES (?1, ?2, ?3, 1, 'M-Pesa Paybill', ?4, ?5, 200, 100, 300, ?6, 3000, ?7, 0, '', "
      "?3 || ' 18:00:00');",
      -1, &st, nullptr);
  // The counter runs across both loops so that every receipt and code is distinct; the last row is
  // number 200,000.
  int n = 0;
  for (int d = kDays - 1; d >= 0; --d) {
    const std::string day = TFleetDB::ShiftIsoDate(lastDay, -d);
    for (int v = 1; v <= kVehicles; ++v) {
      char receipt[32], ref[32];
      ++n;
      std::snprintf(receipt, sizeof receipt, "REM-2026-%06d", n);
      std::snprintf(ref, sizeof ref, "QD%08d", n);
      // One vehicle in four falls short of its 3,000 on the day.
      const double gross = v % 4 == 0 ? 2200 : 3500;
      sqlite3_bind_text(st, 1, receipt, -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 2, v);
      sqlite3_bind_text(st, 3, day.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, ref, -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 5, gross);
      sqlite3_bind_double(st, 6, gross - 600);
      // Net is gross less 600. A vehicle with v % 4 == 0 takes 2,200 and is short 800 of 3,000;
      // the others take 3,500 and are short 0.
      sqlite3_bind_double(st, 7, gross < 3000 ? 3000 - gross : 0);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
  }
  sqlite3_finalize(st);
  sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
}

}  // namespace bench::fleet
