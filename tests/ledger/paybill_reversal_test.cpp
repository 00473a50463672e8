// Paybill statements over several imports: each payment booked on its own
// day, reversals from a later statement undoing earlier postings, codes of
// void postings kept out of later imports, and lines that cannot be read.
#include <filesystem>
#include <fstream>
#include <tuple>

#include "ledger/statement_csv.h"
#include "tests/ledger/ledger_fixture.h"

namespace {

// One statement row: code, completion time (in the layout's format), the
// account reference, money in and out, and for a reversal the code it
// reverses.
struct TRow {
  std::string Code, Time, Account;
  std::string PaidIn, Withdrawn;
  std::string Reverses;
};

// Writes rows in the shape of each export. The current portal names the
// reversed receipt in its own column; the older export and the "Statements
// for" export only inside Details.
struct TLayout {
  const char* Name;
  std::string Header;
  std::string (*Line)(const TRow&);
  // Yesterday (2025-03-09 evening) as this layout writes a time.
  const char* Yesterday;
};

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::string Details(const TRow& r, bool accountInDetails) {
  if (!r.Reverses.empty()) return "Reversal of " + r.Reverses;
  std::string d = "Pay Bill Online from 254711222333 - PETER OTIENO";
  return accountInDetails ? d + " Acc. " + r.Account : d;
}

const TLayout kLayouts[] = {
    {"portal",
     "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,Withdrawn,"
     "Balance,Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,A/C No.",
     [](const TRow& r) {
       return r.Code + "," + r.Time + "," + r.Time + "," + Details(r, true) + ",Completed," +
              Quote(r.PaidIn) + "," + Quote(r.Withdrawn) + ",,true," +
              (r.Reverses.empty() ? "Pay Bill Online" : "Reversal") +
              ",254711222333 - PETER OTIENO," + r.Reverses + "," + r.Account;
     },
     "2025-03-09 18:40:00"},
    {"portal-legacy",
     "Receipt, Date, Details, Status, Withdrawn, Paid In, Balance, Balance Confirmed, Transaction "
     "Type, Other Party Info, Transaction Party Details",
     [](const TRow& r) {
       return r.Code + ", " + r.Time + ", " + Details(r, false) + ", Completed, " +
              Quote(r.Withdrawn) + ", " + Quote(r.PaidIn) + ", , true, " +
              (r.Reverses.empty() ? "Pay Bill" : "Reversal") + ", 254711222333 - PETER OTIENO, " +
              r.Account;
     },
     "2025-03-09 18:40:00"},
    {"portal-statements",
     "Receipt No,Completion Time,Details,Transaction Status,Paid In (KSHs),Withdrawn (KSHs),"
     "Balance (KSHs)",
     [](const TRow& r) {
       return r.Code + "," + r.Time + "," + Quote(Details(r, true)) + ",Completed," +
              Quote(r.PaidIn) + "," + Quote(r.Withdrawn) + ",";
     },
     "09/03/2025 18:40:00"},
};

}  // namespace

class PaybillReversalTest : public LedgerTest {
 protected:
  std::string Write(const std::string& body) {
    std::string path = dir_ / ("statement" + std::to_string(files_++) + ".csv");
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }
  std::string Statement(const TLayout& layout, std::initializer_list<TRow> rows) {
    std::string body = layout.Header + "\r\n";
    for (const TRow& r : rows) body += layout.Line(r) + "\r\n";
    return Write(body);
  }
  TMpesaImportCounts Import(const std::string& path, const std::string& workDate = "") {
    TMpesaImportCounts c;
    std::string error;
    EXPECT_TRUE(db->ImportMpesaCsv(path, c, error, workDate)) << error;
    return c;
  }
  double Payable(int32_t vehicle) {
    return db
        ->OpenQuery("SELECT owner_payable_kes FROM vehicles WHERE id = :id;", {{":id", vehicle}})
        .Double("owner_payable_kes");
  }
  int files_ = 0;
};

// Compliance is judged on the payment's day: the insurance ended
// yesterday, so a payment made yesterday still posts, while today's
// (and one whose time cannot be read, booked today) waits in the queue.
TEST_F(PaybillReversalTest, PaymentIsBookedOnTheDayItWasMade) {
  struct Case {
    const char* layout;
    std::string body;
  };
  const std::string tmplHeader =
      "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference,PaidInKES\r\n";
  std::vector<Case> cases = {
      {"template", tmplHeader + "Y1,09-03-2025 18:40:00,0711222333,PETER,KDA 123A,700\r\n"
                                "Y2,2025-03-10 07:00,0711222333,PETER,KDA 123A,300\r\n"
                                "Y3,last night,0711222333,PETER,KDA 123A,200\r\n"},
  };
  for (const TLayout& l : kLayouts) {
    cases.push_back(
        {l.Name, l.Header + "\r\n" + l.Line({"Y1", l.Yesterday, "KDA 123A", "700.00", "", ""}) +
                     "\r\n" + l.Line({"Y2", "2025-03-10 07:00", "KDA 123A", "300.00", "", ""}) +
                     "\r\n" + l.Line({"Y3", "", "KDA 123A", "200.00", "", ""}) + "\r\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ExecOther("DELETE FROM daily_remittances; DELETE FROM mpesa_unmatched; DELETE FROM vehicles;");
    AddVehicle("KDA 123A", 100, 0, 0, kYesterday, "2030-12-31");
    TMpesaImportCounts counts = Import(Write(c.body));
    EXPECT_EQ(TFleetDB::PaybillLayoutName(counts.Layout), std::string(c.layout));
    EXPECT_EQ(std::make_tuple(counts.Matched, counts.Unmatched, counts.UndatedRows),
              std::make_tuple(1, 2, 1));
    EXPECT_EQ(db->OpenQuery("SELECT work_date FROM daily_remittances WHERE ref_code = 'Y1';")
                  .Text("work_date"),
              kYesterday);
    EXPECT_EQ(Count("mpesa_unmatched", "ref_code IN ('Y2', 'Y3')"), 2);
  }
}

TEST(PaybillDay, StatementTimesGiveTheirDay) {
  const std::pair<const char*, const char*> cases[] = {
      {"14-12-2026 23:59:59", "2026-12-14"},
      {"2026-12-14 07:05:00", "2026-12-14"},
      {"04/01/2020", "2020-01-04"},
      {"04/01/2020 10:15", "2020-01-04"},
      {" 2026-12-14 ", "2026-12-14"},
      {"2026-12-14 7:05", ""},
      {"31/02/2026 10:00:00", ""},
      {"2026/12/14", ""},
      {"14-12-26 10:00", ""},
      {"2026-12-14 24:00", ""},
      {"2026-12-14T07:05:00", ""},
      {"", ""},
  };
  for (const auto& [time, day] : cases) {
    EXPECT_EQ(ledger::PaymentDay(time).value_or(""), day) << time;
  }
}

// A later statement reverses three payments of an earlier one: the posted
// one is voided (its balance back), the queued one dismissed, and the one
// whose money was paid out lands on the needs-attention list. The same
// statement again, or the first one again, changes nothing.
TEST_F(PaybillReversalTest, LaterStatementReversesEarlierPayments) {
  for (const TLayout& l : kLayouts) {
    SCOPED_TRACE(l.Name);
    ExecOther(
        "DELETE FROM daily_remittances; DELETE FROM owner_payouts; DELETE FROM mpesa_unmatched; "
        "DELETE FROM mpesa_attention; DELETE FROM vehicles;");
    // No levy or savings: the owner nets the whole payment.
    const int32_t kda = AddVehicle("KDA 123A", 100, 0, 0);
    const int32_t kdp = AddVehicle("KDP 882M", 100, 0, 0);
    const std::string first =
        Statement(l, {{"RVA0000001", "2025-03-10 08:00:00", "KDA 123A", "1,000.00", "", ""},
                      {"RVA0000002", "2025-03-10 08:05:00", "KDP 882M", "500.00", "", ""},
                      {"RVA0000003", "2025-03-10 08:10:00", "NOPLATE", "250.00", "", ""}});
    TMpesaImportCounts c = Import(first);
    ASSERT_EQ(std::make_tuple(c.Matched, c.Unmatched), std::make_tuple(2, 1));
    const std::string kdpReceipt =
        db->OpenQuery("SELECT receipt_no FROM daily_remittances WHERE ref_code = 'RVA0000002';")
            .Text("receipt_no");
    TOwnerPayoutRecord payout;
    std::string error;
    ASSERT_TRUE(db->RecordOwnerPayout(kdp, "Cash", "", 500, "", payout, error)) << error;

    const std::string second =
        Statement(l, {{"RVB0000001", "2025-03-10 15:00:00", "", "", "-1,000.00", "RVA0000001"},
                      {"RVB0000002", "2025-03-10 15:01:00", "", "", "-500.00", "RVA0000002"},
                      {"RVB0000003", "2025-03-10 15:02:00", "", "", "-250.00", "RVA0000003"}});
    c = Import(second);
    EXPECT_EQ(
        std::make_tuple(c.Matched, c.Unmatched, c.SkippedNonPayments, c.Reversed, c.NeedsAttention),
        std::make_tuple(0, 0, 3, 2, 1));
    EXPECT_DOUBLE_EQ(Payable(kda), 0);
    EXPECT_DOUBLE_EQ(Payable(kdp), 0);
    auto voided = db->OpenQuery(
        "SELECT void_reason, voided_by, void_ref_code FROM daily_remittances WHERE voided_at <> "
        "'';");
    ASSERT_FALSE(voided.Eof());
    EXPECT_EQ(std::make_tuple(voided.Text("void_reason"), voided.Text("voided_by"),
                              voided.Text("void_ref_code")),
              std::make_tuple(std::string("M-Pesa reversal RVB0000001"),
                              std::string("paybill import"), std::string("RVA0000001")));
    auto queued = db->OpenQuery("SELECT status, dismiss_reason FROM mpesa_unmatched;");
    EXPECT_EQ(std::make_tuple(queued.Text("status"), queued.Text("dismiss_reason")),
              std::make_tuple(std::string("DISMISSED"), std::string("M-Pesa reversal RVB0000003")));
    auto attention = db->OpenQuery("SELECT * FROM mpesa_attention;");
    ASSERT_FALSE(attention.Eof());
    EXPECT_EQ(std::make_tuple(attention.Text("reversal_code"), attention.Text("ref_code"),
                              attention.Text("receipt_no"), attention.Int("vehicle_id"),
                              attention.Double("amount_kes"), attention.Text("vouchers")),
              std::make_tuple(std::string("RVB0000002"), std::string("RVA0000002"), kdpReceipt,
                              static_cast<long long>(kdp), 500.0, payout.VoucherNo));
    EXPECT_EQ(attention.Text("message").rfind("VOID BLOCKED: KES 500.00", 0), 0u)
        << attention.Text("message");

    const std::string books =
        "SELECT group_concat(receipt_no || voided_at || owner_payable_after_kes, '|') AS b FROM "
        "daily_remittances;";
    const std::string before = db->OpenQuery(books).Text("b");
    c = Import(second);
    EXPECT_EQ(std::make_tuple(c.Reversed, c.NeedsAttention), std::make_tuple(0, 1));
    // The first statement again: the voided code, the dismissed one and the
    // live one are all known, so the reversed money cannot come back.
    c = Import(first);
    EXPECT_EQ(std::make_tuple(c.Matched, c.Unmatched, c.SkippedDuplicates),
              std::make_tuple(0, 0, 3));
    EXPECT_EQ(db->OpenQuery(books).Text("b"), before);
    EXPECT_EQ(Count("mpesa_attention"), 1);
    EXPECT_DOUBLE_EQ(Payable(kda), 0);
  }
}

// A statement that lists a payment and its reversal posts neither; a clerk
// who voided an imported payment keeps it out of later imports, yet may
// post the code again by hand.
TEST_F(PaybillReversalTest, ClerkVoidBlocksImportButNotManualPosting) {
  const int32_t kda = AddVehicle("KDA 123A", 100, 0, 0);
  const TLayout& portal = kLayouts[0];
  const std::string both =
      Statement(portal, {{"RVC0000002", "2025-03-10 09:00:00", "", "", "-300.00", "RVC0000001"},
                         {"RVC0000001", "2025-03-10 08:00:00", "KDA 123A", "300.00", "", ""}});
  TMpesaImportCounts c = Import(both);
  EXPECT_EQ(std::make_tuple(c.Matched, c.Unmatched, c.SkippedNonPayments, c.Reversed),
            std::make_tuple(0, 0, 2, 0));

  const std::string one =
      Statement(portal, {{"RVC0000003", "2025-03-10 08:00:00", "KDA 123A", "400.00", "", ""}});
  ASSERT_EQ(Import(one).Matched, 1);
  const std::string receipt =
      db->OpenQuery("SELECT receipt_no FROM daily_remittances WHERE ref_code = 'RVC0000003';")
          .Text("receipt_no");
  TRemittanceRecord r;
  std::string error;
  ASSERT_TRUE(db->VoidRemittance(receipt, "Posted to the wrong vehicle", "", r, error)) << error;
  EXPECT_EQ(Import(one).SkippedDuplicates, 1);
  EXPECT_EQ(Count("daily_remittances", "voided_at = ''"), 0);
  EXPECT_TRUE(
      db->RecordRemittance(kda, "", 1, "M-Pesa Paybill", "RVC0000003", 400, 0, "", r, error))
      << error;
}

// Line numbers count the lines of the file: a quoted name that runs over
// two lines is one payment and moves every later number by one.
TEST_F(PaybillReversalTest, UnreadableLinesAreCountedWithTheirNumbers) {
  AddVehicle("KDA 123A");
  const std::string body =
      "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference,PaidInKES\r\n"  // 1
      "U1,2025-03-10 08:00,0711222333,PETER,KDA 123A,100\r\n"                           // 2
      "U2,2025-03-10 08:00,0711222333,PETER,KDA 123A\r\n"                               // 3
      "U3,2025-03-10 08:00,0711222333,PETER,KDA 123A,one hundred\r\n"                   // 4
      " , ,,,,\r\n"                                                                     // 5
      "U4,2025-03-10 08:00,0711222333,\"PETER\r\nOTIENO, SNR\",KDA 123A,\"1,200\"\r\n"  // 6-7
      ",2025-03-10 08:00,0711222333,PETER,KDA 123A,100\r\n"                             // 8
      "U5,2025-03-10 08:00,0711222333,PETER,KDA 123A,0\r\n";                            // 9
  TMpesaImportCounts c = Import(Write(body));
  EXPECT_EQ(std::make_tuple(c.Matched, c.Unmatched, c.SkippedDuplicates, c.SkippedUnreadable,
                            c.UnreadableLines),
            std::make_tuple(2, 0, 0, 3, std::vector<int32_t>{3, 4, 8}));
  EXPECT_DOUBLE_EQ(db->OpenQuery("SELECT gross_kes FROM daily_remittances WHERE ref_code = 'U4';")
                       .Double("gross_kes"),
                   1200);
}

TEST_F(PaybillReversalTest, OnlyTheFirstTwentyUnreadableLinesAreListed) {
  std::string body = "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference,PaidInKES\n";
  for (int i = 0; i < 25; ++i) body += "X" + std::to_string(i) + ",t,p,n,KDA 123A,n/a\n";
  TMpesaImportCounts c = Import(Write(body));
  EXPECT_EQ(c.SkippedUnreadable, 25);
  ASSERT_EQ(c.UnreadableLines.size(), TMpesaImportCounts::kMaxUnreadableLines);
  EXPECT_EQ(c.UnreadableLines.front(), 2);
  EXPECT_EQ(c.UnreadableLines.back(), 21);
}

// A stray quote must not swallow the rest of the file: its line ends the
// record, read as a line, and the lines after it import as usual.
TEST_F(PaybillReversalTest, StrayQuoteCostsOnlyItsOwnLine) {
  AddVehicle("KDA 123A");
  const std::string body =
      "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference,PaidInKES\n"
      "S1,2025-03-10 08:00,0711222333,\"PETER,KDA 123A,100\n"
      "S2,2025-03-10 08:00,0711222333,O\"BRIEN,KDA 123A,100\n"
      "S3,2025-03-10 08:00,0711222333,ANN,KDA 123A,100\n";
  TMpesaImportCounts c = Import(Write(body));
  EXPECT_EQ(std::make_tuple(c.Matched, c.SkippedUnreadable, c.UnreadableLines),
            std::make_tuple(2, 1, std::vector<int32_t>{2}));
}

TEST(PaybillCsv, RecordsSpanLinesOnlyInsideQuotes) {
  struct Case {
    const char* text;
    std::vector<std::vector<std::string>> records;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"a,\"b\r\nc\",d\re\n", {{"a", "b c", "d"}, {"e"}}, {1, 3}},
      {"\xEF\xBB\xBFx,\"say \"\"hi\"\"\",\"1,000\"", {{"x", "say \"hi\"", "1,000"}}, {1}},
      {"  \"q\" ,O\"Brien,\n\n", {{"  q ", "O\"Brien", ""}, {""}}, {1, 2}},
      {"a,\"open\nb,c\n", {{"a", "open"}, {"b", "c"}}, {1, 2}},
  };
  for (const Case& c : cases) {
    ledger::TCsvReader reader(c.text);
    std::vector<std::vector<std::string>> records;
    std::vector<int> lines;
    std::vector<std::string> f;
    int line = 0;
    while (reader.Next(f, line)) {
      records.push_back(f);
      lines.push_back(line);
    }
    EXPECT_EQ(records, c.records) << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}
