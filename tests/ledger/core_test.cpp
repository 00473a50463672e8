// Connection, schema, transactions and close-time checkpoint.
#include <filesystem>

#include "tests/ledger/ledger_fixture.h"

namespace fs = std::filesystem;

// Tables are read back in rowid order, which for sqlite_master is creation order, so the list pins
// the order the schema creates them in; sqlite's own internal tables are filtered out by the LIKE.
TEST_F(LedgerTest, FreshFolderGetsItsTablesInOrderAndOneSettingsRow) {
  EXPECT_TRUE(fs::exists(path_));
  std::vector<std::string> tables;
  for (auto q = db->OpenQuery("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                              "LIKE 'sqlite_%' ORDER BY rowid;");
       !q.Eof(); q.Next()) {
    tables.push_back(q.Text("name"));
  }
  EXPECT_EQ(tables,
            (std::vector<std::string>{"fleet_settings", "vehicles", "daily_remittances",
                                      "owner_payouts", "mpesa_unmatched", "parcels", "service_logs",
                                      "client_refs", "vehicle_events", "mpesa_attention",
                                      "alert_settings", "alert_sends", "alert_log"}));
  // Exactly one settings row is seeded; the reopen test depends on a second open not adding
  // another.
  EXPECT_EQ(Count("fleet_settings"), 1);
  // journal_mode reads "wal", so a "-wal" log file sits beside the database while it is open,
  // which the close test relies on.
  EXPECT_EQ(db->OpenQuery("PRAGMA journal_mode;").Text("journal_mode"), "wal");
  EXPECT_EQ(db->OpenQuery("PRAGMA foreign_keys;").Int("foreign_keys"), 1);
}

TEST_F(LedgerTest, SecondOpenLeavesRowsUntouched) {
  int32_t id = AddVehicle("KDP 882M");
  TRemittanceRecord rec;
  std::string error;
  ASSERT_TRUE(db->RecordRemittance(id, "", 1, "Stage Cash", "", 3000, 0, "", rec, error)) << error;
  TFleetSettings s;
  db->LoadSettings(s);
  s.FleetName = "Kenya Coach Lines";
  ASSERT_TRUE(db->SaveSettings(s, error)) << error;

  // Reopen runs the open path again on the same file, so a reseeded settings row, a reset fleet
  // name or lost rows would show here.
  Reopen();
  EXPECT_EQ(Count("fleet_settings"), 1);
  db->LoadSettings(s);
  EXPECT_EQ(s.FleetName, "Kenya Coach Lines");
  EXPECT_EQ(Count("vehicles"), 1);
  TRemittanceRecord again;
  ASSERT_TRUE(db->LoadRemittance(rec.ReceiptNo, again));
  EXPECT_DOUBLE_EQ(again.GrossKES, 3000);
}

TEST_F(LedgerTest, CloseCheckpointsAndEmptiesTheLog) {
  AddVehicle("KDP 882M");
  // The log file is named after the database path with "-wal" appended.
  const std::string wal = path_ + "-wal";
  EXPECT_TRUE(fs::exists(wal));
  // Destroying the TFleetDB is what closes it; the log must then be either removed or truncated to
  // zero bytes, and both outcomes pass.
  db.reset();
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
}

TEST_F(LedgerTest, FailedSecondStatementRollsBackTheFirst) {
  int32_t id = AddVehicle("KDP 882M");
  // A row holding the receipt number the next posting will draw makes the
  // insert (the second statement) fail after the vehicle update ran.
  ExecOther(
      "INSERT INTO daily_remittances (id, receipt_no, vehicle_id, work_date, payment_mode, "
      "gross_kes, created_at) VALUES (1, 'REM-2025-0002', " +
      std::to_string(id) + ", '2025-03-01', 'Stage Cash', 10, '2025-03-01 08:00:00');");
  TRemittanceRecord rec;
  std::string error;
  // The posting fails on SQLite's UNIQUE receipt constraint, the record gets no receipt number,
  // and all three vehicle balances read zero, so the balance update made before the insert was
  // rolled back; the only remittance row is the one inserted above.
  EXPECT_FALSE(db->RecordRemittance(id, "", 1, "Stage Cash", "", 3000, 0, "", rec, error));
  EXPECT_NE(error.find("UNIQUE"), std::string::npos) << error;
  EXPECT_TRUE(rec.ReceiptNo.empty());
  auto v = db->OpenQuery("SELECT * FROM vehicles WHERE id = :id;", {{":id", id}});
  EXPECT_DOUBLE_EQ(v.Double("owner_payable_kes"), 0);
  EXPECT_DOUBLE_EQ(v.Double("owner_savings_kes"), 0);
  EXPECT_DOUBLE_EQ(v.Double("crew_shortfall_kes"), 0);
  EXPECT_EQ(Count("daily_remittances"), 1);
}

TEST_F(LedgerTest, ForeignKeysAreEnforced) {
  // Vehicle 999 does not exist, so with foreign keys on the raw insert throws and stores nothing.
  EXPECT_THROW(db->OpenQuery("INSERT INTO owner_payouts (voucher_no, vehicle_id, payment_mode, "
                             "amount_kes, payable_after_kes, created_at) VALUES ('OUT-X', 999, "
                             "'Cash', 1, 0, '2025-03-10 12:00:00');"),
               std::runtime_error);
  EXPECT_EQ(Count("owner_payouts"), 0);
  TOwnerPayoutRecord rec;
  std::string error;
  // RecordOwnerPayout checks the vehicle itself and returns a user message instead of throwing.
  EXPECT_FALSE(db->RecordOwnerPayout(999, "Cash", "", 10, "", rec, error));
  EXPECT_EQ(error, "Please select a registered vehicle first.");
}

TEST_F(LedgerTest, ReadsSeeWhatAnotherConnectionCommitted) {
  AddVehicle("KDP 882M");
  // ExecOther writes through a separate connection; db must read the committed change rather than
  // an older snapshot.
  ExecOther("UPDATE vehicles SET owner_name = 'Changed Elsewhere';");
  EXPECT_EQ(db->OpenQuery("SELECT owner_name FROM vehicles;").Text("owner_name"),
            "Changed Elsewhere");
}

// Column names match whatever their case, NULL reads as empty text but IsNull tells it apart, an
// unknown column throws runtime_error, and a bound name the SQL lacks throws invalid_argument.
TEST_F(LedgerTest, QueryReadsColumnsByNameAndThrowsOnErrors) {
  auto q = db->OpenQuery("SELECT 1 AS one, NULL AS empty_col, 'x' AS Txt;");
  EXPECT_EQ(q.Int("ONE"), 1);
  EXPECT_TRUE(q.IsNull("empty_col"));
  EXPECT_EQ(q.Text("empty_col"), "");
  EXPECT_EQ(q.Text("txt"), "x");
  EXPECT_THROW(q.Text("missing"), std::runtime_error);
  // A one-row result is at Eof after a single Next; an empty table is at Eof from the start.
  q.Next();
  EXPECT_TRUE(q.Eof());
  EXPECT_TRUE(db->OpenQuery("SELECT * FROM vehicles;").Eof());
  EXPECT_THROW(db->OpenQuery("SELECT * FROM no_such_table;"), std::runtime_error);
  EXPECT_THROW(db->OpenQuery("SELECT :a AS a;", {{":b", 1}}), std::invalid_argument);
}

// Plates are stored without blanks ("KCB 123A" reads back as "KCB123A"). Two cursors over
// identical SQL must move independently: advancing inner leaves outer on its first row.
TEST_F(LedgerTest, SameQueryOpenTwiceAtOnce) {
  AddVehicle("KDP 882M");
  AddVehicle("KCB 123A");
  const std::string sql = "SELECT plate_no FROM vehicles ORDER BY plate_no;";
  auto outer = db->OpenQuery(sql);
  auto inner = db->OpenQuery(sql);
  EXPECT_EQ(outer.Text("plate_no"), "KCB123A");
  inner.Next();
  EXPECT_EQ(inner.Text("plate_no"), "KDP882M");
  EXPECT_EQ(outer.Text("plate_no"), "KCB123A");
}

TEST(LedgerOpen, UnopenablePathThrows) {
  testsupport::TempDir dir("ledger-bad");
  // A directory where the file should be cannot be opened as a database.
  fs::create_directories(dir / "db.sqlite3");
  // A directory at the database path cannot be opened, and the constructor reports this by
  // throwing.
  EXPECT_THROW(TFleetDB(dir / "db.sqlite3"), std::runtime_error);
}
