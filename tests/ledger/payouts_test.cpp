// Owner payouts: the over-payout guard, the cent rule and vouchers.
#include "tests/ledger/ledger_fixture.h"

// Each case uses a fresh vehicle owing 5000. One cent over is let through and leaves zero, while
// two cents over is refused and leaves 5000. Paying 4999.996 leaves 0.004, which is stored as
// zero, and 1234.5 leaves 3765.5.
TEST_F(LedgerTest, PayoutAgainstFiveThousand) {
  struct Case {
    double amount;
    bool ok;
    double after;
  };
  const Case cases[] = {{5000.00, true, 0},
                        {5000.01, true, 0},
                        {5000.02, false, 5000},
                        {4999.996, true, 0},
                        {1234.5, true, 3765.5}};
  for (const Case& c : cases) {
    // A new vehicle per case keeps one case's payout from changing the next case's balance.
    int32_t id = AddVehicle("kdp882m");
    SetPayable(id, 5000);
    TOwnerPayoutRecord rec;
    std::string error;
    bool ok = db->RecordOwnerPayout(id, "Cash", "", c.amount, "", rec, error);
    EXPECT_EQ(ok, c.ok) << c.amount << " " << error;
    double after =
        db->OpenQuery("SELECT owner_payable_kes FROM vehicles WHERE id = :id;", {{":id", id}})
            .Double("owner_payable_kes");
    EXPECT_NEAR(after, c.after, 1e-9) << c.amount;
    if (ok) {
      EXPECT_DOUBLE_EQ(rec.AmountKES, c.amount);
      EXPECT_NEAR(rec.PayableAfterKES, c.after, 1e-9);
    } else {
      // The refusal shows the plate normalised and both amounts with thousands separators and two
      // decimals.
      EXPECT_EQ(error,
                "OVER-PAYOUT BLOCKED: KDP 882M only has KES 5,000.00 verified net owner balance "
                "available (requested KES 5,000.02).");
      EXPECT_TRUE(rec.VoucherNo.empty());
    }
  }
  // A payout leaving 0.004 stores exactly 0.
  EXPECT_EQ(Count("owner_payouts", "payable_after_kes = 0"), 3);
}

// Each case fails on a single check. The first case pairs an unknown vehicle with a zero amount
// and gets the amount message, so the amount is checked before the vehicle. A code of only spaces
// counts as missing for both B2C and bank transfers. A code already used on a remittance blocks a
// payout in any letter case.
TEST_F(LedgerTest, PayoutRefusalsInOrder) {
  int32_t id = AddVehicle("KDP 882M");
  SetPayable(id, 100);
  TRemittanceRecord rem;
  std::string error;
  ASSERT_TRUE(db->RecordRemittance(id, "", 1, "M-Pesa", "RCODE1", 1000, 0, "", rem, error));
  struct Case {
    int32_t vehicle;
    const char* mode;
    const char* code;
    double amount;
    std::string message;
  };
  const Case cases[] = {
      {9999, "M-Pesa B2C", "", 0, "Owner payout amount must be greater than KES 0."},
      {id, "M-Pesa B2C", " ", 10, "Please enter the M-Pesa B2C or Bank Transfer Reference Code."},
      {id, "Bank Transfer", "", 10, "Please enter the M-Pesa B2C or Bank Transfer Reference Code."},
      {id, "Bank Transfer", "rcode1", 10,
       "DUPLICATE BLOCKED: Code \"RCODE1\" was already used on " + rem.ReceiptNo + "!"},
      {9999, "Cash", "", 10, "Please select a registered vehicle first."},
  };
  for (const Case& c : cases) {
    TOwnerPayoutRecord rec;
    EXPECT_FALSE(db->RecordOwnerPayout(c.vehicle, c.mode, c.code, c.amount, "", rec, error));
    EXPECT_EQ(error, c.message);
  }
  EXPECT_EQ(Count("owner_payouts"), 0);
}

TEST_F(LedgerTest, PayoutRecordAndVoucherNumbers) {
  // Fee 200 and savings 100 mean the 3000 posting adds 2700 to the payable balance, and the 1000
  // payout then leaves 1700.
  int32_t id = AddVehicle("KDP 882M", 3500, 200, 100);
  TRemittanceRecord rem;
  std::string error;
  ASSERT_TRUE(db->RecordRemittance(id, "", 1, "Stage Cash", "", 3000, 0, "", rem, error));
  // NextVoucherNo only previews: the first payout still receives the number it returned.
  EXPECT_EQ(db->NextVoucherNo(), "OUT-2025-0001");
  TOwnerPayoutRecord rec;
  // Mode and notes are trimmed; Cash needs no code and stores it as NULL.
  ASSERT_TRUE(db->RecordOwnerPayout(id, " Cash ", "", 1000, " first ", rec, error)) << error;
  EXPECT_EQ(rec.VoucherNo, "OUT-2025-0001");
  EXPECT_EQ(rec.PlateNo, "KDP 882M");
  EXPECT_EQ(rec.OwnerName, "Jane Owner");
  EXPECT_EQ(rec.OwnerPhone, "254700000001");
  EXPECT_EQ(rec.PaymentMode, "Cash");
  EXPECT_EQ(rec.RefCode, "");
  EXPECT_EQ(rec.Notes, "first");
  EXPECT_NEAR(rec.PayableAfterKES, 1700, 1e-9);
  EXPECT_EQ(rec.CreatedAt, "2025-03-10 12:00:00");
  EXPECT_EQ(Count("owner_payouts", "ref_code IS NULL"), 1);
  TOwnerPayoutRecord coded;
  // The code is trimmed and upper-cased, and the voucher sequence moves on by one.
  ASSERT_TRUE(db->RecordOwnerPayout(id, "M-Pesa B2C", " b2c9 ", 100, "", coded, error)) << error;
  EXPECT_EQ(coded.VoucherNo, "OUT-2025-0002");
  EXPECT_EQ(coded.RefCode, "B2C9");

  // The loaded record shows the vehicle's savings now, not at payout time
  // (a posting for the day before adds that day's savings).
  ASSERT_TRUE(
      db->RecordRemittance(id, "2025-03-09", 1, "Stage Cash", "", 3000, 0, "", rem, error));
  TOwnerPayoutRecord loaded;
  // The voucher number is trimmed before lookup; an unknown number returns false.
  ASSERT_TRUE(db->LoadPayout(" OUT-2025-0001 ", loaded));
  EXPECT_NEAR(loaded.OwnerSavingsKES, 200, 1e-9);
  EXPECT_FALSE(db->LoadPayout("OUT-2025-0042", loaded));
}
