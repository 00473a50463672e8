// The longest texts each write operation keeps: codes 64 characters, names
// 200, notes 2,000, counted in UTF-8 characters. A text at its limit is
// stored whole; one character more is refused with a sentence naming the
// field and nothing is written.
#include <fstream>
#include <functional>
#include <tuple>

#include "tests/ledger/ledger_fixture.h"

namespace {

// "\xC3\xA9" (e acute) is one character in two bytes: a limit counted in
// bytes would refuse the texts built from it at half their length.
enum class TKind { Text, Alnum, Digits };

// `n` characters: `seed` then, for Text, e-acute; for Alnum, "A"; for
// Digits, "7". A seed keeps codes of different cases apart.
std::string Make(TKind kind, size_t n, char seed) {
  // The first character is the seed, or '7' for Digits, which ignores the seed; every later
  // character adds one unit, so Make(Text, 3, 'A') is 'A' plus two e-acutes: 3 characters in 5
  // bytes.
  std::string s(1, kind == TKind::Digits ? '7' : seed);
  for (size_t i = 1; i < n; ++i)
    s += kind == TKind::Text ? "\xC3\xA9" : kind == TKind::Alnum ? "A" : "7";
  return s;
}

}  // namespace

// Each test starts with one vehicle, plate "KDP 882M" (stored as KDP882M), whose payable balance
// is set to 1000000; each payout case below pays 10 from it.
class TextLimitsTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    vehicle_ = AddVehicle("KDP 882M");
    SetPayable(vehicle_, 1000000);
  }
  // The field as stored in the newest row of `table` matching `where`.
  std::string Stored(const std::string& table, const std::string& column,
                     const std::string& where = "1") {
    // Builds the SQL by joining strings and reads the one column through the alias v; with the
    // default where of "1", it returns the row with the highest id in the whole table.
    return db
        ->OpenQuery("SELECT " + column + " AS v FROM " + table + " WHERE " + where +
                    " ORDER BY id DESC LIMIT 1;")
        .Text("v");
  }

  // Holds the id AddVehicle returned in SetUp; the remittance and payout writers record against
  // it.
  int32_t vehicle_ = 0;
};

// Each case writes a text of exactly its limit and expects it stored unchanged, then writes one
// character more and expects the given sentence and an unchanged newest row.
TEST_F(TextLimitsTest, EveryWriteKeepsTextUpToItsLimitAndRefusesOneCharacterMore) {
  using TWrite = std::function<bool(const std::string& text, std::string& error)>;
  // The returned writer copies code, mode and notes, so it outlives this call; the argument given
  // as "*" is swapped for the text under test, and the others stay fixed.
  auto remit = [&](std::string code, std::string mode, std::string notes) -> TWrite {
    return [=, this](const std::string& text, std::string& error) {
      auto pick = [&](const std::string& v) { return v == "*" ? text : v; };
      TRemittanceRecord r;
      // Each remittance is recorded as 1000 on this vehicle; an empty code or note is simply
      // passed through as empty text.
      return db->RecordRemittance(vehicle_, "", 1, pick(mode), pick(code), 1000, 0, pick(notes), r,
                                  error);
    };
  };
  auto pay = [&](std::string code, std::string mode, std::string notes) -> TWrite {
    return [=, this](const std::string& text, std::string& error) {
      auto pick = [&](const std::string& v) { return v == "*" ? text : v; };
      TOwnerPayoutRecord r;
      // Each payout is for 10, drawn on the balance SetPayable gave the vehicle.
      return db->RecordOwnerPayout(vehicle_, pick(mode), pick(code), 10, pick(notes), r, error);
    };
  };
  // Vehicle fields by position: plate, fleet code, route, owner, phone,
  // crew, badge; "*" marks the one under test. No fleet code unless it is
  // the field: the plate cases make new vehicles, and codes are unique.
  auto vehicle = [&](int field) -> TWrite {
    return [=, this](const std::string& text, std::string& error) {
      // Every field except the plate keeps the plate "KDP 882M", so SaveVehicle updates the SetUp
      // vehicle's row instead of adding one; the plate case adds a new vehicle with each call.
      std::string f[] = {"KDP 882M", "", "Route 46", "Jane Owner", "0700000001", "John", "B-12"};
      f[field] = text;
      int32_t id = 0;
      // Target 3500, fee 200, savings 100 and dates far ahead satisfy SaveVehicle's other checks,
      // so only the field under test can cause a refusal.
      return db->SaveVehicle(f[0], f[1], f[2], f[3], f[4], f[5], f[6], 3500, 200, 100, "2030-12-31",
                             "2030-12-31", id, error);
    };
  };
  // Parcel fields: sender, sender phone, receiver, receiver phone, origin,
  // destination, plate, description, payment mode.
  auto parcel = [&](int field) -> TWrite {
    return [=, this](const std::string& text, std::string& error) {
      std::string f[] = {"Ann",    "0711000000", "Ben", "0722000000", "Town",
                         "Rongai", "KDP 882M",   "Box", "Stage Cash"};
      f[field] = text;
      TParcelRecord r;
      // Each parcel is booked for 150; the first and the last but one arguments are left empty.
      return db->BookParcel("", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], 150, f[8], "", r,
                            error);
    };
  };
  // Service log fields: plate, service type, garage.
  auto service = [&](int field) -> TWrite {
    return [=, this](const std::string& text, std::string& error) {
      std::string f[] = {"KDP 882M", "Oil", "Garage"};
      f[field] = text;
      TServiceLogRecord r;
      // Each service log is for the fixed plate unless the plate is under test, with amounts 1000,
      // 0 and 150.
      return db->AddServiceLog("", f[0], f[1], 1000, 0, 150, f[2], r, error);
    };
  };
  // Matches the normalised plate of the SetUp vehicle, the row the non-plate vehicle cases update;
  // the plate case reads with "1" because its new vehicle is the newest row.
  const std::string onVehicle = "plate_no = 'KDP882M'";

  // One row per limited field: a label for the trace, the limit in characters, the kind of text to
  // build, the writer, where to read it back, and the exact refusal sentence.
  struct Case {
    const char* field;
    size_t limit;
    TKind kind;
    TWrite write;
    std::string table, column, where;
    const char* message;
  };
  // Plates use Alnum: NormalizePlate drops non-ASCII letters (vehicles_test turns kdp, e-acute,
  // 882 into KDP882), so a Text plate would not read back as written; phones use Digits.
  const Case cases[] = {
      {"remittance code", 64, TKind::Text, remit("*", "M-Pesa Paybill", ""), "daily_remittances",
       "ref_code", "1", "The payment code is too long (at most 64 characters)."},
      {"remittance mode", 200, TKind::Text, remit("QR1", "*", ""), "daily_remittances",
       "payment_mode", "1", "The payment mode is too long (at most 200 characters)."},
      {"remittance notes", 2000, TKind::Text, remit("", "Cash", "*"), "daily_remittances", "notes",
       "1", "The note is too long (at most 2,000 characters)."},
      {"payout code", 64, TKind::Text, pay("*", "M-Pesa B2C", ""), "owner_payouts", "ref_code", "1",
       "The reference code is too long (at most 64 characters)."},
      {"payout mode", 200, TKind::Text, pay("QP1", "*", ""), "owner_payouts", "payment_mode", "1",
       "The payment mode is too long (at most 200 characters)."},
      {"payout notes", 2000, TKind::Text, pay("", "Cash", "*"), "owner_payouts", "notes", "1",
       "The note is too long (at most 2,000 characters)."},
      {"fleet code", 64, TKind::Text, vehicle(1), "vehicles", "fleet_code", onVehicle,
       "The fleet code is too long (at most 64 characters)."},
      {"route", 200, TKind::Text, vehicle(2), "vehicles", "route_name", onVehicle,
       "The route name is too long (at most 200 characters)."},
      {"owner", 200, TKind::Text, vehicle(3), "vehicles", "owner_name", onVehicle,
       "The owner name is too long (at most 200 characters)."},
      {"owner phone", 64, TKind::Digits, vehicle(4), "vehicles", "owner_phone", onVehicle,
       "The owner phone number is too long (at most 64 characters)."},
      {"crew", 200, TKind::Text, vehicle(5), "vehicles", "crew_name", onVehicle,
       "The crew name is too long (at most 200 characters)."},
      {"badge", 64, TKind::Text, vehicle(6), "vehicles", "crew_badge_no", onVehicle,
       "The crew badge number is too long (at most 64 characters)."},
      {"vehicle plate", 64, TKind::Alnum, vehicle(0), "vehicles", "plate_no", "1",
       "The registration plate is too long (at most 64 characters)."},
      {"sender", 200, TKind::Text, parcel(0), "parcels", "sender_name", "1",
       "The sender name is too long (at most 200 characters)."},
      {"sender phone", 64, TKind::Digits, parcel(1), "parcels", "sender_phone", "1",
       "The sender phone number is too long (at most 64 characters)."},
      {"receiver", 200, TKind::Text, parcel(2), "parcels", "receiver_name", "1",
       "The receiver name is too long (at most 200 characters)."},
      {"receiver phone", 64, TKind::Digits, parcel(3), "parcels", "receiver_phone", "1",
       "The receiver phone number is too long (at most 64 characters)."},
      {"origin", 200, TKind::Text, parcel(4), "parcels", "origin_stage", "1",
       "The origin stage is too long (at most 200 characters)."},
      {"destination", 200, TKind::Text, parcel(5), "parcels", "dest_stage", "1",
       "The destination stage is too long (at most 200 characters)."},
      {"parcel plate", 64, TKind::Alnum, parcel(6), "parcels", "plate_no", "1",
       "The registration plate is too long (at most 64 characters)."},
      {"description", 2000, TKind::Text, parcel(7), "parcels", "item_desc", "1",
       "The parcel description is too long (at most 2,000 characters)."},
      {"parcel mode", 200, TKind::Text, parcel(8), "parcels", "payment_mode", "1",
       "The payment mode is too long (at most 200 characters)."},
      {"service plate", 64, TKind::Alnum, service(0), "service_logs", "plate_no", "1",
       "The registration plate is too long (at most 64 characters)."},
      {"service type", 200, TKind::Text, service(1), "service_logs", "service_type", "1",
       "The service type is too long (at most 200 characters)."},
      {"garage", 200, TKind::Text, service(2), "service_logs", "garage_name", "1",
       "The garage name is too long (at most 200 characters)."},
  };
  // There are 25 cases, so seeds run from 'A' to 'Y' and each case's first character differs; the
  // wrap to 'A' after 'Z' is never reached here.
  char seed = 'A';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string fits = Make(c.kind, c.limit, seed);
    // Built with the same seed, so the refused text is the fitting one with one more character at
    // its end.
    const std::string over = Make(c.kind, c.limit + 1, seed);
    seed = seed == 'Z' ? 'A' : static_cast<char>(seed + 1);
    std::string error;
    // ASSERT ends the whole test at the first refused fitting text, since every later Stored check
    // would read a row this case never wrote.
    ASSERT_TRUE(c.write(fits, error)) << error;
    EXPECT_EQ(Stored(c.table, c.column, c.where), fits);
    // The same error string is reused; the refusal must overwrite it with this field's sentence.
    EXPECT_FALSE(c.write(over, error));
    EXPECT_EQ(error, c.message);
    // Nothing written: the newest row still holds the text that fitted.
    EXPECT_EQ(Stored(c.table, c.column, c.where), fits);
  }
}

// The refusal for an overlong pickup code must not repeat the code, while a 64-character code gets
// the ordinary message for a wrong code.
TEST_F(TextLimitsTest, PickupCodeOverItsLimitIsRefusedWithoutQuotingIt) {
  TParcelRecord parcel;
  std::string error;
  // Booked with an empty plate and empty trailing arguments; after booking, its status reads
  // "Dispatched".
  ASSERT_TRUE(db->BookParcel("", "Ann", "0711000000", "Ben", "0722000000", "Town", "Rongai", "",
                             "Box", 150, "", "", parcel, error))
      << error;
  TParcelRecord r;
  // 65 characters, one over the limit, so the length check answers before any comparison with the
  // parcel's real code.
  EXPECT_FALSE(db->SetParcelStatus(parcel.Id, "", std::string(65, '9'), "Collected", r, error));
  EXPECT_EQ(error, "The pickup code is too long (at most 64 characters).");
  // At the limit it is an ordinary wrong code.
  EXPECT_FALSE(db->SetParcelStatus(parcel.Id, "", std::string(64, '9'), "Collected", r, error));
  // rfind with position 0 tests that the message begins with "Pickup code \"", the form that
  // quotes the code.
  EXPECT_EQ(error.rfind("Pickup code \"", 0), 0u) << error;
  // Neither refusal changed the parcel's status.
  EXPECT_EQ(Stored("parcels", "status"), "Dispatched");
}

TEST_F(TextLimitsTest, PaybillLinesWithOverlongTextsAreNeitherPostedNorQueued) {
  // Different seeds keep the 64- and 65-character codes distinct, so the 64-character one can be
  // found again after import.
  const std::string code64 = Make(TKind::Alnum, 64, 'R');
  const std::string code65 = Make(TKind::Alnum, 65, 'S');
  const std::string name201 = Make(TKind::Text, 201, 'N');
  {
    SCOPED_TRACE("template");
    // Template rows are code, time, phone, name, plate and amount, with no header; rows 2, 3 and 4
    // carry an overlong code, name and plate.
    const std::string path = dir_ / "template.csv";
    std::ofstream(path, std::ios::binary)
        << code64 << ",t,0700000001,Ann,KDP882M,100\r\n"  // the longest code: posted
        << code65 << ",t,0700000001,Ann,KDP882M,100\r\n"
        << "T2,t,0700000001," << name201 << ",KDP882M,100\r\n"
        << "T3,t,0700000001,Ann," << Make(TKind::Alnum, 201, 'K') << ",100\r\n";
    TMpesaImportCounts counts;
    std::string error;
    // Overlong rows do not fail the import as a whole; they are counted among the unreadable rows
    // by line number.
    ASSERT_TRUE(db->ImportMpesaCsv(path, counts, error)) << error;
    // Comparing one tuple checks all five counters together; only the 64-character code row is
    // posted.
    EXPECT_EQ(std::make_tuple(counts.Matched, counts.Unmatched, counts.SkippedNonPayments,
                              counts.SkippedUnreadable, counts.UnreadableLines),
              std::make_tuple(1, 0, 0, 3, std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(Stored("daily_remittances", "ref_code"), code64);
  }
  {
    SCOPED_TRACE("portal statement: counted as unreadable rows");
    const std::string path = dir_ / "portal.csv";
    // Fills the thirteen header columns; the party is "phone - name" and the last column carries
    // the plate KDP882M.
    auto row = [](const std::string& code, const std::string& party) {
      return code + ",2025-03-10 08:00:00,,Pay Bill Online,Completed,100,,,true,Pay Bill Online," +
             party + ",,KDP882M\r\n";
    };
    std::ofstream(path, std::ios::binary)
        << "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,"
           "Withdrawn,Balance,Balance Confirmed,Reason Type,Other Party Info,Linked Transaction "
           "ID,A/C No.\r\n"
        << row(code65, "254700111222 - JOY") << row("P2", "254700111222 - " + name201)
        << row("P3", "254700111222 - JOY");
    TMpesaImportCounts counts;
    std::string error;
    ASSERT_TRUE(db->ImportMpesaCsv(path, counts, error)) << error;
    EXPECT_EQ(std::make_tuple(counts.Matched, counts.Unmatched, counts.SkippedNonPayments,
                              counts.SkippedUnreadable, counts.UnreadableLines),
              std::make_tuple(1, 0, 0, 2, std::vector<int32_t>{2, 3}));
  }
  // One posted row from each file, and none of the refused rows left a remittance.
  EXPECT_EQ(Count("daily_remittances"), 2);
  // Overlong rows are not put in the unmatched queue either.
  EXPECT_EQ(Count("mpesa_unmatched"), 0);
}

TEST_F(TextLimitsTest, QueuedItemWithAnOverlongCodeIsRefusedAndStaysQueued) {
  // Queued before the limits existed.
  const std::string code = Make(TKind::Alnum, 65, 'L');
  // Inserted straight through SQL, so the row skips the length checks the write operations apply.
  ExecOther(
      "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, plate_hint, amount_kes, "
      "tx_time) VALUES ('" +
      code + "', '254700000001', 'Ann', 'KDP882M', 100, 't');");
  // The queue holds only this row, so the query needs no WHERE.
  const int32_t item =
      static_cast<int32_t>(db->OpenQuery("SELECT id FROM mpesa_unmatched;").Int("id"));
  TRemittanceRecord r;
  std::string error;
  // Assigning the item applies the code limit even though the item is already queued.
  EXPECT_FALSE(db->AssignUnmatchedMpesa(item, vehicle_, r, error));
  EXPECT_EQ(error, "The payment code is too long (at most 64 characters).");
  // The refused item stays queued with its code unchanged, and no remittance is recorded.
  EXPECT_EQ(Stored("mpesa_unmatched", "ref_code"), code);
  EXPECT_EQ(Count("daily_remittances"), 0);
}
