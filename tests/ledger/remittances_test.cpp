// The remittance waterfall, its refusals and receipt numbers.
#include "tests/ledger/ledger_fixture.h"

namespace {

// Result of one RecordRemittance call: success flag, filled record and error text.
struct Posting {
  bool ok;
  TRemittanceRecord rec;
  std::string error;
};

}  // namespace

class RemittanceTest : public LedgerTest {
 protected:
  // The defaults post one trip of stage cash without a code on the current day. Notes are always "
  // note ", so WorkDateTripsAndStoredRecord can check that they are trimmed.
  Posting Post(int32_t vehicle, double gross, double fuel = 0,
               const std::string& mode = "Stage Cash", const std::string& code = "",
               const std::string& workDate = "", int trips = 1) {
    Posting p;
    p.ok = db->RecordRemittance(vehicle, workDate, trips, mode, code, gross, fuel, " note ", p.rec,
                                p.error);
    return p;
  }
  // Reads any numeric column of the vehicle's row, to check the balances a posting updated.
  double VehicleColumn(int32_t id, const char* column) {
    return db->OpenQuery("SELECT * FROM vehicles WHERE id = :id;", {{":id", id}}).Double(column);
  }
};

// Gross minus fuel is shared out in order: levy, then savings, then net to the owner, each capped
// at what is left. In case one, 3000−500 leaves 2500, giving levy 200, savings 100 and net 2200,
// so payable becomes 1000+2200 = 3200. In case two only 100 remains, so the levy takes it all. In
// case three 150 remains: levy 100, then savings gets the last 50. Shortfall is target minus
// gross, ignoring fuel: 500, then 2500, then zero because gross exceeds the 500 target.
TEST_F(RemittanceTest, WaterfallExamplesToTheCent) {
  struct Case {
    double gross, fuel, fee, savings, target, payableBefore;
    double levy, sav, net, shortfall, payableAfter;
  };
  const Case cases[] = {
      {3000, 500, 200, 100, 3500, 1000, 200, 100, 2200, 500, 3200},
      {1000, 900, 200, 100, 3500, 0, 100, 0, 0, 2500, 0},
      {1000, 850, 100, 100, 500, 0, 100, 50, 0, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    int32_t id = AddVehicle("KDP 88" + std::to_string(n++) + "M", c.target, c.fee, c.savings);
    SetPayable(id, c.payableBefore);
    Posting p = Post(id, c.gross, c.fuel);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_NEAR(p.rec.SaccoFeeKES, c.levy, 1e-9);
    EXPECT_NEAR(p.rec.SavingsKES, c.sav, 1e-9);
    EXPECT_NEAR(p.rec.NetOwnerKES, c.net, 1e-9);
    EXPECT_NEAR(p.rec.ShortfallKES, c.shortfall, 1e-9);
    EXPECT_NEAR(p.rec.OwnerPayableAfterKES, c.payableAfter, 1e-9);
    EXPECT_DOUBLE_EQ(p.rec.TargetKES, c.target);
    EXPECT_NEAR(VehicleColumn(id, "owner_savings_kes"), c.sav, 1e-9);
    EXPECT_NEAR(VehicleColumn(id, "crew_shortfall_kes"), c.shortfall, 1e-9);
    EXPECT_NEAR(VehicleColumn(id, "owner_payable_kes"), c.payableAfter, 1e-9);
  }
}

// The earlier day leaves net 2200, savings 100 and shortfall 500. Today's 4000 adds net 3700 and
// savings 100 but no shortfall, so the shortfall balance stays at 500 rather than shrinking.
TEST_F(RemittanceTest, BalancesAccumulateOverDays) {
  int32_t id = AddVehicle("KDP 882M", 3500, 200, 100);
  ASSERT_TRUE(Post(id, 3000, 500, "Stage Cash", "", "2025-03-09").ok);
  Posting second = Post(id, 4000);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_NEAR(second.rec.OwnerPayableAfterKES, 2200 + 3700, 1e-9);
  EXPECT_NEAR(VehicleColumn(id, "owner_savings_kes"), 200, 1e-9);
  EXPECT_NEAR(VehicleColumn(id, "crew_shortfall_kes"), 500, 1e-9);
}

// A gap of 0.005 below target counts as no shortfall, a gap of 1 does count, and gross above
// target never gives a negative shortfall.
TEST_F(RemittanceTest, ShortfallWithinNineMilliShillings) {
  const std::pair<double, double> cases[] = {{3500, 0}, {3499.995, 0}, {3499, 1}, {3600, 0}};
  int n = 0;
  for (auto [gross, shortfall] : cases) {
    int32_t id = AddVehicle("KDP 88" + std::to_string(n++) + "M", 3500, 0, 0);
    Posting p = Post(id, gross);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_NEAR(p.rec.ShortfallKES, shortfall, 1e-9) << gross;
  }
}

// A gross below one cent is refused like zero. Fuel equal to gross is refused as well as fuel
// above it, and no receipt is issued. Negative fuel is not refused but stored as zero, so only
// that posting lands.
TEST_F(RemittanceTest, AmountRefusals) {
  int32_t id = AddVehicle("KDP 882M");
  const std::tuple<double, double, const char*> cases[] = {
      {0, 0, "Gross daily collection remitted must be greater than KES 0."},
      {0.009, 0, "Gross daily collection remitted must be greater than KES 0."},
      {-10, 0, "Gross daily collection remitted must be greater than KES 0."},
      {500, 500, "Fuel / Garage deduction cannot exceed gross remittance."},
      {500, 600, "Fuel / Garage deduction cannot exceed gross remittance."},
  };
  for (auto [gross, fuel, message] : cases) {
    Posting p = Post(id, gross, fuel);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, message);
    EXPECT_TRUE(p.rec.ReceiptNo.empty());
  }
  Posting negFuel = Post(id, 500, -20);
  ASSERT_TRUE(negFuel.ok) << negFuel.error;
  EXPECT_DOUBLE_EQ(negFuel.rec.FuelGarageKES, 0);
  EXPECT_EQ(Count("daily_remittances"), 1);
}

// The cash mode is recognised in any letter case and stores its empty code as NULL; a Paybill code
// of only spaces counts as missing.
TEST_F(RemittanceTest, CashNeedsNoCodeOtherModesDo) {
  int32_t id = AddVehicle("KDP 882M");
  Posting a = Post(id, 1000, 0, "Stage Cash");
  Posting b = Post(id, 1000, 0, "stage cash");
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  EXPECT_EQ(Count("daily_remittances", "ref_code IS NULL"), 2);
  Posting mpesa = Post(id, 1000, 0, "M-Pesa Paybill", "  ");
  EXPECT_FALSE(mpesa.ok);
  EXPECT_EQ(mpesa.error, "Please enter the M-Pesa Paybill / Till Confirmation Code.");
}

// The stored code is trimmed and upper-cased, so a second use that differs only in case is caught.
// FindDocumentByRef returns the receipt holding a code, and false for an empty or unknown one.
TEST_F(RemittanceTest, CodeUsedOnceAcrossLetterCase) {
  int32_t id = AddVehicle("KDP 882M");
  Posting first = Post(id, 1000, 0, "M-Pesa Paybill", " qfx12abc ");
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.rec.RefCode, "QFX12ABC");
  Posting again = Post(id, 1000, 0, "M-Pesa Paybill", "QFX12AbC");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "DUPLICATE BLOCKED: Code \"QFX12ABC\" was already recorded on " +
                             first.rec.ReceiptNo + "!");
  std::string doc;
  EXPECT_TRUE(db->FindDocumentByRef("QFX12ABC", doc));
  EXPECT_EQ(doc, first.rec.ReceiptNo);
  EXPECT_FALSE(db->FindDocumentByRef("", doc));
  EXPECT_FALSE(db->FindDocumentByRef("NOPE", doc));
}

TEST_F(RemittanceTest, CodeWaitingInTheQueueBlocksRemittanceAndPayout) {
  int32_t id = AddVehicle("KDP 882M");
  SetPayable(id, 5000);
  // Puts a code straight into the unmatched queue. Both refusals then name the code itself where a
  // document number would go; the remittance says "recorded on" where the payout says "used on".
  ExecOther(
      "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, plate_hint, "
      "amount_kes, tx_time) VALUES ('QUEUED1', '254700000001', 'A', 'x', 100, 't');");
  Posting p = Post(id, 1000, 0, "M-Pesa Paybill", "queued1");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, "DUPLICATE BLOCKED: Code \"QUEUED1\" was already recorded on QUEUED1!");
  TOwnerPayoutRecord out;
  std::string error;
  EXPECT_FALSE(db->RecordOwnerPayout(id, "M-Pesa B2C", "Queued1", 100, "", out, error));
  EXPECT_EQ(error, "DUPLICATE BLOCKED: Code \"QUEUED1\" was already used on QUEUED1!");
}

TEST_F(RemittanceTest, GroundedVehicleIsRefusedInsuranceFirst) {
  // With both certificates expired, the insurance message is the one given.
  int32_t both = AddVehicle("KDP 882M", 3500, 200, 100, kYesterday, kYesterday);
  Posting p = Post(both, 1000);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, std::string("COMPLIANCE GROUNDED: KDP 882M PSV Insurance expired on ") +
                         kYesterday +
                         "! Renew insurance on the PSV Matatus screen before stage "
                         "dispatch.");
  // The refusal names the register's screen as the fleet's type calls it.
  TFleetSettings settings;
  db->LoadSettings(settings);
  TFleetDB::ApplyFleetTypePreset("boda_lease", settings);
  std::string saveError;
  ASSERT_TRUE(db->SaveSettings(settings, saveError)) << saveError;
  EXPECT_NE(Post(both, 1000).error.find("Renew insurance on the Bikes & Tuk-Tuks screen"),
            std::string::npos);
  // Only the inspection has expired here, which gives the inspection message.
  int32_t insp = AddVehicle("KMEA 123A", 3500, 200, 100, "2030-01-01", kYesterday);
  p = Post(insp, 1000);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, std::string("COMPLIANCE GROUNDED: KMEA 123A NTSA Annual Inspection expired "
                                 "on ") +
                         kYesterday + "! Renew inspection certificate before stage dispatch.");
  // Expiry day itself is legal; a back-dated working day before expiry posts.
  int32_t today = AddVehicle("KCA 001A", 3500, 200, 100, kToday, kToday);
  EXPECT_TRUE(Post(today, 1000).ok);
  Posting backdated = Post(both, 1000, 0, "Stage Cash", "", "2025-03-01");
  ASSERT_TRUE(backdated.ok) << backdated.error;
  EXPECT_EQ(backdated.rec.WorkDate, "2025-03-01");
  Posting none = Post(9999, 1000);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, "Please select a registered vehicle first.");
}

// An impossible month does not refuse the posting: the work date falls back to today, and zero or
// negative trips become 1. The plate comes back normalised, a padded work date is trimmed, and
// NextReceiptNo only previews the following number.
TEST_F(RemittanceTest, WorkDateTripsAndStoredRecord) {
  int32_t id = AddVehicle("kdp882m");
  Posting bad = Post(id, 1000, 0, "Stage Cash", "", "2024-13-01", 0);
  ASSERT_TRUE(bad.ok) << bad.error;
  EXPECT_EQ(bad.rec.WorkDate, kToday);
  EXPECT_EQ(bad.rec.TripsCount, 1);
  EXPECT_EQ(bad.rec.ReceiptNo, "REM-2025-0001");
  EXPECT_EQ(bad.rec.PlateNo, "KDP 882M");
  EXPECT_EQ(bad.rec.OwnerName, "Jane Owner");
  EXPECT_EQ(bad.rec.CrewName, "John Driver");
  EXPECT_EQ(bad.rec.RouteName, "Route 46");
  EXPECT_EQ(bad.rec.Notes, "note");
  EXPECT_EQ(bad.rec.PaymentMode, "Stage Cash");
  EXPECT_EQ(bad.rec.RefCode, "");
  EXPECT_EQ(bad.rec.CreatedAt, "2025-03-10 12:00:00");
  Posting padded = Post(id, 1000, 0, "Stage Cash", "", " 2025-03-05 ", -3);
  EXPECT_EQ(padded.rec.WorkDate, "2025-03-05");
  EXPECT_EQ(padded.rec.TripsCount, 1);
  EXPECT_EQ(padded.rec.ReceiptNo, "REM-2025-0002");
  EXPECT_EQ(db->NextReceiptNo(), "REM-2025-0003");

  TRemittanceRecord loaded;
  EXPECT_TRUE(db->LoadRemittance("  REM-2025-0001 ", loaded));
  EXPECT_EQ(loaded.Id, bad.rec.Id);
  // A failed load returns false and also clears the record, so its receipt number is empty
  // afterwards rather than the one loaded before.
  EXPECT_FALSE(db->LoadRemittance("REM-2025-0099", loaded));
  EXPECT_EQ(loaded.ReceiptNo, "");
}

// The receipt's year follows the clock even for a back-dated posting.
TEST_F(RemittanceTest, ReceiptYearComesFromTheClockNotTheWorkDate) {
  int32_t id = AddVehicle("KDP 882M");
  EXPECT_EQ(db->NextReceiptNo(), "REM-2025-0001");
  Posting p = Post(id, 1000, 0, "Stage Cash", "", "2024-12-31");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.rec.ReceiptNo, "REM-2025-0001");
  // A row inserted with id 12344 makes the next receipt end in 12345, so the number tracks the row
  // id, and four digits is a minimum width rather than a limit.
  ExecOther(
      "INSERT INTO daily_remittances (id, receipt_no, vehicle_id, work_date, payment_mode, "
      "gross_kes, created_at) VALUES (12344, 'OLD-1', " +
      std::to_string(id) + ", '2025-01-01', 'Stage Cash', 10, '2025-01-01 08:00:00');");
  EXPECT_EQ(Post(id, 1000).rec.ReceiptNo, "REM-2025-12345");
}
