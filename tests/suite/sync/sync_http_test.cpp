// Team sync through the real engine: actions replayed over loopback meet
// the fleet routes and the staff gate exactly as interface requests do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "suite/core/json.h"
#include "tests/fakes/fake_service.h"
#include "tests/support/engine_harness.h"

namespace {

using testsupport::EngineProcess;
using testsupport::HttpResult;

// The engine posts to this route on the vendor fake, and the routes and request filters below
// match on it exactly.
constexpr char kPushPath[] = "/api/suite/tarovelo-fleet/cloud-sync/push";

// The false argument asks for no exception on text that is not JSON, so a bad reply body fails the
// checks that read it instead of ending the test with an exception.
TJson Json(const HttpResult& r) { return TJson::parse(r.body, nullptr, false); }

// Only the plate varies, and the tests find vehicles again by plate because the engine hands out
// the ids.
TJson VehicleBody(const std::string& plate) {
  return {{"plateNo", plate},
          {"ownerName", "Mary"},
          {"crewName", "Tom"},
          {"dailyTargetKES", 3000},
          {"insuranceExpiry", "2099-12-31"},
          {"inspectionExpiry", "2099-12-31"}};
}

// Plates come out in the order the state lists its vehicles; a vehicle without a plateNo gives an
// empty string.
std::vector<std::string> Plates(const TJson& state) {
  std::vector<std::string> plates;
  for (auto& v : state["vehicles"]) plates.push_back(v.value("plateNo", ""));
  return plates;
}

// One engine whose vendor service is a fake on loopback.
class SyncEngine : public ::testing::Test {
 protected:
  // One engine process serves every SyncEngine test, so records pile up across tests; the tests
  // read before-and-after differences or look vehicles up by plate instead of trusting absolute
  // counts.
  static void SetUpTestSuite() {
    vendor_ = new fakes::FakeService();
    // The background pass's update check needs an answer here; without this route the fake has
    // nothing to reply with when the engine asks.
    vendor_->Route("GET", "/api/suite/tarovelo-fleet/update-manifest",
                   {.body = R"({"latest_version":"1.2.0"})"});
    config_ = new testsupport::TempDir("sync-config");
    EngineProcess::Options options;
    // The vendor base points the engine at the fake, and the config home keeps the engine's stored
    // settings inside the temporary folder.
    options.env = {{"VELKAN_API_BASE", vendor_->BaseUrl()}, {"XDG_CONFIG_HOME", config_->path()}};
    engine_ = new EngineProcess(options);
    // If the engine cannot start, its console output goes into the failure message.
    ASSERT_TRUE(engine_->Start()) << engine_->console();
  }
  // The engine is deleted first, so it has stopped before the fake it calls and the folder it
  // writes are removed.
  static void TearDownTestSuite() {
    delete engine_;
    delete config_;
    delete vendor_;
  }
  // These are raw static pointers because the suite hooks are static; SetUpTestSuite creates all
  // three and TearDownTestSuite deletes them.
  static fakes::FakeService* vendor_;
  static testsupport::TempDir* config_;
  static EngineProcess* engine_;
};
fakes::FakeService* SyncEngine::vendor_ = nullptr;
testsupport::TempDir* SyncEngine::config_ = nullptr;
EngineProcess* SyncEngine::engine_ = nullptr;

// The engine's startup pass shows up as a manifest request. The loop polls every 50 ms for up to
// 20 s.
TEST_F(SyncEngine, ServiceStartsOneBackgroundPass) {
  // The pass's update check is its one request when nothing else is due.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < until) {
    for (auto& r : vendor_->Requests())
      seen |= r.path == "/api/suite/tarovelo-fleet/update-manifest";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen);
}

TEST_F(SyncEngine, ReplayOfManyRemittancesStoresEachOnce) {
  HttpResult added = engine_->Post("/api/vehicle", VehicleBody("KDA 200R").dump());
  ASSERT_EQ(added.status, 200) << added.body;
  // Stays 0 if no vehicle carries the plate, which the ASSERT_NE below reports together with the
  // vehicle list.
  int vehicle = 0;
  const TJson state = Json(engine_->Get("/api/state"));
  for (auto& v : state["vehicles"])
    if (v["plateNo"] == "KDA 200R") vehicle = v["id"];
  ASSERT_NE(vehicle, 0) << state["vehicles"].dump();
  // Taken before the import because other tests on the shared engine may already have stored
  // remittances.
  const TJson before = Json(engine_->Get("/api/state"))["kpis"];

  // Distinct amounts, so a lost or doubled post shows in the total.
  TJson actions = TJson::array();
  double total = 0;
  // The amounts run 1000, 1001, …, 1199, so total = 200·1000 + (0+…+199) = 200000 + 19900 =
  // 219900. One post lost or doubled would change both the count and this sum.
  for (int i = 0; i < 200; ++i) {
    actions.push_back(
        {{"path", "/api/remittance"},
         {"body",
          {{"vehicleId", vehicle}, {"grossKES", 1000 + i}, {"paymentMode", "Stage Cash"}}}});
    total += 1000 + i;
  }
  // All 200 actions go in one import request, as {"actions":[…]}.
  HttpResult r = engine_->Post("/api/velkan/sync/import", TJson{{"actions", actions}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  TJson answer = Json(r);
  EXPECT_EQ(answer["appliedCount"], 200);

  // The state is read again after the import so the KPI differences can be checked against what
  // was sent.
  const TJson kpis = Json(engine_->Get("/api/state"))["kpis"];
  EXPECT_EQ(kpis["remittanceCount"].get<int>() - before["remittanceCount"].get<int>(), 200);
  EXPECT_DOUBLE_EQ(
      kpis["grossRemittedKES"].get<double>() - before["grossRemittedKES"].get<double>(), total);
  // The state in the answer was read after the last action.
  EXPECT_EQ(answer["state"]["kpis"], kpis);
}

// The cloud-now route pushes, replays the queue it gets back, and pushes again. The fake returns
// the same queue to both pushes, and the engine ignores the second answer.
TEST_F(SyncEngine, CloudNowMergesQueuedActionsAndStoresTheRoom) {
  // Every push gets the queue; the answer to the second one is not used.
  vendor_->Route("POST", kPushPath,
                 {.body = TJson{{"ok", true},
                                {"queued_actions",
                                 {{{"path", "/api/vehicle"}, {"body", VehicleBody("KCC 301Q")}}}}}
                              .dump()});
  HttpResult r = engine_->Post("/api/velkan/sync/cloud-now",
                               R"({"syncRoomCode":" fleet-22 ","syncPasskey":"team-pass-9"})");
  ASSERT_EQ(r.status, 200) << r.body;
  TJson answer = Json(r);
  EXPECT_EQ(answer["roomCode"], "FLEET-22");
  EXPECT_EQ(answer["appliedMobileActions"], 1);

  std::vector<fakes::TFakeRequest> pushes;
  for (auto& req : vendor_->Requests())
    if (req.path == kPushPath) pushes.push_back(req);
  // Exactly two pushes: one that receives the queue and one carrying the state after the merge.
  ASSERT_EQ(pushes.size(), 2u);
  auto has = [](const std::vector<std::string>& plates, const char* plate) {
    return std::find(plates.begin(), plates.end(), plate) != plates.end();
  };
  // The first push carries the state from before the replay, so the queued plate is not in it yet.
  EXPECT_FALSE(has(Plates(TJson::parse(pushes[0].body)["state"]), "KCC 301Q"));
  // The second push carries the state after the replay, which includes the merged vehicle.
  EXPECT_TRUE(has(Plates(TJson::parse(pushes[1].body)["state"]), "KCC 301Q"));

  // The interface sees the room and that a key is set, never the key.
  HttpResult info = engine_->Get("/api/velkan/info");
  // The info document shows the stored room code.
  EXPECT_NE(info.body.find(R"("syncRoomCode":"FLEET-22")"), std::string::npos);
  // The info document never contains the passkey in plain text.
  EXPECT_EQ(info.body.find("team-pass-9"), std::string::npos);
  HttpResult exported = engine_->Get("/api/velkan/sync/export");
  ASSERT_EQ(exported.status, 200);
  // The export serves the same merged state and likewise leaves out the passkey.
  EXPECT_TRUE(has(Plates(Json(exported)["state"]), "KCC 301Q"));
  EXPECT_EQ(exported.body.find("team-pass-9"), std::string::npos);
}

// An engine with staff access on and one owner account; Token() is the
// owner's session.
class StaffSyncEngine : public ::testing::Test {
 protected:
  // Unlike SyncEngine, each test gets a fresh engine, because turning staff access on changes how
  // the whole engine answers.
  void SetUp() override {
    vendor_.Route("GET", "/api/suite/tarovelo-fleet/update-manifest",
                  {.body = R"({"latest_version":"1.2.0"})"});
    EngineProcess::Options options;
    options.env = {{"VELKAN_API_BASE", vendor_.BaseUrl()}, {"XDG_CONFIG_HOME", config_.path()}};
    engine_ = std::make_unique<EngineProcess>(options);
    ASSERT_TRUE(engine_->Start()) << engine_->console();
    // The vehicle is registered while staff access is still off. Afterwards, writes without a
    // session are refused, as the unsigned import in a later test shows.
    ASSERT_EQ(engine_->Post("/api/vehicle", VehicleBody("KDA 100A").dump()).status, 200);
    // Turns staff access on with a single admin account that signs in by username and PIN.
    TJson save = {{"enabled", true},
                  {"users", TJson::parse(R"([{"id":"usr-admin","name":"Owner","username":"admin",
                                               "roleId":"admin","pin":"2468"}])")}};
    ASSERT_EQ(engine_->Post("/api/velkan/rbac/save", save.dump()).status, 200);
    HttpResult login =
        engine_->Post("/api/velkan/rbac/login", R"({"username":"admin","pin":"2468"})");
    ASSERT_EQ(login.status, 200) << login.body;
    // The session token that Signed() attaches to every request made as the owner.
    token_ = Json(login)["token"];
  }
  // Joins the token with "?", so the path must not already carry a query string.
  std::string Signed(const std::string& path) const { return path + "?_vlk_tok=" + token_; }
  TJson Kpis() const { return Json(engine_->Get(Signed("/api/state")))["kpis"]; }
  // Returns 0 when no vehicle carries the plate.
  int VehicleId(const std::string& plate) const {
    const TJson state = Json(engine_->Get(Signed("/api/state")));
    for (auto& v : state["vehicles"])
      if (v["plateNo"] == plate) return v["id"];
    return 0;
  }

  fakes::FakeService vendor_;
  // Built fresh for each test, so each test's engine starts from an empty config folder.
  testsupport::TempDir config_{"sync-config"};
  std::unique_ptr<EngineProcess> engine_;
  std::string token_;
};

TEST_F(StaffSyncEngine, TheCloudQueueRunsAsTheEngineAndKeepsWhatWasRefused) {
  const int vehicle = VehicleId("KDA 100A");
  ASSERT_NE(vehicle, 0);
  const TJson before = Kpis();
  // The second remittance names a vehicle the office has not registered yet.
  const TJson queued = {
      {{"path", "/api/remittance"},
       {"body", {{"vehicleId", vehicle}, {"grossKES", 2500}, {"paymentMode", "Stage Cash"}}}},
      {{"path", "/api/remittance"},
       {"body", {{"vehicleId", vehicle + 1}, {"grossKES", 700}, {"paymentMode", "Stage Cash"}}}}};
  vendor_.Route("POST", kPushPath,
                {.body = TJson{{"ok", true}, {"queued_actions", queued}}.dump()});

  HttpResult r = engine_->Post(Signed("/api/velkan/sync/cloud-now"),
                               R"({"syncRoomCode":"ROOM-7","syncPasskey":"team-pass-7"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Of the two queued actions, the first merges and the second is refused.
  EXPECT_EQ(Json(r)["appliedMobileActions"], 1);
  EXPECT_EQ(Json(r)["rejectedMobileActions"], 1);
  // Only the 2500 remittance was stored; the refused 700 changed neither the count nor the total.
  EXPECT_EQ(Kpis()["remittanceCount"].get<int>() - before["remittanceCount"].get<int>(), 1);
  EXPECT_DOUBLE_EQ(
      Kpis()["grossRemittedKES"].get<double>() - before["grossRemittedKES"].get<double>(), 2500);

  // The refusal is kept with the engine's answer, for signed-in staff only.
  EXPECT_EQ(engine_->Get("/api/velkan/sync/rejects").status, 401);
  // With the owner's session, the list holds exactly one entry: the refused remittance.
  TJson rejects = Json(engine_->Get(Signed("/api/velkan/sync/rejects")))["rejects"];
  ASSERT_EQ(rejects.size(), 1u) << rejects.dump();
  // The refused action is kept exactly as it was queued, so a retry sends the same request again.
  EXPECT_EQ(rejects[0]["action"], queued[1]);
  EXPECT_EQ(rejects[0]["source"], "cloud");
  EXPECT_GE(rejects[0]["status"].get<int>(), 400) << rejects[0].dump();
  EXPECT_FALSE(rejects[0]["error"].get<std::string>().empty());
  // A retry names the entry by the id the rejects list gave it.
  const TJson retry = {{"id", rejects[0]["id"]}};

  // Still no such vehicle: refused again. Registered, the retry merges it.
  EXPECT_EQ(engine_->Post(Signed("/api/velkan/sync/rejects/retry"), retry.dump()).status, 422);
  HttpResult added = engine_->Post(Signed("/api/vehicle"), VehicleBody("KDB 200B").dump());
  ASSERT_EQ(added.status, 200) << added.body;
  // Confirms the sequential-id assumption the queued action depends on.
  ASSERT_EQ(VehicleId("KDB 200B"), vehicle + 1);
  r = engine_->Post(Signed("/api/velkan/sync/rejects/retry"), retry.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  // The retried remittance is now counted, making two in all since this test began.
  EXPECT_EQ(Kpis()["remittanceCount"].get<int>() - before["remittanceCount"].get<int>(), 2);
  // A merged retry leaves the rejects list.
  EXPECT_TRUE(Json(engine_->Get(Signed("/api/velkan/sync/rejects")))["rejects"].empty());
}

// The engine writes the team's records, not the office's settings: a queued
// settings change waits until signed-in staff with settings rights retry it.
TEST_F(StaffSyncEngine, SettingsFromTheQueueWaitForAnAdministratorsRetry) {
  // Even a settings change queued by the team is refused, so that the team's queue cannot change
  // the office's settings.
  const TJson queued = {{{"path", "/api/settings"}, {"body", {{"fleetName", "Phone Fleet"}}}}};
  vendor_.Route("POST", kPushPath,
                {.body = TJson{{"ok", true}, {"queued_actions", queued}}.dump()});
  HttpResult r = engine_->Post(Signed("/api/velkan/sync/cloud-now"),
                               R"({"syncRoomCode":"ROOM-7","syncPasskey":"team-pass-7"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r)["appliedMobileActions"], 0);
  TJson rejects = Json(engine_->Get(Signed("/api/velkan/sync/rejects")))["rejects"];
  ASSERT_EQ(rejects.size(), 1u);
  // A 403 carrying the staff gate's message marks this as a rights refusal rather than a bad
  // request.
  EXPECT_EQ(rejects[0]["status"], 403);
  EXPECT_EQ(rejects[0]["error"], "This action is restricted by your administrator.");
  auto fleet_name = [&] {
    return Json(engine_->Get(Signed("/api/state")))["settings"]["fleetName"];
  };
  // The refused change left the fleet name as it was.
  EXPECT_NE(fleet_name(), "Phone Fleet");

  // Retried by the signed-in admin, the same action is applied with that session's rights.
  r = engine_->Post(Signed("/api/velkan/sync/rejects/retry"),
                    TJson{{"id", rejects[0]["id"]}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(fleet_name(), "Phone Fleet");
}

TEST_F(StaffSyncEngine, AnImportRunsUnderTheImportersSession) {
  TJson actions = {{{"path", "/api/vehicle"}, {"body", VehicleBody("KAA 111A")}},
                   {{"path", "/api/vehicle"}, {"body", VehicleBody("KBB 222B")}}};
  const std::string body = TJson{{"actions", actions}}.dump();
  // The import itself is a write and needs a session.
  EXPECT_EQ(engine_->Post("/api/velkan/sync/import", body).status, 401);
  // Signed, both vehicle actions are replayed with the importer's session and both merge.
  HttpResult r = engine_->Post(Signed("/api/velkan/sync/import"), body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r)["appliedCount"], 2);
  EXPECT_EQ(Json(r)["rejectedCount"], 0);
  EXPECT_NE(VehicleId("KAA 111A"), 0);
  EXPECT_NE(VehicleId("KBB 222B"), 0);
}

// With staff access on the state is served only to a session; the
// background push, which no one signed in for, still sends the real state
// (not a refusal) to the sync service.
TEST(SyncStaffAccess, TheBackgroundPushReadsTheStateWithNoOneSignedIn) {
  // A standalone test, because it needs cloud sync enabled before staff access is switched on,
  // which the fixtures above do not do.
  fakes::FakeService vendor;
  vendor.Route("GET", "/api/suite/tarovelo-fleet/update-manifest",
               {.body = R"({"latest_version":"1.2.0"})"});
  // The fake accepts every push, so the only thing under test is what the push carried.
  vendor.Route("POST", kPushPath, {.body = R"({"ok":true})"});
  testsupport::TempDir config("sync-config");
  EngineProcess::Options options;
  options.env = {{"VELKAN_API_BASE", vendor.BaseUrl()}, {"XDG_CONFIG_HOME", config.path()}};
  EngineProcess engine(options);
  ASSERT_TRUE(engine.Start()) << engine.console();
  ASSERT_EQ(engine.Post("/api/vehicle", VehicleBody("KDD 404D").dump()).status, 200);
  // Cloud sync and credentials are stored while writes still need no session.
  ASSERT_EQ(
      engine
          .Post("/api/velkan/integrations",
                R"({"cloudSyncEnabled":true,"syncRoomCode":"ROOM-1","syncPasskey":"pass-1234"})")
          .status,
      200);
  TJson save = {{"enabled", true},
                {"users", TJson::parse(R"([{"id":"usr-admin","name":"Owner","username":"admin",
                                             "roleId":"admin","pin":"2468"}])")}};
  ASSERT_EQ(engine.Post("/api/velkan/rbac/save", save.dump()).status, 200);
  // Confirms the state is now closed to anyone without a session.
  ASSERT_EQ(engine.Get("/api/state").status, 401);
  HttpResult login = engine.Post("/api/velkan/rbac/login", R"({"username":"admin","pin":"2468"})");
  const std::string token = Json(login)["token"];
  // Only this request is signed. The push the loop below waits for is sent by the engine with no
  // one's session attached.
  ASSERT_EQ(engine.Post("/api/velkan/check-update?_vlk_tok=" + token, "{}").status, 200);

  // Polls every 50 ms for up to 20 s until at least one push reaches the fake.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<fakes::TFakeRequest> pushes;
  while (pushes.empty() && std::chrono::steady_clock::now() < until) {
    for (auto& r : vendor.Requests())
      if (r.path == kPushPath) pushes.push_back(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(pushes.empty());
  // The pushed state lists the one vehicle registered before staff access was switched on, so the
  // push got a real state rather than a 401 body.
  EXPECT_EQ(Plates(TJson::parse(pushes[0].body)["state"]), std::vector<std::string>{"KDD 404D"});
}

}  // namespace
