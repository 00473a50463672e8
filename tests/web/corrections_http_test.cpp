// Corrections through the running engine: the void, retire and dismiss
// routes, what the dashboard shows of them, and who the staff log names.
#include "tests/web/fleet_fixture.h"
#include "web/fields.h"

namespace fleettest {
namespace {

// Serialises a JSON value to compact text, the form the engine's POST routes read as a request
// body; both tests in this file build their bodies through it.
std::string Body(const Json& j) { return j.dump(); }

// Walks one engine through posting, voiding, range refusals, retiring and reactivating. It then
// checks that the dashboard state reflects each step: the voided receipt stays listed but flagged,
// and it drops out of the counts and the gross.
TEST(CorrectionsHttp, VoidRetireAndDismissShowInTheDashboard) {
  // Both ids are filled inside the seeding callback, so they hold real values only after
  // SeededEngine's constructor has run it.
  int32_t bus = 0, spare = 0;
  SeededEngine engine([&](TFleetDB& db) {
    bus = AddVehicle(db, "KDP 882M");
    spare = AddVehicle(db, "KDP 883M");
  });
  ASSERT_TRUE(engine.started());
  // Wraps POST with Body() so each call can take a JSON object literal; every path given here
  // answers with a status and a body.
  auto post = [&](const char* path, const Json& body) { return engine->Post(path, Body(body)); };

  HttpResult first = post("/api/remittance", {{"vehicleId", bus},
                                              {"grossKES", 2000},
                                              {"paymentMode", "M-Pesa Paybill"},
                                              {"refCode", "QAA1"}});
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(post("/api/remittance",
                 {{"vehicleId", bus}, {"grossKES", 1500}, {"paymentMode", "Stage Cash"}})
                .status, 200);
  // The first receipt, the M-Pesa one with code QAA1, is the one voided below. The second, Stage
  // Cash 1500 on the same bus, stays live.
  const std::string receipt = JsonOf(first)["receiptNo"];

  HttpResult voided =
      post("/api/remittance/void", {{"receiptNo", receipt}, {"reason", "wrong vehicle"}});
  ASSERT_EQ(voided.status, 200) << voided.body;
  EXPECT_EQ(JsonOf(voided)["receiptNo"], receipt);
  // Voiding the same receipt a second time must fail with 400 and "already void", so one void
  // cannot be applied twice.
  HttpResult twice =
      post("/api/remittance/void", {{"receiptNo", receipt}, {"reason", "wrong vehicle"}});
  EXPECT_EQ(twice.status, 400);
  EXPECT_NE(twice.body.find("already void"), std::string::npos) << twice.body;
  // The code is free for the right vehicle.
  EXPECT_EQ(post("/api/remittance", {{"vehicleId", spare},
                                     {"grossKES", 2000},
                                     {"paymentMode", "M-Pesa Paybill"},
                                     {"refCode", "QAA1"}})
                .status,
            200);

  // Money that JSON carries but no ledger can hold.
  HttpResult huge = engine->Post("/api/remittance",
                                 R"({"vehicleId":)" + std::to_string(bus) + R"(,"grossKES":1e400})");
  // 1e400 is beyond what a double holds, so the request fails as an out-of-range number before any
  // amount rule runs. The body is written as raw text because a Json value could not carry that
  // number.
  EXPECT_EQ(huge.body, ErrorEnvelope(fleet::kNumberOutOfRange));
  EXPECT_EQ(huge.status, 400);
  // One cent over the ceiling is refused with the capped-amount message, even though no
  // paymentMode was sent.
  EXPECT_EQ(post("/api/remittance", {{"vehicleId", bus}, {"grossKES", 100000000.01}}).body,
            ErrorEnvelope("The gross remittance cannot be more than KES 100,000,000.00."));

  // Without "confirm" the retire is refused, and the message speaks of money still payable to the
  // owner; nothing is changed.
  HttpResult keep = post("/api/vehicle/retire", {{"vehicleId", bus}, {"reason", "sold"}});
  EXPECT_EQ(keep.status, 400);
  EXPECT_NE(keep.body.find("payable to the owner"), std::string::npos) << keep.body;
  // With confirm:true the same request succeeds, and the whole reply is compared, so these three
  // keys must come in this order.
  HttpResult retired = post("/api/vehicle/retire",
                            {{"vehicleId", bus}, {"reason", "sold"}, {"confirm", true}});
  EXPECT_EQ(retired.body, R"({"ok":true,"vehicleId":)" + std::to_string(bus) + R"(,"retired":true})");

  Json state = JsonOf(engine->Get("/api/state"));
  // vehicleCount is 1 because the retired bus is no longer counted. The two live remittances are
  // the bus's 1500 cash and the spare's re-posted 2000 under QAA1. The voided 2000 is left out, so
  // 1500 + 2000 = 3500.
  EXPECT_EQ(state["kpis"]["vehicleCount"], 1);
  EXPECT_EQ(state["kpis"]["remittanceCount"], 2);
  EXPECT_EQ(state["kpis"]["grossRemittedKES"], 3500.0);
  // Maps each listed row's receipt number to its voided flag. Three rows with distinct numbers
  // give three entries, one of which is the voided receipt.
  std::map<std::string, bool> voidedRows;
  for (const Json& r : state["recentRemittances"]) voidedRows[r["receiptNo"]] = r["voided"];
  EXPECT_EQ(voidedRows.size(), 3u);
  EXPECT_TRUE(voidedRows[receipt]);
  // Each vehicle's retired flag must equal whether it is the bus, so the spare must read false.
  for (const Json& v : state["vehicles"]) EXPECT_EQ(v["retired"], v["id"] == bus) << v.dump();
  // Nothing has been dismissed, so the member must be an empty array rather than null or absent.
  EXPECT_EQ(state["dismissedUnmatched"], Json::array());

  // The refusal names the state a vehicle is in.
  EXPECT_EQ(post("/api/remittance",
                 {{"vehicleId", bus}, {"grossKES", 100}, {"paymentMode", "Stage Cash"}})
                .body,
            ErrorEnvelope("KDP 882M is retired and takes no remittance. Reactivate it first."));
  // Reactivating with a reason answers 200, undoing the retire refused above.
  EXPECT_EQ(post("/api/vehicle/reactivate", {{"vehicleId", bus}, {"reason", "bought back"}}).status,
            200);
}

// Turns staff access on, then checks three things. A cashier's void is refused, the owner's void
// is logged under the owner's display name with receipt, plate and reason, and the record on disk
// carries that name too.
TEST(CorrectionsHttp, UnderStaffAccessTheLogNamesWhoVoided) {
  int32_t bus = 0;
  std::string receipt;
  SeededEngine engine([&](TFleetDB& db) {
    bus = AddVehicle(db, "KDP 882M");
    TRemittanceRecord r;
    std::string error;
    // Seeds one 1000 Stage Cash remittance straight into the database, so a receipt exists before
    // any route runs.
    ASSERT_TRUE(db.RecordRemittance(bus, "", 1, "Stage Cash", "", 1000, 0, "", r, error)) << error;
    receipt = r.ReceiptNo;
  });
  ASSERT_TRUE(engine.started());
  const Json users = Json::parse(R"([
    {"id":"usr-admin","name":"Owner","username":"admin","roleId":"admin","pin":"2468"},
    {"id":"usr-cash","name":"Cashier","username":"cash","roleId":"cashier","pin":"1111"}])");
  // The users are saved while access is still off, and access is switched on by a separate call
  // afterwards.
  ASSERT_EQ(engine->Post("/api/velkan/rbac/save", Body({{"users", users}})).status, 200);
  ASSERT_EQ(engine->Post("/api/velkan/rbac/save", R"({"enabled":true})").status, 200);
  // Logs in with username and PIN and returns the session token. get<std::string> throws if the
  // reply has no token string, which fails the test.
  auto token = [&](const char* user, const char* pin) {
    return JsonOf(engine->Post("/api/velkan/rbac/login",
                               Body({{"username", user}, {"pin", pin}})))["token"]
        .get<std::string>();
  };
  const std::string cashier = token("cash", "1111"), owner = token("admin", "2468");
  const Json body = {{"receiptNo", receipt}, {"reason", "typed twice"}};

  // A cashier may post but not void.
  HttpResult refused = engine->Post("/api/remittance/void?_vlk_tok=" + cashier, Body(body));
  EXPECT_EQ(refused.status, 403) << refused.body;
  HttpResult done = engine->Post("/api/remittance/void?_vlk_tok=" + owner, Body(body));
  ASSERT_EQ(done.status, 200) << done.body;

  Json config = JsonOf(engine->Get("/api/velkan/rbac/config?_vlk_tok=" + owner));
  ASSERT_TRUE(config["auditLog"].is_array()) << config.dump();
  // Entry 0 is read as the most recent, so the void must be the newest event in the log.
  const Json& latest = config["auditLog"][0];
  EXPECT_EQ(latest["actor"], "Owner");
  EXPECT_EQ(latest["event"], "Voided remittance " + receipt + " (KDP 882M): typed twice");
  Json view = JsonOf(engine->Get("/api/remittance-view?no=" + receipt + "&_vlk_tok=" + owner));
  EXPECT_EQ(view["receiptNo"], receipt);

  // Opens the engine's database file on its own connection, so the void is checked as stored and
  // not only as reported.
  TFleetDB db(engine->data_dir() + "/" + TFleetDB::kDatabaseFileName);
  TRemittanceRecord r;
  ASSERT_TRUE(db.LoadRemittance(receipt, r));
  EXPECT_TRUE(r.Voided);
  EXPECT_EQ(r.VoidedBy, "Owner");
}

}  // namespace
}  // namespace fleettest
