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

namespace {

// The clock at `hh:mm` of a March 2025 day, so postings and payouts carry
// known times.
void PinMarch(int day, int hh, int mm) {
  platform::PinClock(platform::LocalTimePoint(2025, 3, day, hh, mm, 0));
}

}  // namespace

// A period's flows are the sums of its days alone; voids and the days
// around it stay out, while the balances are the running ones.
TEST_F(LedgerTest, PeriodFiguresAreTheSumsOfItsWorkingDays) {
  int32_t a = AddVehicle("KDP 882M", 3500, 200, 100);
  int32_t b = AddVehicle("KCB 100A", 2000, 100, 50);
  std::string error;
  TRemittanceRecord r;
  auto post = [&](int32_t v, const char* day, const char* mode, const char* code, double gross,
                  double fuel) {
    EXPECT_TRUE(db->RecordRemittance(v, day, 1, mode, code, gross, fuel, "", r, error)) << error;
    return r.ReceiptNo;
  };
  post(b, "2025-03-01", "Stage Cash", "", 2000, 0);  // before the period
  post(a, kYesterday, "M-Pesa Paybill", "P1", 4000, 300);
  post(a, kToday, "Stage Cash", "", 1000, 0);
  post(b, kToday, "m-pesa till", "P2", 2500, 100);
  const std::string wrong = post(a, kToday, "Stage Cash", "", 700, 0);
  ASSERT_TRUE(db->VoidRemittance(wrong, "typed twice", "", r, error)) << error;
  post(a, kTomorrow, "Stage Cash", "", 900, 0);  // after the period

  TOwnerPayoutRecord p;
  PinMarch(1, 9, 0);
  ASSERT_TRUE(db->RecordOwnerPayout(a, "Cash", "", 300, "", p, error)) << error;
  PinMarch(9, 18, 0);
  ASSERT_TRUE(db->RecordOwnerPayout(a, "Cash", "", 500, "", p, error)) << error;
  TParcelRecord parcel;
  ASSERT_TRUE(db->BookParcel(kToday, "S", "", "R", "07", "O", "D", "", "I", 150, "", "Collected",
                             parcel, error));
  ASSERT_TRUE(db->BookParcel("2025-03-01", "S", "", "R", "07", "O", "D", "", "I", 99, "",
                             "Dispatched", parcel, error));
  TServiceLogRecord log;
  ASSERT_TRUE(db->AddServiceLog(kYesterday, "KDP882M", "", 1, 0, 1200, "", log, error));
  ASSERT_TRUE(db->AddServiceLog("2025-02-20", "KDP882M", "", 1, 0, 50, "", log, error));

  TFleetKpis all, k;
  db->GetFleetKpis(all, kToday);
  db->GetFleetKpis(k, TFleetPeriod{kYesterday, kToday});
  // a 4,000 + 1,000 and b 2,500; the void 700 and the 2,000 and 900 outside.
  EXPECT_EQ(k.RemittanceCount, 3);
  EXPECT_DOUBLE_EQ(k.GrossRemittedKES, 7500);
  EXPECT_DOUBLE_EQ(k.MpesaRemittedKES, 6500);
  EXPECT_DOUBLE_EQ(k.CashRemittedKES, 1000);
  EXPECT_DOUBLE_EQ(k.TotalFuelGarageKES, 400);
  // Each of the three vehicle-days pays its levy once: 200 + 200 + 100.
  EXPECT_DOUBLE_EQ(k.TotalSaccoLevyKES, 500);
  EXPECT_EQ(k.PayoutCount, 1);
  EXPECT_DOUBLE_EQ(k.TotalOwnerPaidOutKES, 500);
  EXPECT_EQ(k.ParcelCount, 1);
  EXPECT_DOUBLE_EQ(k.ParcelRevenueKES, 150);
  EXPECT_EQ(k.OpenParcelCount, 0);
  EXPECT_EQ(k.ServiceLogCount, 1);
  EXPECT_DOUBLE_EQ(k.TotalServiceCostKES, 1200);
  // What is owed now does not depend on the period asked about.
  EXPECT_DOUBLE_EQ(k.TotalOwnerSavingsKES, all.TotalOwnerSavingsKES);
  EXPECT_DOUBLE_EQ(k.NetOwnerPayableOpenKES, all.NetOwnerPayableOpenKES);
  EXPECT_DOUBLE_EQ(k.TotalTargetShortfallKES, all.TotalTargetShortfallKES);
  EXPECT_EQ(k.VehicleCount, 2);
  EXPECT_EQ(k.CompliantVehicleCount, 2);
  EXPECT_EQ(all.RemittanceCount, 5);  // six postings, one void
}

// The evening question: who paid, who is short, who has not paid, and who
// could not work, problems first. Retired vehicles and void postings are
// left out, and another day's money counts for nothing.
TEST_F(LedgerTest, DayByVehicleShowsPaidShortUnpaidAndGroundedProblemsFirst) {
  const int32_t paid = AddVehicle("KAA 001A", 3000);
  const int32_t shortBig = AddVehicle("KBB 002B", 3000);
  const int32_t shortSmall = AddVehicle("KCC 003C", 3000);
  const int32_t unpaid = AddVehicle("KDD 004D", 2000);
  AddVehicle("KEE 005E", 3000, 200, 100, kYesterday);  // insurance ran out yesterday
  const int32_t retired = AddVehicle("KFF 006F", 3000);
  std::string error;
  TRemittanceRecord r;
  auto post = [&](int32_t v, const char* day, double gross, int hh, int mm) {
    PinMarch(day == std::string(kToday) ? 10 : 9, hh, mm);
    EXPECT_TRUE(db->RecordRemittance(v, day, 1, "Stage Cash", "", gross, 0, "", r, error)) << error;
  };
  post(paid, kToday, 2000, 9, 0);
  post(paid, kToday, 1500, 10, 30);
  post(shortBig, kToday, 1800, 11, 0);
  post(shortBig, kYesterday, 5000, 17, 0);
  post(shortSmall, kToday, 2500, 8, 15);
  post(unpaid, kToday, 2000, 7, 0);
  ASSERT_TRUE(db->VoidRemittance(std::string(r.ReceiptNo), "wrong vehicle", "", r, error)) << error;
  ASSERT_TRUE(db->SetVehicleRetired(retired, true, "sold off", true, "", error)) << error;

  struct Row {
    const char* plate;
    const char* status;
    double gross, target, shortfall;
    int32_t postings;
    const char* lastAt;
  } expected[] = {
      {"KDD 004D", "unpaid", 0, 2000, 2000, 0, ""},
      {"KBB 002B", "short", 1800, 3000, 1200, 1, "2025-03-10 11:00:00"},
      {"KCC 003C", "short", 2500, 3000, 500, 1, "2025-03-10 08:15:00"},
      {"KEE 005E", "grounded", 0, 3000, 3000, 0, ""},
      {"KAA 001A", "paid", 3500, 3000, 0, 2, "2025-03-10 10:30:00"},
  };
  const std::vector<TVehicleCollection> rows = db->GetVehicleCollections({kToday, kToday});
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].plate);
    EXPECT_EQ(rows[i].PlateNo, expected[i].plate);
    EXPECT_EQ(rows[i].Status, expected[i].status);
    EXPECT_DOUBLE_EQ(rows[i].GrossKES, expected[i].gross);
    EXPECT_DOUBLE_EQ(rows[i].TargetKES, expected[i].target);
    EXPECT_NEAR(rows[i].ShortfallKES, expected[i].shortfall, 1e-9);
    EXPECT_EQ(rows[i].Postings, expected[i].postings);
    EXPECT_EQ(rows[i].LastPostingAt, expected[i].lastAt);
  }
}

// Over several days each day counts its own target once: the one its last
// posting carried, or for a day without postings the vehicle's target now.
// The chart's days are all there, empty ones at zero.
TEST_F(LedgerTest, PeriodTargetsCountEveryDayAndDailyTotalsFillTheGaps) {
  const int32_t v = AddVehicle("KDP 882M", 3000);
  AddVehicle("KCB 100A", 1000);
  const int32_t gone = AddVehicle("KCC 200B", 500);
  std::string error;
  TRemittanceRecord r;
  ASSERT_TRUE(db->RecordRemittance(v, "2025-03-08", 1, "Cash", "", 3000, 0, "", r, error)) << error;
  int32_t same = 0;
  ASSERT_TRUE(db->SaveVehicle("KDP882M", "", "Route 46", "Jane Owner", "0700000001", "John Driver",
                              "b-12", 4000, 200, 100, "2030-12-31", "2030-12-31", same, error))
      << error;
  ASSERT_EQ(same, v);
  ASSERT_TRUE(db->RecordRemittance(v, kToday, 1, "Cash", "", 1000, 0, "", r, error)) << error;
  ASSERT_TRUE(db->RecordRemittance(v, kToday, 1, "Cash", "", 600, 0, "", r, error)) << error;
  ASSERT_TRUE(db->VoidRemittance(std::string(r.ReceiptNo), "typed twice", "", r, error)) << error;
  ASSERT_TRUE(db->SetVehicleRetired(gone, true, "sold off", true, "", error)) << error;

  const TFleetPeriod period{"2025-03-08", kToday};
  EXPECT_EQ(TFleetDB::PeriodDays(period), 3);
  const std::vector<TVehicleCollection> rows = db->GetVehicleCollections(period);
  ASSERT_EQ(rows.size(), 2u);
  // The other vehicle paid nothing in three days; it comes first.
  EXPECT_EQ(rows[0].Status, "unpaid");
  EXPECT_DOUBLE_EQ(rows[0].TargetKES, 3000);
  const TVehicleCollection& c = rows[1];
  EXPECT_EQ(c.PlateNo, "KDP 882M");
  EXPECT_EQ(c.Status, "short");
  EXPECT_EQ(c.Postings, 2);
  EXPECT_DOUBLE_EQ(c.GrossKES, 4000);
  // 3,000 carried on the 8th, then 4,000 for the idle 9th and for the 10th.
  EXPECT_DOUBLE_EQ(c.TargetKES, 11000);
  // 0 on the 8th, 4,000 on the 9th, 3,000 on the 10th.
  EXPECT_DOUBLE_EQ(c.ShortfallKES, 7000);

  const std::vector<TDayCollection> days = db->GetDailyCollections(period);
  ASSERT_EQ(days.size(), 3u);
  const std::tuple<const char*, double, int32_t> want[] = {
      {"2025-03-08", 3000, 1}, {"2025-03-09", 0, 0}, {"2025-03-10", 1000, 1}};
  for (size_t i = 0; i < days.size(); ++i) {
    EXPECT_EQ(days[i].WorkDate, std::get<0>(want[i]));
    EXPECT_DOUBLE_EQ(days[i].GrossKES, std::get<1>(want[i]));
    EXPECT_EQ(days[i].Postings, std::get<2>(want[i]));
  }
  EXPECT_DOUBLE_EQ(db->FleetDailyTargetKES(), 5000);  // the retired 500 left out
}

TEST(PeriodDates, DaysAndShiftsAcrossMonthsAndYears) {
  EXPECT_EQ(TFleetDB::PeriodDays({"2024-02-28", "2024-03-01"}), 3);  // leap day counted
  EXPECT_EQ(TFleetDB::PeriodDays({"2025-12-31", "2026-01-01"}), 2);
  EXPECT_EQ(TFleetDB::PeriodDays({"2025-03-10", "2025-03-09"}), 0);
  EXPECT_EQ(TFleetDB::PeriodDays({"2025-02-30", "2025-03-09"}), 0);
  EXPECT_EQ(TFleetDB::ShiftIsoDate("2025-03-01", -1), "2025-02-28");
  EXPECT_EQ(TFleetDB::ShiftIsoDate("2025-12-15", 29), "2026-01-13");
  EXPECT_EQ(TFleetDB::ShiftIsoDate("15/12/2025", 1), "");
}
