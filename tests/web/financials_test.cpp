// Money figures reach only callers whose role may view financials: the
// dashboard document without them, and the report and past-document routes
// refused. Routes are called directly with hand-made grants.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "suite/access/rbac.h"
#include "tests/web/fleet_fixture.h"

using namespace fleettest;

namespace {

// Seeds one vehicle with a 12345.67 remittance, a 4321.5 owner payout, a parcel and one attention
// row. It also builds a signed-in grant that lacks only the financial right, so each test can
// compare full and hidden answers.
class Financials : public ::testing::Test {
 protected:
  void SetUp() override {
    TFleetDB& db = routes_.db();
    const int32_t vehicle = AddVehicle(db, "KDP882M");
    std::string error;
    ASSERT_TRUE(db.RecordRemittance(vehicle, Today(), 1, "Stage Cash", "", 12345.67, 500, "",
                                    remittance_, error))
        << error;
    ASSERT_TRUE(
        db.RecordOwnerPayout(vehicle, "M-Pesa B2C", "QX12AB34CD", 4321.5, "", payout_, error))
        << error;
    TParcelRecord parcel;
    ASSERT_TRUE(db.BookParcel(Today(), "Ann", "0711000000", "Ben", "0722000000", "Town", "Rongai",
                              "KDP882M", "Box", 350, "Stage Cash", "Dispatched", parcel, error))
        << error;
    // A paybill reversal of the remittance that the payout blocks, as the
    // import lists it.
    sqlite3* other = nullptr;
    // A second connection to the same file inserts the attention row with raw SQL. The return code
    // is kept so the connection is closed before the assertion can end SetUp.
    ASSERT_EQ(sqlite3_open(db.DatabasePath().c_str(), &other), SQLITE_OK);
    const std::string attention =
        "INSERT INTO mpesa_attention (reversal_code, ref_code, receipt_no, vehicle_id, "
        "amount_kes, vouchers, message, created_at) VALUES ('QREV000001', 'QPAY000001', '" +
        remittance_.ReceiptNo + "', " + std::to_string(vehicle) + ", 12345.67, '" +
        payout_.VoucherNo + "', 'VOID BLOCKED: KES 4,321.50 of the owner''s share', '');";
    const int rc = sqlite3_exec(other, attention.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_EQ(rc, SQLITE_OK);
    // no_money_ is an ordinary signed-in grant with CanViewFinancials cleared and nothing else
    // changed.
    no_money_ = SignedInGrant();
    no_money_.CanViewFinancials = false;
  }

  // Calls the State route directly with the given grant and returns the parsed document.
  Json State(const TAccessGrant* grant) { return routes_.CallJson(fleet::State, {.grant = grant}); }

  DirectRoutes routes_;
  TRemittanceRecord remittance_;
  TOwnerPayoutRecord payout_;
  TAccessGrant no_money_;
};

TEST_F(Financials, StateWithoutTheRightHasEveryMoneyFigureNullAndNothingElseChanged) {
  // A null grant and a full grant must give the same document, which serves as the unredacted
  // reference.
  const Json full = State(nullptr);
  const TAccessGrant all = SignedInGrant();
  EXPECT_EQ(State(&all), full);
  ASSERT_EQ(full["kpis"]["grossRemittedKES"], 12345.67);  // the seed is what the test hides

  // The money members, by where they sit; everything else stays as it is
  // (vehicle targets and fees are settings the remittance form needs).
  Json expected = full;
  for (const char* name :
       {"grossRemittedKES", "totalSaccoLevyKES", "totalOwnerSavingsKES", "totalFuelGarageKES",
        "netOwnerPayableOpenKES", "totalOwnerPaidOutKES", "totalTargetShortfallKES",
        "mpesaRemittedKES", "cashRemittedKES", "parcelRevenueKES", "totalServiceCostKES"})
    expected["kpis"][name] = nullptr;
  // parcelRevenueKES appears at the top level as well as inside kpis, and both must be nulled.
  expected["parcelRevenueKES"] = nullptr;
  for (Json& v : expected["vehicles"])
    for (const char* name : {"ownerSavingsKES", "ownerPayableKES", "crewShortfallKES"})
      v[name] = nullptr;
  for (Json& r : expected["recentRemittances"])
    for (const char* name : {"grossKES", "saccoFeeKES", "netOwnerKES", "shortfallKES"})
      r[name] = nullptr;
  for (Json& p : expected["ownerPayouts"])
    for (const char* name : {"amountKES", "payableAfterKES"}) p[name] = nullptr;
  // The seeded attention row must be present; otherwise the loop below would null nothing and the
  // check would prove nothing.
  ASSERT_EQ(full["needsAttention"].size(), 1u);
  for (Json& a : expected["needsAttention"])
    for (const char* name : {"amountKES", "message"}) a[name] = nullptr;

  const THttpReply reply = routes_.Call(fleet::State, {.grant = &no_money_});
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(Json::parse(reply.Body), expected);
  // Searches the raw text as well, so none of the seeded figures can survive anywhere: 12345.67
  // for the gross, 4321.5 for the payout, 4,321.50 inside the message.
  for (const char* figure : {"12345.67", "4321.5", "4,321.50"})
    EXPECT_EQ(reply.Body.find(figure), std::string::npos) << figure;
}

// A day's document hides the same figures, and the day's amounts by
// vehicle too; who has paid stays visible.
TEST_F(Financials, DayStateHidesTheAmountsByVehicle) {
  // A date query adds byVehicle rows to the document.
  const std::string query = "date=" + Today();
  const Json full = routes_.CallJson(fleet::State, {.query = query});
  ASSERT_EQ(full["byVehicle"].size(), 1u);
  ASSERT_EQ(full["byVehicle"][0]["grossKES"], 12345.67);
  const THttpReply reply = routes_.Call(fleet::State, {.query = query, .grant = &no_money_});
  ASSERT_EQ(reply.Status, 200);
  const Json hidden = Json::parse(reply.Body);
  EXPECT_EQ(hidden["kpis"]["grossRemittedKES"], nullptr);
  Json row = full["byVehicle"][0];
  // Only these three members are nulled, so the paid status and the vehicle's other members stay
  // visible.
  for (const char* name : {"grossKES", "targetKES", "shortfallKES"}) row[name] = nullptr;
  EXPECT_EQ(hidden["byVehicle"][0], row);
  EXPECT_EQ(hidden["byVehicle"][0]["status"], "paid");
  EXPECT_EQ(reply.Body.find("12345.67"), std::string::npos);
}

// Six money routes, each called directly with no_money_, must answer 403 with the restricted body.
// The same calls with a full grant, or with no grant at all, must answer 200.
TEST_F(Financials, MoneyDocumentsAreRefusedWithoutTheRight) {
  using Route = void (*)(TFleetCall&);
  struct Case {
    const char* name;
    Route route;
    DirectRoutes::Request request;
  } cases[] = {
      {"report-preview", fleet::ReportPreview, {.query = "kind=owners"}},
      {"report-preview compliance", fleet::ReportPreview, {.query = "kind=compliance"}},
      {"export-reports", fleet::ExportReports, {.method = "POST", .body = "{}"}},
      {"remittance-view", fleet::RemittanceView, {.query = "no=" + remittance_.ReceiptNo}},
      {"payout-view", fleet::PayoutView, {.query = "no=" + payout_.VoucherNo}},
      {"charts", fleet::Charts, {.query = "date=" + Today()}},
  };
  for (Case& c : cases) {
    // The case array is reused below, so the grant is written into each request before every call.
    c.request.grant = &no_money_;
    THttpReply refused = routes_.Call(c.route, c.request);
    EXPECT_EQ(refused.Status, 403) << c.name;
    EXPECT_EQ(refused.Body, kRbacRestricted) << c.name;
  }
  // No exports folder shows the refused export stopped before writing anything.
  EXPECT_FALSE(std::filesystem::exists(routes_.base_dir() + "exports")) << "export ran";

  // The same calls go through with the right, and without a grant at all.
  const TAccessGrant all = SignedInGrant();
  // The null pointer is cast so the braced list holds a single pointer type.
  for (const TAccessGrant* grant : {&all, static_cast<const TAccessGrant*>(nullptr)})
    for (Case& c : cases) {
      c.request.grant = grant;
      EXPECT_EQ(routes_.Call(c.route, c.request).Status, 200) << c.name;
    }
}

}  // namespace
