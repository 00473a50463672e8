// Fleet-wide KPI totals.
#include "tests/ledger/ledger_fixture.h"

TEST_F(LedgerTest, EmptyDatabaseGivesZeros) {
  TFleetKpis k;
  k.VehicleCount = 7;
  k.GrossRemittedKES = 1;
  db->GetFleetKpis(k);
  EXPECT_EQ(k.VehicleCount + k.CompliantVehicleCount + k.GroundedVehicleCount + k.RemittanceCount +
                k.PayoutCount + k.UnmatchedMpesaCount + k.ParcelCount + k.OpenParcelCount +
                k.ServiceLogCount,
            0);
  EXPECT_EQ(k.GrossRemittedKES + k.TotalSaccoLevyKES + k.TotalOwnerSavingsKES +
                k.TotalFuelGarageKES + k.NetOwnerPayableOpenKES + k.TotalOwnerPaidOutKES +
                k.TotalTargetShortfallKES + k.MpesaRemittedKES + k.CashRemittedKES +
                k.ParcelRevenueKES + k.TotalServiceCostKES,
            0.0);
}

TEST_F(LedgerTest, KpiSumsAndSplits) {
  int32_t a = AddVehicle("KDP 882M", 3500, 200, 100);
  int32_t b = AddVehicle("KCB 100A", 2000, 100, 50, kToday, "2030-01-01");  // legal until today
  AddVehicle("KCC 200B", 2000, 100, 50, "2030-01-01", kYesterday);          // grounded
  std::string error;
  TRemittanceRecord r;
  const std::tuple<int32_t, const char*, const char*, double, double> postings[] = {
      {a, "m-pesa till", "T1", 3000, 500},   // M-Pesa in any case
      {a, "M-Pesa Paybill", "T2", 1000, 0},  //
      {b, "Stage Cash", "", 2500, 100},      // cash
      {b, "Bank Transfer", "BT1", 400, 0},   // counted with cash
  };
  for (auto [v, mode, code, gross, fuel] : postings) {
    ASSERT_TRUE(db->RecordRemittance(v, "", 1, mode, code, gross, fuel, "", r, error)) << error;
  }
  TOwnerPayoutRecord p;
  ASSERT_TRUE(db->RecordOwnerPayout(a, "Cash", "", 1000, "", p, error)) << error;
  ExecOther(
      "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, plate_hint, "
      "amount_kes, tx_time, status) VALUES ('Q1','','','',1,'','OPEN'), "
      "('Q2','','','',1,'','MATCHING');");
  TParcelRecord parcel;
  ASSERT_TRUE(db->BookParcel("", "S", "", "R", "07", "O", "D", "", "I", 150, "", "Ready for Pickup",
                             parcel, error));
  ASSERT_TRUE(db->BookParcel("", "S", "", "R", "07", "O", "D", "", "I", 50.25, "", "Collected",
                             parcel, error));
  TServiceLogRecord log;
  ASSERT_TRUE(db->AddServiceLog("", "KDP882M", "", 1000, 0, 1200.5, "", log, error));

  TFleetKpis k;
  db->GetFleetKpis(k, "not-a-date");  // falls back to the pinned today
  EXPECT_EQ(k.VehicleCount, 3);
  EXPECT_EQ(k.CompliantVehicleCount, 2);
  EXPECT_EQ(k.GroundedVehicleCount, 1);
  EXPECT_EQ(k.RemittanceCount, 4);
  EXPECT_DOUBLE_EQ(k.GrossRemittedKES, 6900);
  EXPECT_DOUBLE_EQ(k.MpesaRemittedKES, 4000);
  EXPECT_DOUBLE_EQ(k.CashRemittedKES, 2900);
  EXPECT_DOUBLE_EQ(k.TotalFuelGarageKES, 600);
  // Each vehicle's two postings share one working day: the levy and the
  // savings are taken once (a 200 + 100, b 100 + 50).
  EXPECT_DOUBLE_EQ(k.TotalSaccoLevyKES, 300);
  EXPECT_DOUBLE_EQ(k.TotalOwnerSavingsKES, 150);
  // a's second posting completes its day (500 short, then -500); b met its
  // target with the first.
  EXPECT_DOUBLE_EQ(k.TotalTargetShortfallKES, 0);
  // Nets: a 2200 + 1000, b 2250 + 400; minus the payout of 1000.
  EXPECT_DOUBLE_EQ(k.NetOwnerPayableOpenKES, 4850);
  EXPECT_EQ(k.PayoutCount, 1);
  EXPECT_DOUBLE_EQ(k.TotalOwnerPaidOutKES, 1000);
  EXPECT_EQ(k.UnmatchedMpesaCount, 1);
  EXPECT_EQ(k.ParcelCount, 2);
  EXPECT_EQ(k.OpenParcelCount, 1);
  EXPECT_DOUBLE_EQ(k.ParcelRevenueKES, 200.25);
  EXPECT_EQ(k.ServiceLogCount, 1);
  EXPECT_DOUBLE_EQ(k.TotalServiceCostKES, 1200.5);

  // Tomorrow the vehicle whose insurance ends today is grounded too.
  db->GetFleetKpis(k, kTomorrow);
  EXPECT_EQ(k.CompliantVehicleCount, 1);
  EXPECT_EQ(k.GroundedVehicleCount, 2);
  db->GetFleetKpis(k, "2025-03-01");
  EXPECT_EQ(k.CompliantVehicleCount, 3);
}

// "Mpesa till" once counted as cash: M-Pesa is recognised whatever its
// letter case, blanks and hyphens. Each gross is a power of two, so the
// M-Pesa total names exactly the modes counted as M-Pesa.
TEST_F(LedgerTest, MpesaIsRecognisedWhateverItsSpelling) {
  int32_t v = AddVehicle("KDP 882M", 3500, 0, 0);
  const std::pair<const char*, bool> modes[] = {
      {"M-Pesa Paybill", true}, {"MPESA", true},         {"m pesa", true},
      {"Mpesa till", true},     {"M - PESA\tB2C", true}, {"Stage Cash", false},
      {"Bank Transfer", false}, {"Pesa Cash", false},
  };
  double gross = 1, mpesa = 0, cash = 0;
  int n = 0;
  for (const auto& [mode, isMpesa] : modes) {
    TRemittanceRecord r;
    std::string error;
    ASSERT_TRUE(
        db->RecordRemittance(v, "", 1, mode, "K" + std::to_string(++n), gross, 0, "", r, error))
        << mode << ": " << error;
    (isMpesa ? mpesa : cash) += gross;
    gross *= 2;
  }
  TFleetKpis k;
  db->GetFleetKpis(k);
  EXPECT_DOUBLE_EQ(k.MpesaRemittedKES, mpesa);
  EXPECT_DOUBLE_EQ(k.CashRemittedKES, cash);
}

// An M-Pesa mode needs its confirmation code even when it also says cash;
// a plain cash mode does not.
TEST_F(LedgerTest, MpesaModeNeedsItsCode) {
  int32_t v = AddVehicle("KDP 882M", 3500, 0, 0);
  const std::pair<const char*, bool> modes[] = {
      {"mpesa cash", false}, {"M PESA", false}, {"Stage Cash", true}};
  for (const auto& [mode, accepted] : modes) {
    TRemittanceRecord r;
    std::string error;
    EXPECT_EQ(db->RecordRemittance(v, "", 1, mode, "", 100, 0, "", r, error), accepted) << mode;
    if (!accepted) {
      EXPECT_EQ(error, "Please enter the M-Pesa Paybill / Till Confirmation Code.");
    }
    TOwnerPayoutRecord p;
    EXPECT_EQ(db->RecordOwnerPayout(v, mode, "", 1, "", p, error), accepted) << mode;
    if (!accepted) {
      EXPECT_EQ(error, "Please enter the M-Pesa B2C or Bank Transfer Reference Code.");
    }
  }
}
