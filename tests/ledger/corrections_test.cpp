// The working-day rule, and corrections that never erase: voids, vehicle
// retirement, the unmatched queue's dismissal, and the money range rules.
#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

#include "tests/ledger/ledger_fixture.h"

namespace {

struct Split {
  // One posting's stored division: levy (sacco_fee_kes), savings, the owner's net, and the
  // shortfall change, which is negative when the posting makes up earlier shortfall of the same
  // day.
  double levy, savings, net, shortfall;
};

}  // namespace

class CorrectionsTest : public LedgerTest {
 protected:
  TRemittanceRecord Post(int32_t vehicle, double gross, const std::string& code = "",
                         const std::string& day = "") {
    TRemittanceRecord r;
    std::string error;
    EXPECT_TRUE(db->RecordRemittance(vehicle, day, 1, code.empty() ? "Stage Cash" : "M-Pesa",
                                     code, gross, 0, "", r, error))
        << error;
    return r;
  }
  // Reads one balance column of the vehicle as a double.
  double Column(int32_t id, const char* column) {
    return db->OpenQuery("SELECT * FROM vehicles WHERE id = :id;", {{":id", id}}).Double(column);
  }
  // The stored split of every live posting of the vehicle, oldest first.
  std::vector<Split> LiveSplits(int32_t id) {
    // Live means voided_at is empty; ordering by id gives posting order.
    std::vector<Split> out;
    for (auto q = db->OpenQuery(
             "SELECT * FROM daily_remittances WHERE vehicle_id = :id AND voided_at = '' "
             "ORDER BY id;",
             {{":id", id}});
         !q.Eof(); q.Next()) {
      out.push_back({q.Double("sacco_fee_kes"), q.Double("savings_kes"), q.Double("net_owner_kes"),
                     q.Double("shortfall_kes")});
    }
    return out;
  }
  // Balances equal the sums of the live rows (the crew balance: of the
  // days' shortfalls, payouts taken off the payable balance).
  void ExpectBalancesMatchRows(int32_t id) {
    // COALESCE turns the empty sums of a vehicle with no live rows into 0, so the comparisons
    // still hold.
    auto sums = db->OpenQuery(
        "SELECT COALESCE(SUM(savings_kes),0) AS sav, COALESCE(SUM(net_owner_kes),0) AS net, "
        "COALESCE(SUM(shortfall_kes),0) AS shf FROM daily_remittances WHERE vehicle_id = :id "
        "AND voided_at = '';",
        {{":id", id}});
    const double paid = db->OpenQuery(
                              "SELECT COALESCE(SUM(amount_kes),0) AS p FROM owner_payouts WHERE "
                              "vehicle_id = :id AND voided_at = '';",
                              {{":id", id}})
                            .Double("p");
    // The 1e-6 tolerance absorbs floating-point drift between the running balances and the freshly
    // summed rows.
    EXPECT_NEAR(Column(id, "owner_savings_kes"), sums.Double("sav"), 1e-6);
    EXPECT_NEAR(Column(id, "owner_payable_kes"), sums.Double("net") - paid, 1e-6);
    EXPECT_NEAR(Column(id, "crew_shortfall_kes"), sums.Double("shf"), 1e-6);
  }
};

TEST_F(CorrectionsTest, LevyAndSavingsOncePerDayShortfallFromTheDaysTotal) {
  struct Case {
    const char* name;
    double target, levy, savings;
    std::vector<double> grosses;
    std::vector<Split> expected;
    double crewBalance;
  };
  // Levy, then savings, are filled before the owner's net, and a day's shortfall never goes below
  // zero. Third case, target 1000: 200 gives levy 200 and short 800; 200 gives the last levy 100,
  // savings 100 and shortfall -200 (day 400, short 600); 500 gives savings 100, net 400 and -500
  // (day 900, short 100), leaving the crew balance at 100.
  const Case cases[] = {
      {"two instalments meet the target",
       6500,
       300,
       200,
       {4800, 2000},
       {{300, 200, 4300, 1700}, {0, 0, 2000, -1700}},
       0},
      {"three instalments, the last completes the day",
       6500,
       300,
       200,
       {2000, 2000, 3000},
       {{300, 200, 1500, 4500}, {0, 0, 2000, -2000}, {0, 0, 3000, -2500}},
       0},
      {"small payments fill the levy, then the savings",
       1000,
       300,
       200,
       {200, 200, 500},
       {{200, 0, 0, 800}, {100, 100, 0, -200}, {0, 100, 400, -500}},
       100},
      {"one posting is the plain waterfall", 3500, 200, 100, {3000}, {{200, 100, 2700, 500}}, 500},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A counter gives each case its own plate: "KDA 100A", "KDA 101A" and so on.
    const int32_t id = AddVehicle("KDA " + std::to_string(100 + n++) + "A", c.target, c.levy,
                                  c.savings);
    for (double g : c.grosses) Post(id, g);
    const std::vector<Split> got = LiveSplits(id);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].levy, c.expected[i].levy, 1e-9) << i;
      EXPECT_NEAR(got[i].savings, c.expected[i].savings, 1e-9) << i;
      EXPECT_NEAR(got[i].net, c.expected[i].net, 1e-9) << i;
      EXPECT_NEAR(got[i].shortfall, c.expected[i].shortfall, 1e-9) << i;
    }
    EXPECT_NEAR(Column(id, "crew_shortfall_kes"), c.crewBalance, 1e-9);
    ExpectBalancesMatchRows(id);
  }

  // Another working day owes its own levy and savings.
  const int32_t id = AddVehicle("KDB 200B", 6500, 300, 200);
  // 4800 on each of two days against 6500 leaves 1700 short on each, so the crew balance is 3400;
  // today's second posting of 1000 raises the day's gross to 5800 and lowers its shortfall to 700.
  Post(id, 4800, "", kYesterday);
  TRemittanceRecord today = Post(id, 4800);
  EXPECT_DOUBLE_EQ(today.SaccoFeeKES, 300);
  EXPECT_DOUBLE_EQ(today.SavingsKES, 200);
  EXPECT_NEAR(Column(id, "crew_shortfall_kes"), 1700 + 1700, 1e-9);
  // The receipt's day position.
  EXPECT_DOUBLE_EQ(today.DayGrossKES, 4800);
  EXPECT_DOUBLE_EQ(today.DayShortfallKES, 1700);
  TRemittanceRecord more = Post(id, 1000);
  EXPECT_DOUBLE_EQ(more.DayGrossKES, 5800);
  EXPECT_DOUBLE_EQ(more.DayShortfallKES, 700);
}

TEST_F(CorrectionsTest, VoidInTheMiddleOfADayIsAsIfNeverPosted) {
  // The same day posted twice over: with the middle posting voided, and
  // without it ever being made. Splits and balances must agree.
  const int32_t voided = AddVehicle("KDC 300C", 1000, 300, 200);
  const int32_t clean = AddVehicle("KDC 301C", 1000, 300, 200);
  // With the middle posting voided, the 500 must split as the clean vehicle's does (levy 100,
  // savings 200, net 200, shortfall -500), so the void has to re-split the later posting of the
  // same day, not only remove the middle one's own figures.
  Post(voided, 200);
  TRemittanceRecord middle = Post(voided, 200, "QMID1");
  Post(voided, 500);
  Post(clean, 200);
  Post(clean, 500);

  TRemittanceRecord after;
  std::string error;
  // The receipt number and the reason are trimmed before use; an empty actor is recorded as
  // "office", and the void time comes from the pinned clock.
  ASSERT_TRUE(db->VoidRemittance(" " + middle.ReceiptNo + " ", "  typed twice ", "", after, error))
      << error;
  EXPECT_TRUE(after.Voided);
  EXPECT_EQ(after.VoidReason, "typed twice");
  EXPECT_EQ(after.VoidedBy, "office");
  EXPECT_EQ(after.VoidedAt, "2025-03-10 12:00:00");
  EXPECT_EQ(after.RefCode, "QMID1");  // still shown on the reprint

  const std::vector<Split> a = LiveSplits(voided), b = LiveSplits(clean);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a[i].levy, b[i].levy, 1e-9) << i;
    EXPECT_NEAR(a[i].savings, b[i].savings, 1e-9) << i;
    EXPECT_NEAR(a[i].net, b[i].net, 1e-9) << i;
    EXPECT_NEAR(a[i].shortfall, b[i].shortfall, 1e-9) << i;
  }
  for (const char* col : {"owner_savings_kes", "owner_payable_kes", "crew_shortfall_kes"})
    EXPECT_NEAR(Column(voided, col), Column(clean, col), 1e-9) << col;
  ExpectBalancesMatchRows(voided);

  // Voiding a void row is refused; the code is free for the right posting.
  EXPECT_FALSE(db->VoidRemittance(middle.ReceiptNo, "again please", "", after, error));
  EXPECT_NE(error.find("already void"), std::string::npos) << error;
  TRemittanceRecord again = Post(clean, 200, "QMID1");
  EXPECT_EQ(again.RefCode, "QMID1");
  std::string doc;
  ASSERT_TRUE(db->FindDocumentByRef("QMID1", doc));
  EXPECT_EQ(doc, again.ReceiptNo);

  // Totals leave the void row out.
  TFleetKpis k;
  db->GetFleetKpis(k);
  // Five live postings: 200 and 500 on the voided vehicle, then 200, 500 and 200 on the clean one.
  EXPECT_EQ(k.RemittanceCount, 5);
  EXPECT_DOUBLE_EQ(k.GrossRemittedKES, 200 + 500 + 200 + 500 + 200);
}

TEST_F(CorrectionsTest, VoidRefusedWhileItsMoneyIsPaidOut) {
  const int32_t id = AddVehicle("KDD 400D", 3000, 200, 100);
  // Target 3000, levy 200, savings 100: the 3000 posting leaves a net of 2700, and payouts of 1000
  // and 1500 leave 200 unpaid.
  TRemittanceRecord rem = Post(id, 3000);
  TOwnerPayoutRecord first, second;
  std::string error;
  ASSERT_TRUE(db->RecordOwnerPayout(id, "Cash", "", 1000, "", first, error)) << error;
  ASSERT_TRUE(db->RecordOwnerPayout(id, "Cash", "", 1500, "", second, error)) << error;

  TRemittanceRecord out;
  EXPECT_FALSE(db->VoidRemittance(rem.ReceiptNo, "wrong vehicle", "", out, error));
  // 2,700 net against 200 left unpaid: 2,500 short, covered by both vouchers.
  EXPECT_EQ(error, "VOID BLOCKED: KES 2,500.00 of the owner's share of " + rem.ReceiptNo +
                       " was already paid out for KDD 400D. Void " + second.VoucherNo + " and " +
                       first.VoucherNo + " first.");
  EXPECT_FALSE(out.Voided);

  TOwnerPayoutRecord undone;
  ASSERT_TRUE(db->VoidPayout(second.VoucherNo, "paid twice", "Mary Clerk", undone, error)) << error;
  EXPECT_TRUE(undone.Voided);
  EXPECT_EQ(undone.VoidedBy, "Mary Clerk");
  // Voiding the 1500 voucher raises the payable back to 1700; the posting's 2700 still exceeds it
  // by 1000, so only the first voucher is named next.
  EXPECT_NEAR(Column(id, "owner_payable_kes"), 1700, 1e-9);
  EXPECT_FALSE(db->VoidPayout(second.VoucherNo, "paid twice", "", undone, error));
  EXPECT_FALSE(db->VoidRemittance(rem.ReceiptNo, "wrong vehicle", "", out, error));
  EXPECT_NE(error.find("Void " + first.VoucherNo + " first."), std::string::npos) << error;
  ASSERT_TRUE(db->VoidPayout(first.VoucherNo, "paid twice", "", undone, error)) << error;
  ASSERT_TRUE(db->VoidRemittance(rem.ReceiptNo, "wrong vehicle", "", out, error)) << error;
  for (const char* col : {"owner_savings_kes", "owner_payable_kes", "crew_shortfall_kes"})
    EXPECT_NEAR(Column(id, col), 0, 1e-9) << col;

  // Refusals that need no books at all.
  const std::pair<std::string, std::string> refused[] = {
      {"  ab ", "Please give the reason for the void (at least 3 characters)."},
      {"", "Please give the reason for the void (at least 3 characters)."},
  };
  for (const auto& [reason, message] : refused) {
    // The reason is trimmed before the three-character minimum is checked, so "  ab " is refused
    // like an empty reason.
    EXPECT_FALSE(db->VoidPayout(first.VoucherNo, reason, "", undone, error));
    EXPECT_EQ(error, message);
  }
  EXPECT_FALSE(db->VoidRemittance("REM-2025-9999", "no such", "", out, error));
  EXPECT_EQ(error, "Remittance receipt not found.");
}

TEST_F(CorrectionsTest, RetiredVehicleLeavesTheCountsAndTakesNoMoney) {
  const int32_t id = AddVehicle("KDE 500E", 3000, 200, 100);
  AddVehicle("KDE 501E");
  Post(id, 3000);
  std::string error;
  // 2700 still payable blocks retirement unless the confirm flag is set; the confirmed call also
  // records its actor in vehicle_events.
  EXPECT_FALSE(db->SetVehicleRetired(id, true, "sold to Nakuru", false, "", error));
  EXPECT_EQ(error,
            "KDE 500E still has KES 2,700.00 payable to the owner. Pay it out first, or confirm "
            "to retire it anyway.");
  ASSERT_TRUE(db->SetVehicleRetired(id, true, "sold to Nakuru", true, "Boss", error)) << error;
  EXPECT_FALSE(db->SetVehicleRetired(id, true, "sold again", true, "", error));
  EXPECT_EQ(error, "KDE 500E is already retired.");

  TRemittanceRecord r;
  EXPECT_FALSE(db->RecordRemittance(id, "", 1, "Stage Cash", "", 100, 0, "", r, error));
  EXPECT_EQ(error, "KDE 500E is retired and takes no remittance. Reactivate it first.");
  TOwnerPayoutRecord p;
  EXPECT_FALSE(db->RecordOwnerPayout(id, "Cash", "", 100, "", p, error));
  EXPECT_EQ(error, "KDE 500E is retired and takes no payout. Reactivate it first.");

  TFleetKpis k;
  db->GetFleetKpis(k);
  // The retired vehicle leaves the vehicle counts, but its posting and its 2700 payable stay in
  // the totals.
  EXPECT_EQ(k.VehicleCount, 1);
  EXPECT_EQ(k.CompliantVehicleCount, 1);
  EXPECT_EQ(k.RemittanceCount, 1);  // its past rows stay in the books
  EXPECT_DOUBLE_EQ(k.NetOwnerPayableOpenKES, 2700);

  ASSERT_TRUE(db->SetVehicleRetired(id, false, "bought back", false, "", error)) << error;
  EXPECT_TRUE(db->RecordRemittance(id, "", 1, "Stage Cash", "", 100, 0, "", r, error)) << error;
  // One event for the retirement and one for the reactivation.
  EXPECT_EQ(Count("vehicle_events"), 2);
  EXPECT_EQ(Count("vehicle_events", "action = 'retired' AND actor = 'Boss'"), 1);
  // Reactivating an active vehicle with an empty reason reports the reason first, so the reason is
  // checked before the vehicle's state.
  EXPECT_FALSE(db->SetVehicleRetired(id, false, "", false, "", error));
  EXPECT_EQ(error, "Please give the reason for the reactivation (at least 3 characters).");
}

TEST_F(CorrectionsTest, FleetCodesAreUniqueIgnoringCaseAndBlanks) {
  AddVehicle("KDF 600F", 3500, 200, 100, "2030-12-31", "2030-12-31", "NB 12");
  int32_t id = 0;
  std::string error;
  // Codes are compared with blanks removed and case ignored, so " nb12 " collides with "NB 12";
  // the message shows the normalised form NB12.
  EXPECT_FALSE(db->SaveVehicle("KDF 601F", " nb12 ", "R", "O", "", "C", "", 3500, 0, 0,
                               "2030-12-31", "2030-12-31", id, error));
  EXPECT_EQ(error, "Fleet code NB12 is already used by KDF 600F. Give this vehicle another code.");
  // The holder may save its own code again.
  EXPECT_TRUE(db->SaveVehicle("KDF600F", "nb 12", "R", "O", "", "C", "", 3500, 0, 0, "2030-12-31",
                              "2030-12-31", id, error))
      << error;
}

TEST_F(CorrectionsTest, PaybillSkipsRetiredAndSharedCodesAndTheQueueDismisses) {
  const int32_t retired = AddVehicle("KDG 700G");
  AddVehicle("KDG 701G", 3500, 200, 100, "2030-12-31", "2030-12-31", "S1");
  AddVehicle("KDG 702G");
  // Two vehicles sharing a code, as saved before codes had to be unique.
  ExecOther("UPDATE vehicles SET fleet_code = 'S1' WHERE plate_no = 'KDG702G';");
  std::string error;
  ASSERT_TRUE(db->SetVehicleRetired(retired, true, "written off", false, "", error)) << error;
  // QR1's plate hint names the retired vehicle, and QS1's "s 1" names the code S1 that two
  // vehicles now share, so neither payment is matched and both join the unmatched queue.
  const std::string csv = dir_ / "paybill.csv";
  std::ofstream(csv) << "QR1,2025-03-10 08:00:00,0711,A,KDG700G,500\n"
                        "QS1,2025-03-10 08:01:00,0712,B,s 1,600\n";
  TMpesaImportCounts counts;
  ASSERT_TRUE(db->ImportMpesaCsv(csv, counts, error)) << error;
  EXPECT_EQ(counts.Matched, 0);
  EXPECT_EQ(counts.Unmatched, 2);

  const int32_t item = static_cast<int32_t>(
      db->OpenQuery("SELECT id FROM mpesa_unmatched WHERE ref_code = 'QR1';").Int("id"));
  // A two-character reason is refused, and dismissing an item twice is refused.
  EXPECT_FALSE(db->SetUnmatchedDismissed(item, true, "x", error));
  ASSERT_TRUE(db->SetUnmatchedDismissed(item, true, "owner refunded", error)) << error;
  EXPECT_FALSE(db->SetUnmatchedDismissed(item, true, "owner refunded", error));
  EXPECT_EQ(error, "This M-Pesa item is already dismissed.");
  TFleetKpis k;
  db->GetFleetKpis(k);
  // A dismissed item leaves the unmatched count, still holds its reference code, and cannot be
  // assigned; undismissing brings it back and clears its reason.
  EXPECT_EQ(k.UnmatchedMpesaCount, 1);
  std::string doc;
  EXPECT_TRUE(db->FindDocumentByRef("QR1", doc));  // still blocked
  TRemittanceRecord r;
  EXPECT_FALSE(db->AssignUnmatchedMpesa(item, retired, r, error));  // not in the queue now
  ASSERT_TRUE(db->SetUnmatchedDismissed(item, false, "", error)) << error;
  db->GetFleetKpis(k);
  EXPECT_EQ(k.UnmatchedMpesaCount, 2);
  EXPECT_EQ(Count("mpesa_unmatched", "dismiss_reason = ''"), 2);
}

TEST_F(CorrectionsTest, MoneyOutsideTheRangeIsRefused) {
  const int32_t id = AddVehicle("KDH 800H", 3500, 0, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Infinity gets the "must be a number" message rather than the range one, so values that are not
  // finite are caught before the limit is checked; 1e308 and anything above 100,000,000.00 hit the
  // range message.
  const std::tuple<double, double, const char*> postings[] = {
      {1e308, 0, "The gross remittance cannot be more than KES 100,000,000.00."},
      {100000000.01, 0, "The gross remittance cannot be more than KES 100,000,000.00."},
      {nan, 0, "The gross remittance must be a number."},
      {inf, 0, "The gross remittance must be a number."},
      {500, nan, "The fuel / garage deduction must be a number."},
  };
  TRemittanceRecord r;
  std::string error;
  for (const auto& [gross, fuel, message] : postings) {
    EXPECT_FALSE(db->RecordRemittance(id, "", 1, "Stage Cash", "", gross, fuel, "", r, error));
    EXPECT_EQ(error, message) << gross;
  }
  EXPECT_EQ(Count("daily_remittances"), 0);
  // The limit itself is accepted, so the bound is inclusive.
  ASSERT_TRUE(db->RecordRemittance(id, "", 1, "Stage Cash", "", 100000000, 0, "", r, error))
      << error;
  TOwnerPayoutRecord p;
  EXPECT_FALSE(db->RecordOwnerPayout(id, "Cash", "", 1e308, "", p, error));
  EXPECT_EQ(error, "The payout amount cannot be more than KES 100,000,000.00.");
  EXPECT_FALSE(db->RecordOwnerPayout(id, "Cash", "", nan, "", p, error));
  EXPECT_EQ(error, "The payout amount must be a number.");
  int32_t vid = 0;
  EXPECT_FALSE(db->SaveVehicle("KDH 801H", "", "R", "O", "", "C", "", inf, 0, 0, "2030-12-31",
                               "2030-12-31", vid, error));
  EXPECT_EQ(error, "The daily target must be a number.");
  // None of the refused inputs changed the payable balance, so it is still finite.
  EXPECT_TRUE(std::isfinite(Column(id, "owner_payable_kes")));
}
