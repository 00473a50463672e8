// Paybill statement import, the unmatched queue and its assignment.
#include <filesystem>
#include <fstream>

#include "tests/ledger/ledger_fixture.h"

namespace {

// Header row that the template writer produces, CRLF included; TemplateIsOneHeaderLine compares
// the written file to it byte for byte.
const char* kHeader =
    "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference(VehiclePlate_e.g._KDP882M),"
    "PaidInKES\r\n";

}  // namespace

// Adds file-writing and counting helpers on top of LedgerTest for the six-argument ImportMpesaCsv
// overload.
class PaybillTest : public LedgerTest {
 protected:
  // Each call takes the next number from files_, so one test can write several statements without
  // overwriting the first; binary mode keeps the "\r\n" endings exactly as the test wrote them.
  std::string WriteCsv(const std::string& body) {
    std::string path = dir_ / ("statement" + std::to_string(files_++) + ".csv");
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }
  // Gathers ImportMpesaCsv's out-parameters so a test can compare matched, unmatched and skipped
  // as one tuple.
  struct Counts {
    bool ok;
    int32_t matched, unmatched, skipped;
    std::string error;
  };
  // With workDate left empty, matched lines post on kToday; when one is given, every matched line
  // uses it instead.
  Counts Import(const std::string& path, const std::string& workDate = "") {
    // Value-initialised so the counts start at zero and ok at false.
    Counts c{};
    c.ok = db->ImportMpesaCsv(path, c.matched, c.unmatched, c.skipped, c.error, workDate);
    return c;
  }
  int files_ = 0;
};

// The sender name holds a quoted comma and the amount is quoted with a thousands separator, yet
// each stays one field, so "1,500.00" posts as 1500. The receipt code is stored upper-cased, the
// lower-case plate with its space still finds the vehicle, and the notes keep the reference as the
// payer typed it.
TEST_F(PaybillTest, QuotedAmountPostsAndSecondImportSkips) {
  int32_t id = AddVehicle("KDP 882M");
  std::string path = WriteCsv(std::string(kHeader) +
                              "qgh7x1,2025-03-10 08:01:00,0700 000 001,\"Otieno, James\","
                              "kdp 882m,\"1,500.00\"\r\n");
  Counts first = Import(path);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(std::make_tuple(first.matched, first.unmatched, first.skipped),
            std::make_tuple(1, 0, 0));
  auto r = db->OpenQuery("SELECT * FROM daily_remittances;");
  EXPECT_EQ(r.Int("vehicle_id"), id);
  EXPECT_DOUBLE_EQ(r.Double("gross_kes"), 1500.00);
  EXPECT_EQ(r.Text("work_date"), kToday);
  EXPECT_EQ(r.Int("trips_count"), 1);
  EXPECT_DOUBLE_EQ(r.Double("fuel_garage_kes"), 0);
  EXPECT_EQ(r.Text("payment_mode"), "M-Pesa Paybill");
  EXPECT_EQ(r.Text("ref_code"), "QGH7X1");
  EXPECT_EQ(r.Text("notes"), "Paybill Stage Auto-Match (kdp 882m)");

  // Re-importing the same file posts nothing: the line whose code is already recorded counts as
  // skipped, so skipped counts duplicates rather than unreadable lines.
  Counts second = Import(path);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(std::make_tuple(second.matched, second.unmatched, second.skipped),
            std::make_tuple(0, 0, 1));
  EXPECT_EQ(Count("daily_remittances"), 1);
}

// A1's "sc-07" reaches the vehicle whose fleet code is "SC-07" in any letter case. A2's "KDP882M"
// is both one vehicle's plate with the space removed and another's fleet code, and it goes to the
// plate. A3 has an escaped quote and two surplus columns: its reference reads as He said "hi", the
// amount is still the sixth field, and the unknown reference is queued.
TEST_F(PaybillTest, FleetCodeMatchesAndPlateWins) {
  int32_t byCode = AddVehicle("KCB 100A", 3500, 0, 0, "2030-12-31", "2030-12-31", "SC-07");
  // This vehicle's fleet code equals the other's plate: the plate must win.
  int32_t plateOwner = AddVehicle("KDP 882M", 3500, 0, 0, "2030-12-31", "2030-12-31", "X1");
  AddVehicle("KCC 200B", 3500, 0, 0, "2030-12-31", "2030-12-31", "KDP882M");
  std::string path = WriteCsv(std::string(kHeader) +
                              "A1,t,0700000001,N,sc-07,100\n"
                              "A2,t,0700000001,N,KDP882M,200\n"
                              "A3,t,0700000001,N,\"He said \"\"hi\"\"\",300,extra,columns\n");
  Counts c = Import(path, "2025-03-01");
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(std::make_tuple(c.matched, c.unmatched, c.skipped), std::make_tuple(2, 1, 0));
  EXPECT_EQ(db->OpenQuery("SELECT vehicle_id FROM daily_remittances WHERE ref_code = 'A1';")
                .Int("vehicle_id"),
            byCode);
  EXPECT_EQ(db->OpenQuery("SELECT vehicle_id FROM daily_remittances WHERE ref_code = 'A2';")
                .Int("vehicle_id"),
            plateOwner);
  EXPECT_EQ(db->OpenQuery("SELECT work_date FROM daily_remittances WHERE ref_code = 'A2';")
                .Text("work_date"),
            "2025-03-01");
  // The queued row keeps the sender phone with its leading 0 replaced by 254, and it starts with
  // status OPEN.
  auto q = db->OpenQuery("SELECT * FROM mpesa_unmatched;");
  EXPECT_EQ(q.Text("ref_code"), "A3");
  EXPECT_EQ(q.Text("plate_hint"), "He said \"hi\"");
  EXPECT_EQ(q.Text("sender_phone"), "254700000001");
  EXPECT_EQ(q.Text("status"), "OPEN");
}

// None of these lines posts, queues or counts as skipped: a blank line, a five-field line, an
// amount that is zero, negative or not a number, an empty receipt code, and a repeated header
// written as "RefCode" or in lower case.
TEST_F(PaybillTest, LinesThatChangeNoCount) {
  AddVehicle("KDP 882M");
  std::string path = WriteCsv(std::string(kHeader) +
                              "  \r\n"
                              "B1,t,p,n,KDP882M\r\n"           // five fields
                              "B2,t,p,n,KDP882M,0\r\n"         // zero amount
                              "B3,t,p,n,KDP882M,-5\r\n"        // negative
                              "B4,t,p,n,KDP882M,abc\r\n"       // not a number
                              ",t,p,n,KDP882M,100\r\n"         // no code
                              "RefCode,t,p,n,KDP882M,100\r\n"  // another header form
                              "receiptno,t,p,n,KDP882M,100\r\n");
  Counts c = Import(path);
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(std::make_tuple(c.matched, c.unmatched, c.skipped), std::make_tuple(0, 0, 0));
  EXPECT_EQ(Count("daily_remittances") + Count("mpesa_unmatched"), 0);
}

// C1 names a vehicle whose insurance expired the day before, so it is queued instead of posted. C3
// names a plate no vehicle carries. All three rows keep their completion time as text.
TEST_F(PaybillTest, UnknownEmptyOrGroundedReferenceIsQueued) {
  // An empty reference must not fall onto a vehicle without a fleet code.
  AddVehicle("KCB 100A");
  // The fifth and sixth arguments are the insurance and inspection expiry dates.
  AddVehicle("KDP 882M", 3500, 0, 0, kYesterday, "2030-12-31");
  std::string path = WriteCsv(std::string(kHeader) +
                              "C1,2025-03-10 09:00,0711111111,Mary,kdp-882m,450.50\n"
                              "C2,2025-03-10 09:05,0711111111,Mary,,100\n"
                              "C3,2025-03-10 09:10,0711111111,Mary,KZZ 999Z,100\n");
  Counts c = Import(path);
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(std::make_tuple(c.matched, c.unmatched, c.skipped), std::make_tuple(0, 3, 0));
  auto q = db->OpenQuery("SELECT * FROM mpesa_unmatched WHERE ref_code = 'C1';");
  EXPECT_EQ(q.Text("plate_hint"), "kdp-882m");
  EXPECT_DOUBLE_EQ(q.Double("amount_kes"), 450.50);
  EXPECT_EQ(q.Text("tx_time"), "2025-03-10 09:00");
  EXPECT_EQ(q.Text("sender_name"), "Mary");
  EXPECT_EQ(Count("daily_remittances"), 0);
}

// A missing path returns false, with an error that names the path given.
TEST_F(PaybillTest, MissingFile) {
  Counts c = Import(dir_ / "nope.csv");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, "CSV file not found: " + (dir_ / "nope.csv"));
}

// D1 has no header line at all and still imports; it is queued because its reference names no
// vehicle. Assigning it posts a Paybill remittance on the given work date, keeps the hint in the
// notes and removes the item from the queue.
TEST_F(PaybillTest, AssignmentPostsAndEmptiesTheQueue) {
  int32_t id = AddVehicle("KDP 882M");
  ASSERT_TRUE(Import(WriteCsv("D1,t,0700000001,Ann,wrong plate,700\n")).ok);
  int32_t item = static_cast<int32_t>(db->OpenQuery("SELECT id FROM mpesa_unmatched;").Int("id"));
  TRemittanceRecord rec;
  std::string error;
  ASSERT_TRUE(db->AssignUnmatchedMpesa(item, id, rec, error, "2025-03-08")) << error;
  EXPECT_EQ(rec.RefCode, "D1");
  EXPECT_EQ(rec.WorkDate, "2025-03-08");
  EXPECT_DOUBLE_EQ(rec.GrossKES, 700);
  EXPECT_EQ(rec.PaymentMode, "M-Pesa Paybill");
  EXPECT_EQ(rec.Notes, "Matched from Unmatched Paybill (wrong plate)");
  EXPECT_EQ(Count("mpesa_unmatched"), 0);
  // Already taken: a second assignment finds nothing.
  EXPECT_FALSE(db->AssignUnmatchedMpesa(item, id, rec, error));
  EXPECT_EQ(error, "Unmatched M-Pesa item not found.");
}

// Both refusals, a grounded vehicle and an id no vehicle has, must leave the queued item untouched
// and the record empty.
TEST_F(PaybillTest, RefusedAssignmentLeavesTheItemExactlyAsItWas) {
  int32_t grounded = AddVehicle("KDP 882M", 3500, 0, 0, kYesterday, "2030-12-31");
  ASSERT_TRUE(Import(WriteCsv("E1,2025-03-10 07:30:00,0722000000,Peter K,KDP882M,900\n")).ok);
  // Concatenates every column of the queued row into one string, so a single comparison catches a
  // change to any of them.
  const std::string before =
      "SELECT id || '|' || ref_code || '|' || sender_phone || '|' || sender_name || '|' || "
      "plate_hint || '|' || amount_kes || '|' || tx_time || '|' || status AS row "
      "FROM mpesa_unmatched;";
  std::string row = db->OpenQuery(before).Text("row");
  int32_t item = static_cast<int32_t>(db->OpenQuery("SELECT id FROM mpesa_unmatched;").Int("id"));
  const std::pair<int32_t, std::string> targets[] = {
      {grounded,
       "COMPLIANCE GROUNDED: KDP 882M PSV Insurance expired on 2025-03-09! Renew "
       "insurance on the PSV Matatus screen before stage dispatch."},
      {4242, "Please select a registered vehicle first."},
  };
  for (const auto& [vehicle, message] : targets) {
    TRemittanceRecord rec;
    std::string error;
    EXPECT_FALSE(db->AssignUnmatchedMpesa(item, vehicle, rec, error));
    EXPECT_EQ(error, message);
    EXPECT_TRUE(rec.ReceiptNo.empty());
    EXPECT_EQ(db->OpenQuery(before).Text("row"), row);
    EXPECT_EQ(Count("mpesa_unmatched"), 1);
  }
  EXPECT_EQ(Count("daily_remittances"), 0);
  TRemittanceRecord rec;
  std::string error;
  // An id that was never queued gets the same not-found message as an item already assigned.
  EXPECT_FALSE(db->AssignUnmatchedMpesa(item + 100, grounded, rec, error));
  EXPECT_EQ(error, "Unmatched M-Pesa item not found.");
}

TEST_F(PaybillTest, TemplateIsOneHeaderLine) {
  const std::string path = dir_ / "exports/sub/tarovelo_paybill_template.csv";
  ASSERT_TRUE(TFleetDB::WritePaybillTemplate(path));
  ASSERT_TRUE(TFleetDB::WritePaybillTemplate(path));  // replaces, does not append
  std::ifstream in(path, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body, kHeader);
  // rfind with position 0 can only match at the start, so this checks that the file begins with
  // the receipt-number column.
  EXPECT_EQ(body.rfind("ReceiptNo,", 0), 0u);
  // Importing the template alone changes nothing.
  Counts c = Import(path);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.matched + c.unmatched + c.skipped, 0);
}
