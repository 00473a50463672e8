// Parcels (waybills, pickup codes, status moves) and service logs.
#include <cmath>
#include <limits>
#include <regex>
#include <set>

#include "tests/ledger/ledger_fixture.h"

// Adds one booking helper to the ledger fixture, so every parcel test runs on the pinned day
// 2025-03-10.
class ParcelTest : public LedgerTest {
 protected:
  // Names, stages and item are padded with spaces so each booking also checks trimming. Phones are
  // given in local form and come back with the 254 prefix. The default date is the pinned
  // yesterday.
  bool Book(TParcelRecord& rec, std::string& error, const std::string& plate = "kdp-882m",
            double fee = 150, const std::string& status = "",
            const std::string& date = "2025-03-09") {
    return db->BookParcel(date, " Alice ", "0700000001", " Bob ", "0711 222 333", " Nairobi ",
                          " Nakuru ", plate, " Box of books ", fee, "", status, rec, error);
  }
};

// Each row leaves one required field blank or too small and expects that field's message. A field
// of only spaces or a tab counts as blank, the same as an empty one.
TEST_F(ParcelTest, BookingRefusals) {
  struct Case {
    const char *sender, *receiver, *phone, *origin, *dest, *item;
    double fee;
    const char* message;
  };
  const Case cases[] = {
      {" ", "R", "07", "O", "D", "I", 10, "Please enter the Parcel Sender Name."},
      {"S", "", "07", "O", "D", "I", 10, "Please enter the Parcel Receiver Name."},
      {"S", "R", " ", "O", "D", "I", 10,
       "Please enter the Receiver Phone Number for pickup verification."},
      {"S", "R", "07", "", "D", "I", 10, "Please specify both Origin Stage and Destination Stage."},
      {"S", "R", "07", "O", " ", "I", 10,
       "Please specify both Origin Stage and Destination Stage."},
      {"S", "R", "07", "O", "D", "\t", 10, "Please enter the Parcel / Package Description."},
      {"S", "R", "07", "O", "D", "I", 0.009, "Courier waybill fee must be greater than KES 0."},
  };
  for (const Case& c : cases) {
    TParcelRecord rec;
    std::string error;
    EXPECT_FALSE(db->BookParcel("", c.sender, "", c.receiver, c.phone, c.origin, c.dest, "", c.item,
                                c.fee, "", "", rec, error));
    EXPECT_EQ(error, c.message);
  }
  // Zero rows after seven refusals shows that a refused booking writes nothing.
  EXPECT_EQ(Count("parcels"), 0);
}

TEST_F(ParcelTest, BookingStoresNormalisedFields) {
  TParcelRecord rec;
  std::string error;
  ASSERT_TRUE(Book(rec, error, "kdp-882m", 120.125)) << error;
  // Waybills read WB, the year, then a four-digit sequence, so the first 2025 parcel is 0001.
  EXPECT_EQ(rec.WaybillNo, "WB-2025-0001");
  EXPECT_EQ(rec.CreatedDate, "2025-03-09");
  EXPECT_EQ(rec.SenderName, "Alice");
  EXPECT_EQ(rec.SenderPhone, "254700000001");
  EXPECT_EQ(rec.ReceiverPhone, "254711222333");
  EXPECT_EQ(rec.OriginStage, "Nairobi");
  EXPECT_EQ(rec.PlateNo, "KDP 882M");
  EXPECT_EQ(rec.ItemDesc, "Box of books");
  EXPECT_DOUBLE_EQ(rec.FeeKES, 120.13);  // half a cent as typed rounds away from zero
  EXPECT_EQ(rec.PaymentMode, "Stage Cash");
  EXPECT_EQ(rec.Status, "Dispatched");
  EXPECT_TRUE(std::regex_match(rec.PickupCode, std::regex("[1-9][0-9]{3}"))) << rec.PickupCode;

  // An empty plate is stored as "Next Stage Dispatch", and an impossible date such as 30 February
  // falls back to the pinned today. The sequence still moves on to 0002.
  ASSERT_TRUE(Book(rec, error, "", 120.375, "", "2025-02-30"));
  EXPECT_EQ(rec.PlateNo, "Next Stage Dispatch");
  EXPECT_EQ(rec.CreatedDate, kToday);
  EXPECT_DOUBLE_EQ(rec.FeeKES, 120.38);
  EXPECT_EQ(rec.WaybillNo, "WB-2025-0002");
}

// A parcel fee or service cost must be a number no larger than the ledger's
// limit; nothing is written when it is not.
TEST_F(ParcelTest, FeeAndCostWithinTheMoneyLimit) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double amount;
    const char* fee_error;   // empty: booked
    const char* cost_error;  // empty: logged
  } cases[] = {
      {1e308, "The parcel fee cannot be more than KES 100,000,000.00.",
       "The service cost cannot be more than KES 100,000,000.00."},
      {100000000.01, "The parcel fee cannot be more than KES 100,000,000.00.",
       "The service cost cannot be more than KES 100,000,000.00."},
      {nan, "The parcel fee must be a number.", "The service cost must be a number."},
      {inf, "The parcel fee must be a number.", "The service cost must be a number."},
      {-inf, "The parcel fee must be a number.", "The service cost must be a number."},
      {100000000, "", ""},
  };
  // Only accepted amounts are counted, so the table counts at the end must equal the successful
  // calls.
  int booked = 0;
  for (const Case& c : cases) {
    TParcelRecord parcel;
    std::string error;
    const bool ok = Book(parcel, error, "kdp-882m", c.amount);
    // An empty expected message means the call must succeed.
    EXPECT_EQ(ok, *c.fee_error == 0) << c.amount;
    EXPECT_EQ(error, c.fee_error) << c.amount;
    TServiceLogRecord log;
    error.clear();
    EXPECT_EQ(db->AddServiceLog("", "kdp 882m", "", 1, 2, c.amount, "", log, error),
              *c.cost_error == 0)
        << c.amount;
    EXPECT_EQ(error, c.cost_error) << c.amount;
    if (ok) {
      ++booked;
      // The limit itself, 100,000,000, is stored exactly, while one cent above it is refused. NaN
      // and both infinities get the separate "must be a number" message.
      EXPECT_EQ(parcel.FeeKES, 100000000.0);
      EXPECT_EQ(log.CostKES, 100000000.0);
    }
  }
  EXPECT_EQ(Count("parcels"), booked);
  EXPECT_EQ(Count("service_logs"), booked);
}

TEST_F(ParcelTest, BookingStatusTable) {
  // Status text is trimmed and matched without regard to case. An unknown word such as "In
  // Transit" and an empty status both store "Dispatched".
  const std::pair<const char*, const char*> cases[] = {
      {"collected", "Collected"},   {" READY FOR PICKUP ", "Ready for Pickup"},
      {"In Transit", "Dispatched"}, {"", "Dispatched"},
      {"Dispatched", "Dispatched"},
  };
  for (auto [given, stored] : cases) {
    TParcelRecord rec;
    std::string error;
    ASSERT_TRUE(Book(rec, error, "", 100, given)) << error;
    EXPECT_EQ(rec.Status, stored) << given;
  }
}

// Forty bookings must give more than twenty distinct codes: codes stay in 1000..9999 and vary, but
// need not be unique.
TEST_F(ParcelTest, PickupCodesAreFourDigitsAndVaried) {
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    TParcelRecord rec;
    std::string error;
    ASSERT_TRUE(Book(rec, error));
    int code = std::stoi(rec.PickupCode);
    EXPECT_EQ(rec.PickupCode.size(), 4u);
    EXPECT_GE(code, 1000);
    EXPECT_LE(code, 9999);
    seen.insert(rec.PickupCode);
  }
  EXPECT_GT(seen.size(), 20u);
}

TEST_F(ParcelTest, WaybillSkipsANumberAlreadyHeld) {
  // After a restore a parcel can hold the number the next id suggests.
  ExecOther(
      "INSERT INTO parcels (waybill_no, created_date, sender_name, sender_phone, "
      "receiver_name, receiver_phone, origin_stage, dest_stage, item_desc, pickup_code) "
      "VALUES ('WB-2025-0002', '2025-01-01', 's', 'p', 'r', 'p', 'o', 'd', 'i', '1234');");
  // WB-2025-0002 is already held by the inserted row, so the sequence steps past it to 0003.
  EXPECT_EQ(db->NextWaybillNo(), "WB-2025-0003");
  TParcelRecord rec;
  std::string error;
  ASSERT_TRUE(Book(rec, error));
  EXPECT_EQ(rec.WaybillNo, "WB-2025-0003");
  TParcelRecord found;
  // With id 0 the lookup goes by waybill, trimmed and without regard to case. A nonzero id wins
  // and its waybill argument is ignored. A blank waybill or an unknown id returns false.
  EXPECT_TRUE(db->LoadParcel(0, " wb-2025-0003 ", found));
  EXPECT_EQ(found.Id, rec.Id);
  EXPECT_TRUE(db->LoadParcel(rec.Id, "ignored", found));
  EXPECT_FALSE(db->LoadParcel(0, "  ", found));
  EXPECT_FALSE(db->LoadParcel(77, "", found));
}

TEST_F(ParcelTest, StatusMovesAndPickupCodeCheck) {
  TParcelRecord rec;
  std::string error;
  ASSERT_TRUE(Book(rec, error));
  const std::string code = rec.PickupCode;
  // Gives a well-formed code that is sure to differ from the real one.
  const std::string wrong = code == "1000" ? "1001" : "1000";

  TParcelRecord out;
  // Moving to ready for pickup needs no code, so an empty one passes.
  ASSERT_TRUE(db->SetParcelStatus(rec.Id, "", "", " ready for pickup ", out, error)) << error;
  EXPECT_EQ(out.Status, "Ready for Pickup");

  // The message quotes the code after trimming. A wrong code, an empty one and a two-digit one all
  // get the same text.
  for (const std::string& bad : {wrong, std::string(""), std::string("12")}) {
    EXPECT_FALSE(db->SetParcelStatus(0, rec.WaybillNo, " " + bad + " ", "Collected", out, error));
    EXPECT_EQ(error, "Pickup code \"" + bad +
                         "\" does not match the 4-digit receiver pickup code for " + rec.WaybillNo +
                         ".");
  }
  // Any other word means collected, so it needs the code too.
  EXPECT_FALSE(db->SetParcelStatus(rec.Id, "", wrong, "Dispatched", out, error));
  // Reloading shows the refused move left the status as it was.
  TParcelRecord now;
  ASSERT_TRUE(db->LoadParcel(rec.Id, "", now));
  EXPECT_EQ(now.Status, "Ready for Pickup");

  ASSERT_TRUE(db->SetParcelStatus(0, rec.WaybillNo, " " + code + " ", "collected", out, error));
  EXPECT_EQ(out.Status, "Collected");
  // No status guard: back to ready, and collected again with the code.
  ASSERT_TRUE(db->SetParcelStatus(rec.Id, "", "", "Ready for Pickup", out, error));
  ASSERT_TRUE(db->SetParcelStatus(rec.Id, "", code, "Collected", out, error));

  // An unknown waybill reports not-found rather than a code mismatch.
  EXPECT_FALSE(db->SetParcelStatus(0, "WB-2099-0001", code, "Collected", out, error));
  EXPECT_EQ(error, "Parcel waybill record was not found.");
}

// Each row pairs odometer and cost inputs with what is stored. A next-due km of 0, or one not
// above current, becomes current plus 5000 (85000 gives 90000). Negative km and cost become 0, so
// -5 gives 0 and 5000. A cost of 0.125 rounds to 0.13.
TEST_F(LedgerTest, ServiceLogRules) {
  struct Case {
    int current, nextDue;
    double cost;
    int storedCurrent, storedNext;
    double storedCost;
  };
  const Case cases[] = {
      {85000, 0, 4500.5, 85000, 90000, 4500.5}, {85000, 95000, 100, 85000, 95000, 100},
      {85000, 85000, 100, 85000, 90000, 100},   {-5, 0, -20, 0, 5000, 0},
      {10, 2, 0.125, 10, 5010, 0.13},
  };
  for (const Case& c : cases) {
    TServiceLogRecord rec;
    std::string error;
    ASSERT_TRUE(db->AddServiceLog("", "kdp 882m", "", c.current, c.nextDue, c.cost, "", rec, error))
        << error;
    EXPECT_EQ(rec.CurrentKm, c.storedCurrent);
    EXPECT_EQ(rec.NextDueKm, c.storedNext);
    EXPECT_DOUBLE_EQ(rec.CostKES, c.storedCost);
    // Reading the row back checks the table, not only the returned record. It also checks the
    // defaults filled in for blanks: the upper-cased plate, service type, garage and the pinned
    // today.
    auto q = db->OpenQuery("SELECT * FROM service_logs WHERE id = :id;", {{":id", rec.Id}});
    EXPECT_EQ(q.Int("current_km"), c.storedCurrent);
    EXPECT_EQ(q.Int("next_due_km"), c.storedNext);
    EXPECT_DOUBLE_EQ(q.Double("cost_kes"), c.storedCost);
    EXPECT_EQ(q.Text("plate_no"), "KDP 882M");
    EXPECT_EQ(q.Text("service_type"), "General Service");
    EXPECT_EQ(q.Text("garage_name"), "SACCO Approved Workshop");
    EXPECT_EQ(q.Text("service_date"), kToday);
  }
  TServiceLogRecord rec;
  std::string error;
  // Every given value is trimmed. Here "UAB 123X" is stored as "UAB123X", while "kdp 882m" above
  // became "KDP 882M".
  ASSERT_TRUE(
      db->AddServiceLog(" 2025-01-02 ", "UAB 123X", " Brakes ", 1, 2, 3, " Kim's ", rec, error));
  EXPECT_EQ(rec.ServiceDate, "2025-01-02");
  EXPECT_EQ(rec.PlateNo, "UAB123X");
  EXPECT_EQ(rec.ServiceType, "Brakes");
  EXPECT_EQ(rec.GarageName, "Kim's");
  // A plate made only of dashes and spaces counts as no plate.
  EXPECT_FALSE(db->AddServiceLog("", " -- ", "", 1, 2, 3, "", rec, error));
  EXPECT_EQ(error, "Please select or enter the Vehicle Registration Plate.");
  // Five rows from the table plus the one custom log make six; the refused call adds none.
  EXPECT_EQ(Count("service_logs"), 6);
}
