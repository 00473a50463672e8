// The suite core through the real engine over HTTP: dispatch order, shell
// assets, the stores behind their routes and the info document.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "suite/core/json.h"
#include "tests/support/engine_harness.h"

using testsupport::EngineProcess;
using testsupport::HttpResult;
using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

// Exact body of every refused route; tests compare it byte for byte.
constexpr char kNotAvailable[] = R"({"ok":false,"error":"Requested action is not available."})";

// The third argument asks for no exception, so a body that is not JSON yields a discarded value
// that fails the is_object checks instead of aborting the test.
TJson Json(const HttpResult& r) { return TJson::parse(r.body, nullptr, false); }

// One engine for the whole suite, in an application folder with no ui/ and
// with a shared "common" folder beside it.
class SuiteHttp : public ::testing::Test {
 protected:
  // The engine starts once for the suite, so every test shares its data folder: a store written by
  // one test is still there for the next.
  static void SetUpTestSuite() {
    root_ = new TempDir("suitehttp");
    testsupport::LayOutAppDir(root_->path() + "/app", /*with_ui=*/false);
    fs::create_directories(root_->path() + "/common");
    // The script is written with bare LF endings and no final newline; the shell test expects it
    // served with CRLF endings and a closing CRLF.
    std::ofstream(root_->path() + "/common/velkan-shell.js") << "window.shell = 1;\nboot();";
    EngineProcess::Options options;
    options.app_dir = root_->path() + "/app";
    options.env = {{"VELKAN_API_BASE", "http://127.0.0.1:9/vendor/"}};
    engine_ = new EngineProcess(options);
    ASSERT_TRUE(engine_->Start()) << engine_->console();
  }
  // The engine is deleted before the folder it runs in is removed.
  static void TearDownTestSuite() {
    delete engine_;
    delete root_;
    engine_ = nullptr;
    root_ = nullptr;
  }
  static void WriteData(const std::string& name, const std::string& text) {
    std::ofstream(engine_->data_dir() + "/" + name, std::ios::binary) << text;
  }
  static TempDir* root_;
  static EngineProcess* engine_;
};
TempDir* SuiteHttp::root_ = nullptr;
EngineProcess* SuiteHttp::engine_ = nullptr;

// With no ui/ folder, the icon falls back to an inline SVG, while the PNG route answers 404 with
// an empty text body.
TEST_F(SuiteHttp, IconWithoutAPngInUi) {
  auto fav = engine_->Get("/favicon.ico");
  EXPECT_EQ(fav.status, 200);
  EXPECT_EQ(fav.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(fav.header("Cache-Control"), "no-cache");
  EXPECT_EQ(fav.body.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">", 0),
            0u);

  auto png = engine_->Get("/app-icon.png");
  EXPECT_EQ(png.status, 404);
  EXPECT_EQ(png.header("Content-Type"), "text/plain");
  EXPECT_EQ(png.body, "");
}

TEST_F(SuiteHttp, ShellScriptFromTheSiblingCommonFolder) {
  auto js = engine_->Get("/velkan-shell.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Content-Type"), "application/javascript; charset=utf-8");
  EXPECT_EQ(js.body, "window.shell = 1;\r\nboot();\r\n");
  // A missing stylesheet still answers 200, with a placeholder comment as its body.
  auto css = engine_->Get("/velkan-mobile-first.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "/* velkan-mobile-first.css not found */");
}

TEST_F(SuiteHttp, SuitePathsStayWithTheSuiteOthersReachTheFleet) {
  // The info document is served only to GET; the same path by POST gets the refusal body.
  auto info = engine_->Post("/api/velkan/info", "{}");
  EXPECT_EQ(info.status, 404);
  EXPECT_EQ(info.body, kNotAvailable);

  // The dashboard document is the fleet handler's: it has no "ok" member.
  auto state = engine_->Get("/api/state");
  EXPECT_EQ(state.status, 200);
  TJson doc = Json(state);
  ASSERT_TRUE(doc.is_object()) << state.body;
  EXPECT_FALSE(doc.contains("ok"));

  // OPTIONS has no special treatment anywhere.
  for (const char* path : {"/api/velkan/info", "/api/velkan/customers", "/api/state"}) {
    auto r = engine_->Call("OPTIONS", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, kNotAvailable) << path;
  }

  // Both methods of the hardware scan take the same route.
  auto get = engine_->Get("/api/velkan/hardware/scan");
  auto post = engine_->Post("/api/velkan/hardware/scan", "");
  EXPECT_NE(get.status, 0);
  EXPECT_EQ(get.status, post.status);
  EXPECT_EQ(Json(get).is_object(), Json(post).is_object());
  EXPECT_EQ(Json(get).value("ok", false), Json(post).value("ok", false));
}

TEST_F(SuiteHttp, SyncPingGivesThePortAndLanAddress) {
  auto r = engine_->Get("/api/velkan/sync/ping");
  ASSERT_EQ(r.status, 200);
  TJson ping = Json(r);
  std::vector<std::string> keys;
  for (auto& [k, v] : ping.items()) keys.push_back(k);
  // Key order is part of the contract: items() walks members in the order the engine wrote them.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "appSlug", "appName", "version", "machineId",
                                            "port", "lanPhoneURL"}));
  EXPECT_EQ(ping["port"], engine_->port());
  EXPECT_EQ(ping["version"], "1.2.0");
  const std::string url = ping["lanPhoneURL"];
  const std::string tail = ":" + std::to_string(engine_->port()) + "/";
  ASSERT_GT(url.size(), tail.size());
  EXPECT_EQ(url.substr(url.size() - tail.size()), tail);
  std::string ip = url.substr(7, url.size() - 7 - tail.size());
  bool private_or_loopback = ip == "127.0.0.1" || ip.rfind("192.168.", 0) == 0 ||
                             ip.rfind("10.", 0) == 0 || ip.rfind("172.", 0) == 0;
  EXPECT_TRUE(private_or_loopback) << url;
  EXPECT_EQ(Json(engine_->Get("/api/velkan/info"))["machineId"], ping["machineId"]);
}

// Each save answers with the whole list, newest first, so list[0] is always the entry just
// written.
TEST_F(SuiteHttp, CustomerRules) {
  auto save = [](const TJson& body) {
    auto r = engine_->Post("/api/velkan/customers", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r)["customers"];
  };
  save({{"id", "CUST-1"}, {"name", "Mary Njeri"}, {"phone", "0712345678"}});
  save({{"id", "CUST-2"}, {"name", "Juma"}, {"phone", "0700111222"}});
  // With no id, the same name (ignoring case) and phone replace CUST-1 under a fresh id. The KRA
  // PIN is upper-cased.
  TJson list = save({{"name", "mary njeri"}, {"phone", "0712345678"}, {"kraPin", "a1"}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0]["id"], "CUST-1");
  EXPECT_EQ(list[0]["name"], "mary njeri");
  EXPECT_EQ(list[0]["kraPin"], "A1");
  EXPECT_EQ(list[1]["id"], "CUST-2");

  // Saving with an existing id updates that entry in place and moves it to the front.
  list = save({{"id", "CUST-2"}, {"name", "Juma Hamisi"}, {"phone", "0799"}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "CUST-2");
  EXPECT_EQ(list[0]["name"], "Juma Hamisi");

  // This save is not merged with CUST-2, so a third entry appears.
  list = save({{"name", "Juma Hamisi"}, {"phone", "+254799"}});
  EXPECT_EQ(list.size(), 3u);
  const std::string newest = list[0]["id"];

  // Customers can be deleted by DELETE with the id in the query, or by POST with action Delete.
  auto del = engine_->Call("DELETE", "/api/velkan/customers?id=CUST-2");
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(Json(del)["customers"].size(), 2u);
  auto post_del =
      engine_->Post("/api/velkan/customers", TJson({{"action", "Delete"}, {"id", newest}}).dump());
  TJson left = Json(post_del)["customers"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["name"], "mary njeri");

  // A save without a name is refused with 422 and the exact message shown.
  auto nameless = engine_->Post("/api/velkan/customers", R"({"phone":"0712"})");
  EXPECT_EQ(nameless.status, 422);
  EXPECT_EQ(nameless.body, R"({"ok":false,"error":"Enter customer name."})");
}

TEST_F(SuiteHttp, BusinessProfileStoresANumberAsEmptyText) {
  // A kraPin given as a number is stored as empty text, not converted; the name is trimmed.
  auto r = engine_->Post("/api/velkan/business-profile", R"({"kraPin":12345,"name":" Rift "})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"profile":{"kraPin":"","name":"Rift"},)"
                    R"("message":"Business details & Tax PIN saved."})");
  EXPECT_EQ(Json(engine_->Get("/api/velkan/info"))["businessProfile"],
            TJson({{"kraPin", ""}, {"name", "Rift"}}));
}

// A new installation of its own, so every default is visible.
TEST(SuiteHttpInfo, NewInstallationThenSecretsThenDamagedStores) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start()) << engine.console();

  TJson info = Json(engine.Get("/api/velkan/info"));
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["ok"], true);
  EXPECT_EQ(info["platform"], "linux64");
  EXPECT_EQ(info["update"]["status"], "up_to_date");
  EXPECT_EQ(info["update"]["latestVersion"], "1.2.0");
  EXPECT_EQ(info["update"]["readyToRestart"], false);
  const TJson& i = info["integrations"];
  for (const char* flag : {"paystackSecretConfigured", "paypalSecretConfigured",
                           "mspaceApiKeyConfigured", "syncPasskeyConfigured"})
    EXPECT_EQ(i[flag], false) << flag;
  for (const char* mask : {"paystackSecretMask", "paypalSecretMask", "mspaceApiKeyMask"})
    EXPECT_EQ(i[mask], "") << mask;
  EXPECT_EQ(i["paystackCurrency"], "KES");
  EXPECT_EQ(i["notificationsEnabled"], true);
  EXPECT_EQ(info["businessProfile"], TJson::object());
  for (const char* list : {"notifications", "smsLogs", "tickets"})
    EXPECT_EQ(info[list], TJson::array()) << list;
  EXPECT_EQ(info["hardware"].dump(), R"({"printers":[],"modems":[]})");

  auto saved = engine.Post("/api/velkan/integrations",
                           R"({"paystackSecretKey":"sk_test_WXYZ","paypalClientSecret":"pp-1234",)"
                           R"("mspaceApiKey":"ms-key-000000001","syncPasskey":"team-pass-99"})");
  EXPECT_EQ(saved.status, 200);
  // The raw body is kept so the secrets can be searched for as plain text, not just through the
  // parsed masks.
  auto raw = engine.Get("/api/velkan/info");
  info = Json(raw);
  EXPECT_EQ(info["integrations"]["paystackSecretMask"], "********");
  EXPECT_EQ(info["integrations"]["paypalSecretMask"], "********");
  EXPECT_EQ(info["integrations"]["syncPasskeyConfigured"], true);
  for (const char* secret : {"sk_test_WXYZ", "pp-1234", "ms-key-000000001", "team-pass-99"})
    EXPECT_EQ(raw.body.find(secret), std::string::npos) << secret;

  // Damaged or wrongly shaped stores read as their defaults.
  std::ofstream(engine.data_dir() + "/velkan_integrations.json") << R"(["sk_test_WXYZ"])";
  std::ofstream(engine.data_dir() + "/velkan_business.json") << R"({"name": "half)";
  std::ofstream(engine.data_dir() + "/velkan_notifications.json") << R"({"title":"x"})";
  info = Json(engine.Get("/api/velkan/info"));
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["integrations"]["paystackSecretConfigured"], false);
  EXPECT_EQ(info["businessProfile"], TJson::object());
  EXPECT_EQ(info["notifications"], TJson::array());
}

}  // namespace
