// The fleet JSON routes over HTTP: request-field rules, the missing-body
// and refusal answers, success keys in order, the 404 answers and the
// files written below the application folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"
#include "tests/web/fleet_fixture.h"

using namespace fleettest;

namespace {

// The reply every body-taking route except the M-Pesa import gives when the body is not a JSON
// object.
const char* kMissingBody = "Please check the entered details and try again.";

// One engine for the routes whose cases do not disturb each other: a
// road-legal vehicle (id Vehicle) with one cash remittance behind it.
class FleetApi : public ::testing::Test {
 protected:
  // One engine for every FleetApi test, created once per suite; vehicle_ is set inside the seeding
  // callback while the engine starts.
  static void SetUpTestSuite() {
    engine_ = new SeededEngine([](TFleetDB& db) {
      vehicle_ = AddVehicle(db, "KDP882M");
      TRemittanceRecord r;
      std::string error;
      ASSERT_TRUE(
          db.RecordRemittance(vehicle_, Today(), 1, "Stage Cash", "", 20000, 0, "", r, error))
          << error;
    });
  }
  // Deleting the engine ends it, and the pointer is cleared so no later use can reach a stale
  // object.
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  // Every test fails at once if the shared engine did not start.
  void SetUp() override { ASSERT_TRUE(engine_->started()); }

  // Sends a Json body as compact text to the shared engine.
  static HttpResult Post(const std::string& path, const Json& body) {
    return (*engine_)->Post(path, body.dump());
  }
  static HttpResult Get(const std::string& path) { return (*engine_)->Get(path); }

  // One column of one row of the engine's database, read beside it.
  static std::string Column(const std::string& sql) {
    sqlite3* db = nullptr;
    // The database is opened read-only, so these checks cannot change what the engine sees.
    std::string path = (*engine_)->data_dir() + "/" + TFleetDB::kDatabaseFileName;
    // Stays "<no row>" when the open, the prepare or the step fails, so a failed query shows up as
    // a mismatch in the test's assertion.
    std::string value = "<no row>";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      // sqlite3_close runs even when the open failed, since SQLite still hands back a handle that
      // must be released.
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
  }

  // Static members so the suite-level set-up can fill them and every test can reach them.
  static SeededEngine* engine_;
  static int32_t vehicle_;
};
SeededEngine* FleetApi::engine_ = nullptr;
int32_t FleetApi::vehicle_ = 0;

}  // namespace

// Each route listed must answer an empty, whitespace-only, array, number, string or null body with
// 400 and its missing-body message. JSON that cannot be parsed at all ("{") answers 500 with a
// non-empty error.
TEST_F(FleetApi, BodiesThatAreNotObjects) {
  const char* routes[] = {"/api/preset",         "/api/settings",    "/api/vehicle",
                          "/api/remittance",     "/api/payout",      "/api/parcel",
                          "/api/parcel-collect", "/api/service-log", "/api/assign-unmatched",
                          "/api/import-mpesa"};
  for (const char* route : routes) {
    std::string missing =
        std::string(route) == "/api/import-mpesa" ? "Invalid CSV upload." : kMissingBody;
    for (const char* body : {"", "  \r\n", "[1,2]", "42", "\"text\"", "null"}) {
      HttpResult r = (*engine_)->Post(route, body);
      EXPECT_EQ(r.status, 400) << route << " " << body;
      EXPECT_EQ(r.body, ErrorEnvelope(missing)) << route << " " << body;
    }
    HttpResult broken = (*engine_)->Post(route, "{");
    EXPECT_EQ(broken.status, 500) << route;
    Json j = JsonOf(broken);
    EXPECT_EQ(j["ok"], false);
    EXPECT_FALSE(j["error"].get<std::string>().empty());
  }
}

// A plate written in any case or spacing identifies the same vehicle, and saving it again updates
// that vehicle and returns its id. A daily target sent as text is read as absent, so it is refused
// as not greater than zero.
TEST_F(FleetApi, VehicleSaveAndTargetTypedAsText) {
  HttpResult r = Post("/api/vehicle", {{"plateNo", "kbx 123a"},
                                       {"ownerName", "Mary"},
                                       {"crewName", "Tom"},
                                       {"dailyTargetKES", 2500.5},
                                       {"insuranceExpiry", "2099-01-01"},
                                       {"inspectionExpiry", "2099-01-01"}});
  ASSERT_EQ(r.status, 200) << r.body;
  int id = JsonOf(r)["vehicleId"];
  // The whole reply is compared, so it must hold exactly ok and vehicleId, in that order.
  EXPECT_EQ(r.body, R"({"ok":true,"vehicleId":)" + std::to_string(id) + "}");
  // The same plate in another form updates the same vehicle.
  HttpResult again = Post("/api/vehicle", {{"plateNo", "KBX123A"},
                                           {"ownerName", "Mary W"},
                                           {"crewName", "Tom"},
                                           {"dailyTargetKES", 2600},
                                           {"insuranceExpiry", "2099-01-01"},
                                           {"inspectionExpiry", "2099-01-01"}});
  // Saving "KBX123A" returns the same id as "kbx 123a", hence an identical body.
  EXPECT_EQ(again.body, r.body);

  HttpResult refused = Post("/api/vehicle", {{"plateNo", "KBX123A"},
                                             {"ownerName", "Mary"},
                                             {"crewName", "Tom"},
                                             {"dailyTargetKES", "2500"},
                                             {"insuranceExpiry", "2099-01-01"},
                                             {"inspectionExpiry", "2099-01-01"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, ErrorEnvelope("Daily target must be greater than KES 0."));
}

// With no paymentMode the remittance is taken as M-Pesa Paybill and with no tripsCount as 1 trip.
// The code " qa1bc2 " is trimmed and upper-cased to "QA1BC2" before it is stored.
TEST_F(FleetApi, RemittanceDefaultsDocumentsAndView) {
  // No "paymentMode" (so M-Pesa Paybill, which wants a code), no "tripsCount".
  HttpResult r = Post("/api/remittance",
                      {{"vehicleId", vehicle_}, {"grossKES", 4000}, {"refCode", " qa1bc2 "}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json a = JsonOf(r);
  // KeysOf keeps member order, so the reply's keys must come in this sequence.
  EXPECT_EQ(KeysOf(a), (std::vector<std::string>{"ok", "receiptNo", "receiptHTML", "stagePassHTML",
                                                 "thermal80mm"}));
  const std::string no = a["receiptNo"];
  // The three columns are joined with "|" in one expression because Column reads only the first
  // column of the row.
  EXPECT_EQ(Column("SELECT payment_mode || '|' || trips_count || '|' || ref_code FROM "
                   "daily_remittances WHERE receipt_no = '" +
                   no + "'"),
            "M-Pesa Paybill|1|QA1BC2");

  // An integer field rounds halves to even: 2.5 trips are 2.
  HttpResult cash = Post("/api/remittance", {{"vehicleId", vehicle_},
                                             {"grossKES", 3000},
                                             {"paymentMode", "Stage Cash"},
                                             {"tripsCount", 2.5}});
  ASSERT_EQ(cash.status, 200) << cash.body;
  // 2.5 trips round half to even, giving 2.
  EXPECT_EQ(Column("SELECT trips_count FROM daily_remittances WHERE receipt_no = '" +
                   JsonOf(cash)["receiptNo"].get<std::string>() + "'"),
            "2");

  HttpResult view = Get("/api/remittance-view?no=" + no);
  ASSERT_EQ(view.status, 200) << view.body;
  Json v = JsonOf(view);
  // The view must return the same keys as the post reply and the identical thermal slip.
  EXPECT_EQ(KeysOf(v), KeysOf(a));
  EXPECT_EQ(v["receiptNo"], no);
  EXPECT_EQ(v["thermal80mm"], a["thermal80mm"]);

  // No number at all and an unknown number both answer 404 with the same message.
  for (const char* path : {"/api/remittance-view", "/api/remittance-view?no=REM-1900-0001"}) {
    HttpResult missing = Get(path);
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.body, ErrorEnvelope("Remittance receipt not found.")) << path;
  }
}

// Each case breaks exactly one rule and must be refused with that rule's message.
TEST_F(FleetApi, RemittanceRefusals) {
  struct Case {
    Json body;
    const char* error;
  } cases[] = {
      // A vehicle id sent as text counts as absent (0).
      {{{"vehicleId", std::to_string(vehicle_)}, {"grossKES", 100}, {"paymentMode", "Cash"}},
       "Please select a registered vehicle first."},
      {{{"vehicleId", vehicle_}, {"grossKES", "100"}, {"paymentMode", "Cash"}},
       "Gross daily collection remitted must be greater than KES 0."},
      {{{"vehicleId", vehicle_}, {"grossKES", 100}},
       "Please enter the M-Pesa Paybill / Till Confirmation Code."},
  };
  // Every case must answer 400 with exactly its own envelope.
  for (const Case& c : cases) {
    HttpResult r = Post("/api/remittance", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.body, ErrorEnvelope(c.error)) << c.body.dump();
  }
}

// QueryInt gives 0 for a missing or non-numeric vehicleId, and vehicle 0 shows the pass of the
// first registered vehicle. Every form below therefore matches the explicit id of the seeded
// vehicle.
TEST_F(FleetApi, StagePassForAbsentOrTextVehicleIdIsVehicleZero) {
  HttpResult zero = Get("/api/stage-pass?vehicleId=0");
  ASSERT_EQ(zero.status, 200) << zero.body;
  // The pass reply has exactly ok and stagePassHTML.
  EXPECT_EQ(KeysOf(JsonOf(zero)), (std::vector<std::string>{"ok", "stagePassHTML"}));
  for (const char* path :
       {"/api/stage-pass", "/api/stage-pass?vehicleId=abc", "/api/stage-pass?vehicleId=1x"}) {
    HttpResult r = Get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, zero.body) << path;
  }
  // Vehicle 0 is the pass of the first registered vehicle.
  EXPECT_EQ(Get("/api/stage-pass?vehicleId=" + std::to_string(vehicle_)).body, zero.body);
  EXPECT_NE(zero.body.find("KDP 882M"), std::string::npos);
}

// With no paymentMode the payout is stored as M-Pesa B2C, and the view returns exactly the reply
// of the post. A payout of 9e7 is blocked as larger than the owner is owed.
TEST_F(FleetApi, PayoutDefaultModeAndView) {
  HttpResult r =
      Post("/api/payout", {{"vehicleId", vehicle_}, {"amountKES", 50}, {"refCode", "b2cref77"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json a = JsonOf(r);
  EXPECT_EQ(KeysOf(a), (std::vector<std::string>{"ok", "voucherNo", "voucherHTML"}));
  EXPECT_EQ(Column("SELECT payment_mode FROM owner_payouts WHERE voucher_no = '" +
                   a["voucherNo"].get<std::string>() + "'"),
            "M-Pesa B2C");

  HttpResult view = Get("/api/payout-view?no=" + a["voucherNo"].get<std::string>());
  EXPECT_EQ(view.status, 200);
  // The whole view document equals the post reply, not just its keys.
  EXPECT_EQ(JsonOf(view), a);

  HttpResult missing = Get("/api/payout-view");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, ErrorEnvelope("Payout voucher not found."));

  HttpResult over =
      Post("/api/payout", {{"vehicleId", vehicle_}, {"amountKES", 9e7}, {"paymentMode", "Cash"}});
  EXPECT_EQ(over.status, 400);
  EXPECT_NE(over.body.find("OVER-PAYOUT BLOCKED"), std::string::npos) << over.body;
}

// Books three parcels so each way of naming one in a collect request acts on a parcel of its own.
TEST_F(FleetApi, ParcelBookCollectAndView) {
  auto book = [&](const char* item) {
    HttpResult r = Post("/api/parcel", {{"senderName", "Ann"},
                                        {"senderPhone", "0711000000"},
                                        {"receiverName", "Ben"},
                                        {"receiverPhone", "0722000000"},
                                        {"originStage", "Town"},
                                        {"destStage", "Rongai"},
                                        {"plateNo", "KDP882M"},
                                        {"itemDesc", item},
                                        {"feeKES", 200}});
    EXPECT_EQ(r.status, 200) << r.body;
    return JsonOf(r);
  };
  Json a = book("Box A"), b = book("Box B"), c = book("Box C");
  // A booking reply has these seven keys in order; the collect reply below has the same keys minus
  // pickupCode.
  EXPECT_EQ(KeysOf(a), (std::vector<std::string>{"ok", "id", "waybillNo", "pickupCode", "status",
                                                 "waybillHTML", "thermal80mm"}));
  EXPECT_EQ(a["status"], "Dispatched");

  // Both "id" and "parcelId": the id wins; "parcelId" alone; "no" alone.
  HttpResult byBoth =
      Post("/api/parcel-collect",
           {{"id", a["id"]}, {"parcelId", b["id"]}, {"pickupCode", a["pickupCode"]}});
  ASSERT_EQ(byBoth.status, 200) << byBoth.body;
  Json collected = JsonOf(byBoth);
  EXPECT_EQ(KeysOf(collected), (std::vector<std::string>{"ok", "id", "waybillNo", "status",
                                                         "waybillHTML", "thermal80mm"}));
  // With both "id" and "parcelId" present, "id" chooses the parcel: A is collected and B stays
  // Dispatched.
  EXPECT_EQ(collected["id"], a["id"]);
  EXPECT_EQ(collected["status"], "Collected");
  EXPECT_EQ(JsonOf(Get("/api/parcel-view?id=" + std::to_string(b["id"].get<int>())))["status"],
            "Dispatched");

  HttpResult byParcelId =
      Post("/api/parcel-collect", {{"parcelId", b["id"]}, {"pickupCode", b["pickupCode"]}});
  EXPECT_EQ(JsonOf(byParcelId)["id"], b["id"]) << byParcelId.body;
  // A request by waybill number with a status and no pickup code stores the status sent, here
  // "Ready for Pickup".
  HttpResult byNo =
      Post("/api/parcel-collect", {{"no", c["waybillNo"]}, {"status", "Ready for Pickup"}});
  EXPECT_EQ(JsonOf(byNo)["id"], c["id"]) << byNo.body;
  EXPECT_EQ(JsonOf(byNo)["status"], "Ready for Pickup");

  HttpResult wrongCode =
      Post("/api/parcel-collect", {{"no", c["waybillNo"]}, {"pickupCode", "0000x"}});
  EXPECT_EQ(wrongCode.status, 400);
  EXPECT_NE(wrongCode.body.find("does not match"), std::string::npos) << wrongCode.body;
  HttpResult unknown = Post("/api/parcel-collect", {{"no", "WB-1900-9999"}});
  EXPECT_EQ(unknown.body, ErrorEnvelope("Parcel waybill record was not found."));

  const std::string wb = c["waybillNo"];
  // The number, the waybillNo and the numeric id each find the same parcel.
  for (const std::string& path : {"/api/parcel-view?no=" + wb, "/api/parcel-view?waybillNo=" + wb,
                                  "/api/parcel-view?id=" + std::to_string(c["id"].get<int>())}) {
    HttpResult v = Get(path);
    EXPECT_EQ(v.status, 200) << path;
    EXPECT_EQ(JsonOf(v)["waybillNo"], wb) << path;
    // Staff access is off: anyone on the network may be asking.
    EXPECT_EQ(JsonOf(v)["pickupCode"], "") << path;
  }
  EXPECT_EQ(JsonOf((*engine_)->Post("/api/parcel-view", Json{{"no", wb}}.dump()))["id"], c["id"]);
  // A GET with no query, an empty POST and a POST with an array name no parcel, so all three
  // answer 404.
  for (auto [method, body] :
       {std::pair{"GET", ""}, std::pair{"POST", ""}, std::pair{"POST", "[]"}}) {
    HttpResult none = (*engine_)->Call(method, "/api/parcel-view", body, "application/json");
    EXPECT_EQ(none.status, 404) << method << " " << body;
    EXPECT_EQ(none.body, ErrorEnvelope("Parcel waybill not found.")) << method << " " << body;
  }

  // Only the sender name is sent; the first missing field the route reports is the receiver name.
  HttpResult refused = Post("/api/parcel", {{"senderName", "Ann"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, ErrorEnvelope("Please enter the Parcel Receiver Name."));
}

// A lower-case plate is stored in the registered form "KDP 882M". nextDueKm 125000.5 rounds half
// to even to 125000, and the service type defaults to "General Service". A plate sent as a number
// counts as absent.
TEST_F(FleetApi, ServiceLog) {
  HttpResult r = Post(
      "/api/service-log",
      {{"plateNo", "kdp882m"}, {"currentKm", 120000}, {"nextDueKm", 125000.5}, {"costKES", 3500}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json a = JsonOf(r);
  EXPECT_EQ(KeysOf(a), (std::vector<std::string>{"ok", "id", "plateNo", "nextDueKm"}));
  EXPECT_EQ(a["plateNo"], "KDP 882M");
  EXPECT_EQ(a["nextDueKm"], 125000);
  EXPECT_EQ(Column("SELECT service_type FROM service_logs WHERE id = " +
                   std::to_string(a["id"].get<int>())),
            "General Service");

  HttpResult refused = Post("/api/service-log", {{"plateNo", 882}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, ErrorEnvelope("Please select or enter the Vehicle Registration Plate."));
}

// With no kind the preview is the summary, and a non-numeric vehicleId changes nothing; compliance
// gives a different page.
TEST_F(FleetApi, ReportPreviewDefaultsToSummary) {
  HttpResult plain = Get("/api/report-preview");
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(KeysOf(JsonOf(plain)), (std::vector<std::string>{"ok", "html"}));
  EXPECT_EQ(plain.body, Get("/api/report-preview?kind=summary&vehicleId=x").body);
  EXPECT_NE(plain.body, Get("/api/report-preview?kind=compliance").body);
}

// Settings and presets change what every later answer shows, so they get
// an engine of their own, used in order.
TEST(FleetSettings, PresetAndSettingsFields) {
  // A fresh engine with no seed, so the preset and settings changes here cannot reach the shared
  // FleetApi engine.
  EngineProcess engine;
  ASSERT_TRUE(engine.Start()) << engine.console();
  // Reads the settings member from a new state request each time, so every check sees what is
  // stored now.
  auto state = [&] { return JsonOf(engine.Get("/api/state"))["settings"]; };
  auto post = [&](const char* path, const Json& body) { return engine.Post(path, body.dump()); };

  // The preset reply's settings must equal what state then reports.
  HttpResult boda = post("/api/preset", {{"fleetType", "boda_lease"}});
  ASSERT_EQ(boda.status, 200) << boda.body;
  EXPECT_EQ(KeysOf(JsonOf(boda)), (std::vector<std::string>{"ok", "settings"}));
  EXPECT_EQ(JsonOf(boda)["settings"], state());
  EXPECT_EQ(state()["vehicleSingular"], "Motorbike / Tuk-Tuk");

  // An empty body selects the matatu_sacco preset, and so does an unknown or non-string fleetType.
  Json matatu = JsonOf(post("/api/preset", Json::object()))["settings"];
  EXPECT_EQ(matatu["fleetType"], "matatu_sacco");
  EXPECT_EQ(matatu["vehicleSingular"], "PSV Matatu");
  // Switches to boda first, so the fallback below visibly changes the settings back to matatu.
  post("/api/preset", {{"fleetType", "boda_lease"}});
  EXPECT_EQ(JsonOf(post("/api/preset", {{"fleetType", "space_shuttle"}}))["settings"], matatu);
  EXPECT_EQ(JsonOf(post("/api/preset", {{"fleetType", 7}}))["settings"], matatu);

  // Only the name changes; the labels sent here are ignored.
  HttpResult named =
      post("/api/settings",
           {{"fleetName", "Rongai Express"}, {"vehicleSingular", "Boat"}, {"tagline", 12}});
  // Only fleetName is stored; the label and the tagline sent in the same body are ignored.
  ASSERT_EQ(named.status, 200) << named.body;
  EXPECT_EQ(named.body, R"({"ok":true})");
  Json expected = matatu;
  expected["fleetName"] = "Rongai Express";
  EXPECT_EQ(state(), expected);

  struct Case {
    Json sent;
    int stored;
  } days[] = {{30.6, 31}, {"30", 31}, {30.5, 30}, {31.5, 32}, {true, 32}, {45, 45}, {nullptr, 45}};
  for (const Case& c : days) {
    HttpResult r = post("/api/settings", {{"complianceWarnDays", c.sent}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(state()["complianceWarnDays"], c.stored) << c.sent.dump();
  }
  // A fleet type sent here is stored as sent, without its preset.
  post("/api/settings", {{"fleetType", "lorry_tipper"}});
  // The fleet type is stored, but the vehicle label stays the matatu one because no preset was
  // applied.
  EXPECT_EQ(state()["fleetType"], "lorry_tipper");
  EXPECT_EQ(state()["vehicleSingular"], "PSV Matatu");

  // A name of only whitespace is refused, and the earlier name stays stored.
  HttpResult refused = post("/api/settings", {{"fleetName", " \t"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, ErrorEnvelope("Please enter the SACCO / Fleet Name."));
  EXPECT_EQ(state()["fleetName"], "Rongai Express");
}

// The upload, the template and the report pack, in a folder of their own.
TEST(FleetFiles, UploadTemplateAndExport) {
  // Set by the seeding callback and used later as the vehicleId export body.
  int32_t vehicle = 0;
  SeededEngine engine([&](TFleetDB& db) { vehicle = AddVehicle(db, "KDP882M"); });
  ASSERT_TRUE(engine.started());
  const std::string app = std::filesystem::canonical(engine->app_dir()).string();
  // Where the import keeps a copy of the uploaded CSV.
  const std::string upload = app + "/imports/mpesa_upload.csv";

  // Content that is whitespace only, missing, or not a string is treated as an empty file, and no
  // copy is written.
  for (const Json& body :
       {Json{{"csvContent", " \r\n\t\n \r"}}, Json::object(), Json{{"csvContent", 12}}}) {
    HttpResult blank = engine->Post("/api/import-mpesa", body.dump());
    EXPECT_EQ(blank.status, 400) << body.dump();
    EXPECT_EQ(blank.body, ErrorEnvelope("Selected CSV file is empty.")) << body.dump();
    EXPECT_FALSE(platform::FileExists(upload));
  }

  // The lines are split by "\n", a blank line and a lone "\r". The quoted "1,500.00" carries a
  // thousands comma, and the lower-case spaced plate "kdp 882m" is the one that matches the
  // vehicle.
  const std::string statement =
      "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference,PaidInKES\n"
      "QAA111,2026-12-14 07:00,0711222333,JOHN K,kdp 882m,\"1,500.00\"\n"
      "\n"
      "QAA222,2026-12-14 07:05,0711222444,MARY N,KXX000X,900\r"
      "QAA333,2026-12-14 07:06,0711222555,PETER M,KDP882M,0";
  HttpResult r = engine->Post("/api/import-mpesa", Json{{"csvContent", statement}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(
      r.body,
      R"({"ok":true,"matchedCount":1,"unmatchedCount":1,"skippedDupes":0,"skippedNonPayments":0,"layout":"template","skippedUnreadable":0,"unreadableLines":[],"reversed":0,"needsAttention":0,"undatedRows":0})");
  std::string stored;
  ASSERT_TRUE(platform::ReadWholeFile(upload, stored));
  // The kept copy has every line ending turned into "\r\n", the blank line kept, and a final
  // "\r\n" added.
  EXPECT_EQ(stored,
            "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference,PaidInKES\r\n"
            "QAA111,2026-12-14 07:00,0711222333,JOHN K,kdp 882m,\"1,500.00\"\r\n"
            "\r\n"
            "QAA222,2026-12-14 07:05,0711222444,MARY N,KXX000X,900\r\n"
            "QAA333,2026-12-14 07:06,0711222555,PETER M,KDP882M,0\r\n");
  // Importing the same statement again counts the two previously counted rows as duplicates and
  // adds nothing.
  HttpResult twice = engine->Post("/api/import-mpesa", Json{{"csvContent", statement}}.dump());
  EXPECT_EQ(
      twice.body,
      R"({"ok":true,"matchedCount":0,"unmatchedCount":0,"skippedDupes":2,"skippedNonPayments":0,"layout":"template","skippedUnreadable":0,"unreadableLines":[],"reversed":0,"needsAttention":0,"undatedRows":0})");

  const std::string templatePath = app + "/exports/tarovelo_paybill_template.csv";
  // Asking for the template twice returns the same fixed path both times.
  for (int i = 0; i < 2; ++i) {
    HttpResult t = engine->Post("/api/template", "");
    ASSERT_EQ(t.status, 200) << t.body;
    EXPECT_EQ(t.body, Json({{"ok", true}, {"filePath", templatePath}}).dump());
  }
  std::string header;
  ASSERT_TRUE(platform::ReadWholeFile(templatePath, header));
  EXPECT_EQ(header,
            "ReceiptNo,CompletionTime,SenderPhone,SenderName,"
            "AccountReference(VehiclePlate_e.g._KDP882M),PaidInKES\r\n");

  // The same five report files come back whether the body is empty, an array or names a vehicle.
  const std::vector<std::string> files = {
      "1_stage_closing_signoff.html", "2_ntsa_insurance_watchlist.html",
      "3_owner_payout_schedule.html", "4_vehicle_statement.html", "fleet_remittances_audit.csv"};
  for (const std::string& body :
       {std::string(), std::string("[]"), Json{{"vehicleId", vehicle}}.dump()}) {
    HttpResult e = engine->Post("/api/export-reports", body);
    ASSERT_EQ(e.status, 200) << e.body;
    Json a = JsonOf(e);
    EXPECT_EQ(KeysOf(a),
              (std::vector<std::string>{"ok", "exportDir", "files", "keptFiles", "from", "to"}));
    // exportDir is the resolved application folder's exports path, ending in a slash.
    EXPECT_EQ(a["exportDir"], app + "/exports/");
    EXPECT_EQ(a["files"], Json(files));
    for (const std::string& f : files)
      EXPECT_TRUE(platform::FileExists(app + "/exports/" + f)) << f;
  }
  std::string statementPage;
  // The vehicle statement shows the plate in its spaced form.
  ASSERT_TRUE(platform::ReadWholeFile(app + "/exports/4_vehicle_statement.html", statementPage));
  EXPECT_NE(statementPage.find("KDP 882M"), std::string::npos);
}

// With "exports" taken by a plain file nothing can be written there.
TEST(FleetFiles, UnwritableExportsFolder) {
  SeededEngine engine([](TFleetDB&) {});
  ASSERT_TRUE(engine.started());
  std::string error;
  // The engine creates exports at start, so it is removed and replaced by a plain file of the same
  // name.
  std::filesystem::remove_all(engine->app_dir() + "/exports");  // the engine makes it at start
  ASSERT_TRUE(platform::WriteFileAtomic(engine->app_dir() + "/exports", "not a folder", error))
      << error;
  HttpResult t = engine->Post("/api/template", "");
  // The template cannot be written and answers 500 with its own message; the report export
  // likewise answers 500 with ok false.
  EXPECT_EQ(t.status, 500);
  EXPECT_EQ(t.body, ErrorEnvelope("Could not save CSV template."));
  HttpResult e = engine->Post("/api/export-reports", "");
  EXPECT_EQ(e.status, 500);
  EXPECT_EQ(JsonOf(e)["ok"], false);
}
