// Paybill statements as offices download them from the M-Pesa portal:
// layout detection, payments told apart from everything else, and the
// template still read exactly as before.
#include <filesystem>
#include <fstream>
#include <tuple>

#include "ledger/statement_csv.h"
#include "tests/ledger/ledger_fixture.h"

namespace {

std::string Fixture(const std::string& name) {
  return std::string(TAROVELO_LEDGER_FIXTURES) + "/" + name;
}

const char* kPortalHeader =
    "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,Withdrawn,"
    "Balance,Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,A/C No.";

}  // namespace

class StatementTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    kda_ = AddVehicle("KDA 123A");
    kdp_ = AddVehicle("KDP 882M");
  }
  // A fresh empty database with the same two vehicles.
  void Reset() {
    db.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
    db = std::make_unique<TFleetDB>(path_);
    kda_ = AddVehicle("KDA 123A");
    kdp_ = AddVehicle("KDP 882M");
  }
  std::string WriteCsv(const std::string& body) {
    std::string path = dir_ / ("statement" + std::to_string(files_++) + ".csv");
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }
  TMpesaImportCounts Import(const std::string& path) {
    TMpesaImportCounts c;
    std::string error;
    EXPECT_TRUE(db->ImportMpesaCsv(path, c, error)) << error;
    return c;
  }
  static auto Tuple(const TMpesaImportCounts& c) {
    return std::make_tuple(std::string(TFleetDB::PaybillLayoutName(c.Layout)), c.Matched,
                           c.Unmatched, c.SkippedDuplicates, c.SkippedNonPayments);
  }
  int32_t kda_ = 0, kdp_ = 0;
  int files_ = 0;
};

TEST_F(StatementTest, FixturesImportWithTheirCountsAndReimportOnlySkips) {
  struct Case {
    const char* fixture;
    const char* layout;
    int matched, unmatched, nonPayments;
  };
  // portal: 3 payments to KDA 123A under three spellings, 2 queued; not
  // payments: the settlement sweep, a charge, a reversal and the payment it
  // reverses, a failed row. legacy: 1 posted, 1 queued; a failed row, a
  // charge, a reversal credit and the sweep seen from the settlement side.
  // template: 1 posted, 1 queued; a short line, a zero and a negative amount
  // are skipped without a count, as they always were.
  const Case cases[] = {
      {"portal_statement.csv", "portal", 3, 2, 5},
      {"portal_legacy_statement.csv", "portal-legacy", 1, 1, 4},
      {"template.csv", "template", 1, 1, 0},
      // "Statements for": 2 posted, 1 queued (its details run over two
      // lines); a charge and the settlement sweep out and back in.
      {"portal_statements_for.csv", "portal-statements", 2, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Reset();
    const std::string path = Fixture(c.fixture);
    EXPECT_EQ(Tuple(Import(path)),
              std::make_tuple(std::string(c.layout), c.matched, c.unmatched, 0, c.nonPayments));
    EXPECT_EQ(Tuple(Import(path)),
              std::make_tuple(std::string(c.layout), 0, 0, c.matched + c.unmatched, c.nonPayments));
    EXPECT_EQ(Count("daily_remittances"), c.matched);
    EXPECT_EQ(Count("mpesa_unmatched"), c.unmatched);
  }
}

TEST_F(StatementTest, TemplateCountsMatchTheThreeCountImport) {
  int32_t m = 0, u = 0, s = 0;
  std::string error;
  ASSERT_TRUE(db->ImportMpesaCsv(Fixture("template.csv"), m, u, s, error)) << error;
  EXPECT_EQ(std::make_tuple(m, u, s), std::make_tuple(1, 1, 0));
  auto r = db->OpenQuery("SELECT * FROM daily_remittances;");
  EXPECT_EQ(r.Int("vehicle_id"), kdp_);
  EXPECT_DOUBLE_EQ(r.Double("gross_kes"), 1500.00);
  EXPECT_EQ(r.Text("notes"), "Paybill Stage Auto-Match (kdp 882m)");
  auto q = db->OpenQuery("SELECT * FROM mpesa_unmatched;");
  EXPECT_EQ(
      std::make_tuple(q.Text("ref_code"), q.Text("sender_phone"), q.Text("sender_name")),
      std::make_tuple(std::string("TQ00000002"), std::string("254711111111"), std::string("Mary")));
}

TEST_F(StatementTest, PortalRowsLandWithTheirFields) {
  Import(Fixture("portal_statement.csv"));
  // Every plate spelling reaches the same vehicle, at the grouped amount.
  struct Posted {
    const char* code;
    double gross;
    const char* notes;
  };
  const Posted posted[] = {
      {"RKA0000001", 1500.00, "Paybill Stage Auto-Match (kda 123a)"},
      {"RKA0000002", 12345.50, "Paybill Stage Auto-Match (KDA-123A)"},
      {"RKA0000010", 100.00, "Paybill Stage Auto-Match (KDA123A)"},
  };
  for (const Posted& p : posted) {
    SCOPED_TRACE(p.code);
    auto r =
        db->OpenQuery("SELECT * FROM daily_remittances WHERE ref_code = :c;", {{":c", p.code}});
    ASSERT_FALSE(r.Eof());
    EXPECT_EQ(r.Int("vehicle_id"), kda_);
    EXPECT_DOUBLE_EQ(r.Double("gross_kes"), p.gross);
    EXPECT_EQ(r.Text("notes"), p.notes);
    EXPECT_EQ(r.Text("payment_mode"), "M-Pesa Paybill");
  }
  struct Queued {
    const char* code;
    const char* phone;
    const char* name;
    const char* hint;
    const char* time;
    double amount;
  };
  const Queued queued[] = {
      {"RKA0000003", "254722000111", "MARY W - NJERI", "KZZ 999Z", "2025-03-10 11:20:00", 1000},
      {"RKA0000004", "", "JOHN DOE", "noplate", "2025-03-10 12:45:10", 750},
  };
  for (const Queued& q : queued) {
    SCOPED_TRACE(q.code);
    auto r = db->OpenQuery("SELECT * FROM mpesa_unmatched WHERE ref_code = :c;", {{":c", q.code}});
    ASSERT_FALSE(r.Eof());
    EXPECT_EQ(r.Text("sender_phone"), q.phone);
    EXPECT_EQ(r.Text("sender_name"), q.name);
    EXPECT_EQ(r.Text("plate_hint"), q.hint);
    EXPECT_EQ(r.Text("tx_time"), q.time);
    EXPECT_DOUBLE_EQ(r.Double("amount_kes"), q.amount);
  }
  // The reversed payment, the failed one and the money going out left no
  // trace.
  EXPECT_EQ(Count("daily_remittances",
                  "ref_code IN ('RKA0000005','RKA0000006','RKA0000007',"
                  "'RKA0000008','RKA0000009')") +
                Count("mpesa_unmatched",
                      "ref_code IN ('RKA0000005','RKA0000006','RKA0000007',"
                      "'RKA0000008','RKA0000009')"),
            0);
}

// The account and the payer come out of Details; each payment lands on
// the day it was completed, written dd/mm/yyyy.
TEST_F(StatementTest, StatementsForExportReadsTheAccountFromDetails) {
  TMpesaImportCounts c = Import(Fixture("portal_statements_for.csv"));
  EXPECT_EQ(std::make_tuple(c.SkippedUnreadable, c.UndatedRows), std::make_tuple(0, 0));
  struct Posted {
    const char* code;
    int32_t vehicle;
    const char* day;
    double gross;
  };
  const Posted posted[] = {{"SFA0000001", kda_, "2025-03-04", 1000},
                           {"SFA0000006", kdp_, "2025-03-10", 650}};
  for (const Posted& p : posted) {
    SCOPED_TRACE(p.code);
    auto r =
        db->OpenQuery("SELECT * FROM daily_remittances WHERE ref_code = :c;", {{":c", p.code}});
    ASSERT_FALSE(r.Eof());
    EXPECT_EQ(std::make_tuple(r.Int("vehicle_id"), r.Text("work_date"), r.Double("gross_kes")),
              std::make_tuple(static_cast<long long>(p.vehicle), std::string(p.day), p.gross));
  }
  auto q = db->OpenQuery("SELECT * FROM mpesa_unmatched;");
  EXPECT_EQ(std::make_tuple(q.Text("ref_code"), q.Text("sender_phone"), q.Text("sender_name"),
                            q.Text("plate_hint"), q.Text("tx_time"), q.Double("amount_kes")),
            std::make_tuple(std::string("SFA0000003"), std::string(""), std::string("JOHN DOE"),
                            std::string("noplate"), std::string("09/03/2025 19:02:11"), 500.0));
}

TEST_F(StatementTest, LegacyMaskedPhoneIsQueuedWithoutIt) {
  Import(Fixture("portal_legacy_statement.csv"));
  auto r = db->OpenQuery("SELECT * FROM mpesa_unmatched;");
  EXPECT_EQ(std::make_tuple(r.Text("ref_code"), r.Text("sender_phone"), r.Text("sender_name"),
                            r.Text("plate_hint"), r.Double("amount_kes")),
            std::make_tuple(std::string("LQ00000002"), std::string(""), std::string("ANN"),
                            std::string("kzz-999z"), 650.0));
  EXPECT_DOUBLE_EQ(
      db->OpenQuery("SELECT gross_kes FROM daily_remittances WHERE ref_code = 'LQ00000001';")
          .Double("gross_kes"),
      2000.00);
}

TEST_F(StatementTest, HeaderIsSearchedInTheFirstTwentyNonEmptyLines) {
  // Odd letter case and blanks around the names still make a header.
  const std::string header =
      " receipt no. ,Completion Time,Initiation Time,Details,TRANSACTION STATUS, paid in ,"
      "Withdrawn,Balance,Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,"
      " a/c no. ";
  const std::string row =
      "RKB0000001,2025-03-10 08:00:00,2025-03-10 08:00:00,Pay Bill Online,Completed,\"2,500.00\","
      ",,true,Pay Bill Online,254700111222 - JOY,,KDA 123A\r\n";
  struct Case {
    int preambleLines;
    const char* layout;
  };
  // Blank lines do not count towards the twenty.
  const Case cases[] = {{19, "portal"}, {20, "template"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preambleLines);
    Reset();
    std::string body;
    for (int i = 0; i < c.preambleLines; ++i) body += "Note " + std::to_string(i) + ":,x\r\n\r\n";
    TMpesaImportCounts counts = Import(WriteCsv(body + header + "\r\n" + row));
    EXPECT_EQ(TFleetDB::PaybillLayoutName(counts.Layout), std::string(c.layout));
    if (c.preambleLines == 19) {
      EXPECT_EQ(Tuple(counts), std::make_tuple(std::string("portal"), 1, 0, 0, 0));
      EXPECT_DOUBLE_EQ(
          db->OpenQuery("SELECT gross_kes FROM daily_remittances;").Double("gross_kes"), 2500.00);
    }
  }
}

TEST_F(StatementTest, RepeatedHeaderSwitchesColumns) {
  // An older export pasted under a current one: each part is read by its
  // own header, and the second header is no row.
  const std::string body =
      std::string(kPortalHeader) +
      "\r\n"
      "RKC0000001,2025-03-10 08:00:00,,Pay Bill Online,Completed,100.00,,,true,Pay Bill Online,"
      "254700111222 - JOY,,KDA123A\r\n"
      "Receipt,Date,Details,Status,Withdrawn,Paid In,Balance,Balance Confirmed,Transaction Type,"
      "Other Party Info,Transaction Party Details\r\n"
      "LQC0000001,2025-03-10 09:00:00,Pay Bill,Completed,,200.00,,true,Pay Bill,"
      "254700111222 - JOY,KDP882M\r\n";
  EXPECT_EQ(Tuple(Import(WriteCsv(body))), std::make_tuple(std::string("portal"), 2, 0, 0, 0));
  EXPECT_EQ(db->OpenQuery("SELECT vehicle_id FROM daily_remittances WHERE ref_code = 'LQC0000001';")
                .Int("vehicle_id"),
            kdp_);
}

TEST_F(StatementTest, DatabaseErrorKeepsTheLinesBeforeIt) {
  // Lines are committed in groups; a refused write must still leave every
  // earlier line in place, and nothing of the failing one or those after.
  ExecOther(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON mpesa_unmatched WHEN NEW.ref_code = 'BAD1' "
      "BEGIN SELECT RAISE(ABORT, 'queue refused'); END;");
  std::string body = std::string(kPortalHeader) + "\r\n";
  auto row = [](const std::string& code, const std::string& plate) {
    return code +
           ",2025-03-10 08:00:00,,Pay Bill Online,Completed,100.00,,,true,Pay Bill Online,"
           "254700111222 - JOY,," +
           plate + "\r\n";
  };
  // More lines than one group before the failing one.
  for (int i = 0; i < 300; ++i) body += row("OK" + std::to_string(i), "KDA123A");
  body += row("Q1", "KZZ999Z") + row("BAD1", "KZZ999Z") + row("AFTER1", "KDA123A");
  TMpesaImportCounts counts;
  std::string error;
  EXPECT_THROW(db->ImportMpesaCsv(WriteCsv(body), counts, error), std::exception);
  Reopen();
  EXPECT_EQ(Count("daily_remittances"), 300);
  EXPECT_EQ(Count("mpesa_unmatched"), 1);
  EXPECT_EQ(Count("daily_remittances", "ref_code = 'AFTER1'"), 0);
}

// from_chars reads "inf" and "nan" too; "inf" once came through as a payment.
TEST(StatementCsv, AmountsThatAreNotFiniteNumbersReadAsZeroAndSkipTheLine) {
  const std::pair<const char*, double> cases[] = {
      {" 1,250.50 ", 1250.50}, {"inf", 0}, {"-INF", 0}, {"infinity", 0},
      {"nan", 0},              {"NAN(1)", 0}, {"1e999", 0}, {"12 KES", 0},
  };
  for (const auto& [text, amount] : cases) {
    EXPECT_EQ(ledger::ParseAmount(text), amount) << text;
    const bool payment = amount > 0;
    ledger::TPaybillPayment p;
    EXPECT_EQ(ledger::ReadTemplateLine(ledger::SplitCsvLine(
                                           std::string("TQ1,2025-03-10,0711111111,Mary,KDA123A,\"") +
                                           text + "\""),
                                       p) == ledger::TRowKind::Payment,
              payment)
        << text;
  }
}

TEST(StatementCsv, OtherPartyInfoSplitsIntoPhoneAndName) {
  struct Case {
    const char* info;
    const char* phone;
    const char* name;
  };
  const Case cases[] = {
      {"2547****678 - JOHN DOE", "", "JOHN DOE"},
      {"254712345678 - JANE ROE", "254712345678", "JANE ROE"},
      {" 0712 345 678 - MARY W - NJERI ", "254712345678", "MARY W - NJERI"},
      {"+254712345678", "254712345678", ""},
      {"2547XXXXX678 - ALI", "", "ALI"},
      {"Organization Settlement Account", "", "Organization Settlement Account"},
      {"Safaricom - Charges", "", "Safaricom - Charges"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string phone = "stale", name = "stale";
    ledger::SplitOtherPartyInfo(c.info, phone, name);
    EXPECT_EQ(phone, c.phone) << c.info;
    EXPECT_EQ(name, c.name) << c.info;
  }
}
