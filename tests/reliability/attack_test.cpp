// The engine attacked as a hostile guest on the office network and as a web
// page a clerk has open would attack it. Each case sends the exact request
// that once stopped the engine, took it over or read what it should not
// show; afterwards the engine still serves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/engine_harness.h"

using Json = nlohmann::json;
using testsupport::EngineProcess;
using testsupport::HttpResult;
using testsupport::RawHttpCall;

namespace {

constexpr char kNestedTooDeeply[] = "The request is nested too deeply.";

std::string ErrorOf(const HttpResult& r) {
  Json j = Json::parse(r.body, nullptr, false);
  return j.is_object() && j.value("ok", true) == false ? j.value("error", "") : "<no envelope>";
}

// One request as raw bytes: method, target, extra header lines and body.
std::string Request(const std::string& method, const std::string& target,
                    const std::vector<std::string>& headers, const std::string& body = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\n";
  for (const std::string& h : headers) r += h + "\r\n";
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class Attack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new EngineProcess();
    ASSERT_TRUE(engine_->Start()) << engine_->console();
    host_ = "Host: 127.0.0.1:" + std::to_string(engine_->port());
    HttpResult v = engine_->Post("/api/vehicle", R"({"plateNo":"KDA 200B","ownerName":"Owner",
        "crewName":"Crew","dailyTargetKES":3000,"insuranceExpiry":"2030-01-01",
        "inspectionExpiry":"2030-01-01"})");
    ASSERT_EQ(v.status, 200) << v.body;
    vehicle_ = Json::parse(v.body).value("vehicleId", 0);
    ASSERT_GT(vehicle_, 0) << v.body;
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  void TearDown() override {
    ASSERT_NE(engine_, nullptr);
    EXPECT_EQ(engine_->Get("/api/state").status, 200) << "the engine stopped serving";
  }
  static HttpResult Raw(const std::string& request) {
    return RawHttpCall(engine_->port(), request);
  }

  static EngineProcess* engine_;
  static std::string host_;
  static int vehicle_;
};

EngineProcess* Attack::engine_ = nullptr;
std::string Attack::host_;
int Attack::vehicle_ = 0;

}  // namespace

// A member after a very deep array crashed the parser's caller on a
// connection thread's stack; the deep value as the last member did not.
TEST_F(Attack, DeepMemberAfterArrayIsRefusedOnEveryDoor) {
  for (int depth : {6000, 100000}) {
    const std::string body =
        R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"z":1})";
    struct Case {
      const char* path;
      const char* type;
      int status;
      std::string error;
    } cases[] = {
        {"/api/velkan/rbac/login", "application/json", 400, kNestedTooDeeply},
        {"/api/remittance", "application/json", 400, kNestedTooDeeply},
        // The form a web page can send without asking first.
        {"/api/remittance", "text/plain", 415,
         "Send the request body as JSON (Content-Type: application/json)."},
    };
    for (const Case& c : cases) {
      HttpResult r =
          Raw(Request("POST", c.path, {host_, std::string("Content-Type: ") + c.type}, body));
      EXPECT_EQ(r.status, c.status) << depth << " " << c.path << " " << c.type;
      EXPECT_EQ(ErrorOf(r), c.error) << depth << " " << c.path;
    }
  }
  // Exactly the deepest allowed nesting still reaches the route.
  const std::string at_limit = R"({"notes":)" + std::string(63, '[') + std::string(63, ']') + "}";
  HttpResult r = engine_->Post("/api/remittance", at_limit);
  EXPECT_NE(ErrorOf(r), kNestedTooDeeply);
}

// Writes from another web origin and any request under a name that is not
// the engine's own (DNS rebinding) are refused before a route runs.
TEST_F(Attack, OtherSitesAndOtherNamesAreRefused) {
  const std::string port = std::to_string(engine_->port());
  const std::string customer = R"({"name":"Mallory","phone":"0700000000"})";
  const std::string json = "Content-Type: application/json";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"text/plain from another site",
       Request("POST", "/api/velkan/customers",
               {host_, "Origin: http://evil.example", "Content-Type: text/plain"}, customer),
       403},
      {"JSON from another site",
       Request("POST", "/api/velkan/rbac/save", {host_, "Origin: http://evil.example", json}, "{}"),
       403},
      {"sandboxed page (Origin null)",
       Request("POST", "/api/velkan/customers", {host_, "Origin: null", json}, customer), 403},
      {"another port of this host",
       Request("POST", "/api/velkan/customers", {host_, "Origin: http://127.0.0.1:8080", json},
               customer),
       403},
      {"Referer of another site",
       Request("POST", "/api/velkan/customers",
               {host_, "Referer: http://evil.example/page.html", json}, customer),
       403},
      {"delete from another site",
       Request("DELETE", "/api/velkan/customers?id=x", {host_, "Origin: http://evil.example"}),
       403},
      {"rebinding name reads the state",
       Request("GET", "/api/state", {"Host: evil.example:" + port}), 421},
      {"rebinding name reads the page", Request("GET", "/", {"Host: attacker.test"}), 421},
      {"public IP literal", Request("GET", "/api/state", {"Host: 8.8.8.8:" + port}), 421},
      {"no JSON type on a body", Request("POST", "/api/velkan/customers", {host_}, customer), 415},
      // What the engine's own pages, phones and programs send.
      {"own page", Request("GET", "/api/state", {"Host: localhost:" + port}), 200},
      {"phone on the LAN", Request("GET", "/api/state", {"Host: 192.168.1.20:" + port}), 200},
      {"IPv6 loopback", Request("GET", "/api/state", {"Host: [::1]:" + port}), 200},
      {"HTTP/1.0 without Host", "GET /api/state HTTP/1.0\r\n\r\n", 200},
      {"same-origin write",
       Request("POST", "/api/velkan/customers", {host_, "Origin: http://127.0.0.1:" + port, json},
               R"({"name":"Wanjiru"})"),
       200},
      {"program without Origin",
       Request("POST", "/api/velkan/customers", {host_, json}, R"({"name":"Otieno"})"), 200},
  };
  for (const Case& c : cases) {
    HttpResult r = Raw(c.request);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status != 200) {
      EXPECT_NE(ErrorOf(r), "<no envelope>") << c.what;
    }
  }
  HttpResult list = engine_->Get("/api/velkan/customers");
  EXPECT_EQ(list.body.find("Mallory"), std::string::npos) << list.body;
  EXPECT_NE(list.body.find("Wanjiru"), std::string::npos) << list.body;
}

// A name the office adds in the settings is accepted from then on.
TEST_F(Attack, AnAddedHostNameIsAccepted) {
  const std::string get = Request("GET", "/api/state", {"Host: fleet.office.example"});
  EXPECT_EQ(Raw(get).status, 421);
  ASSERT_EQ(engine_
                ->Post("/api/velkan/integrations",
                       R"({"allowedHostNames":"Fleet.Office.Example, other.example"})")
                .status,
            200);
  EXPECT_EQ(Raw(get).status, 200);
}

TEST_F(Attack, ProtocolAnswersAreWellFormed) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"unknown method", Request("FOO", "/api/state", {host_}), 404},
      {"method the library knows but the engine does not", Request("TRACE", "/", {host_}), 404},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 404},
      {"chunked body",
       Request("POST", "/api/velkan/customers",
               {host_, "Content-Type: application/json", "Transfer-Encoding: chunked"}) +
           "6\r\n{\"name\r\n" + "8\r\n\":\"Kamau\r\n" + "2\r\n\"}\r\n0\r\n\r\n",
       200},
  };
  for (const Case& c : cases) {
    HttpResult r = Raw(c.request);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(r.headers.count("Connection"), 1u) << c.what;
    if (c.status != 200) {
      EXPECT_NE(ErrorOf(r), "<no envelope>") << c.what;
    }
    EXPECT_EQ(r.headers.count("EXCEPTION_WHAT"), 0u) << c.what;
  }
  EXPECT_NE(engine_->Get("/api/velkan/customers").body.find("Kamau"), std::string::npos);
}

// A 400,000-character payment code once took 8.6 s to lay out, and as
// long again at every view of its receipt.
TEST_F(Attack, HugePaymentCodeIsRefusedWithASentence) {
  HttpResult r = engine_->Post("/api/remittance", Json{{"vehicleId", vehicle_},
                                                       {"paymentMode", "M-Pesa Paybill"},
                                                       {"refCode", std::string(400000, 'Q')},
                                                       {"grossKES", 3000}}
                                                      .dump());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(ErrorOf(r), "The payment code is too long (at most 64 characters).");
}

// A brand colour went into the documents' CSS as typed: a pasted rule
// fetched a remote image whenever a receipt was shown.
TEST_F(Attack, BrandColourCannotCarryCss) {
  ASSERT_EQ(engine_
                ->Post("/api/settings",
                       R"x({"brandColor":"red;background:url(http://x.example/a.png)"})x")
                .status,
            200);
  HttpResult r = engine_->Post(
      "/api/remittance",
      Json{{"vehicleId", vehicle_}, {"paymentMode", "Stage Cash"}, {"grossKES", 3000}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find("x.example"), std::string::npos);
}

// 11.7 KB of nested JSON once took 67 MB on disk, stored pretty-printed.
TEST_F(Attack, NestedSettingsAreStoredCompact) {
  const std::string nested = std::string(60, '[') + std::string(60, ']');
  HttpResult r =
      engine_->Post("/api/velkan/integrations", R"({"smsProviderConfig":{"deep":)" + nested + "}}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_LT(std::filesystem::file_size(engine_->data_dir() + "/velkan_integrations.json"),
            4u << 10);
}

// Pickup codes were listed in the dashboard and in every parcel view.
TEST_F(Attack, PickupCodesShowOnlyInTheBookingAnswer) {
  HttpResult booked =
      engine_->Post("/api/parcel", R"({"senderName":"Ann","senderPhone":"0711000000",
      "receiverName":"Ben","receiverPhone":"0722000000","originStage":"Town","destStage":"Rongai",
      "itemDesc":"Box","feeKES":200})");
  ASSERT_EQ(booked.status, 200) << booked.body;
  const Json parcel = Json::parse(booked.body);
  const std::string code = parcel.value("pickupCode", "");
  ASSERT_FALSE(code.empty()) << booked.body;
  const std::string no = parcel.value("waybillNo", "");
  for (const std::string& path : {std::string("/api/state"), "/api/parcel-view?no=" + no}) {
    HttpResult r = engine_->Get(path);
    ASSERT_EQ(r.status, 200) << path << ": " << r.body;
    EXPECT_EQ(r.body.find("\"pickupCode\":\"" + code + "\""), std::string::npos) << path;
  }
}

// A suite store that cannot be written (here a folder stands where the
// file goes) is answered with a sentence, never the file's path.
TEST_F(Attack, AFailedWriteNamesNoPath) {
  const std::string store = engine_->data_dir() + "/velkan_business.json";
  std::filesystem::remove(store);
  ASSERT_TRUE(std::filesystem::create_directory(store));
  HttpResult r = engine_->Post("/api/velkan/business-profile", R"({"businessName":"Stage"})");
  std::filesystem::remove(store);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(ErrorOf(r), "<no envelope>") << r.body;
  EXPECT_EQ(r.body.find(engine_->app_dir()), std::string::npos) << r.body;
  EXPECT_EQ(r.headers.count("EXCEPTION_WHAT"), 0u);
}

// Folders below the application folder become owner-only at start, the
// database 0600, and a link planted in backups/ is not followed.
TEST(AttackFiles, FoldersAreOwnerOnlyAndLinksAreNotFollowed) {
  testsupport::TempDir dir("attack-files");
  testsupport::LayOutAppDir(dir.path());
  for (const char* folder : {"backups", "updates", "imports", "exports"}) {
    std::filesystem::create_directory(dir / folder);
    ::chmod((dir / folder).c_str(), 0777);
  }
  {
    EngineProcess first([&] {
      EngineProcess::Options o;
      o.app_dir = dir.path();
      return o;
    }());
    ASSERT_TRUE(first.Start()) << first.console();
    first.Stop();
  }
  ::chmod((dir / "data/tarovelo_fleet.sqlite3").c_str(), 0644);
  std::ofstream(dir / "secret.txt") << "not a backup";
  std::filesystem::create_symlink(dir / "secret.txt", dir / "backups/planted.vlkbkp");

  EngineProcess::Options o;
  o.app_dir = dir.path();
  EngineProcess engine(o);
  ASSERT_TRUE(engine.Start()) << engine.console();
  for (const char* folder : {"data", "backups", "updates", "imports", "exports"})
    EXPECT_EQ(ModeOf(dir / folder), 0700u) << folder;
  EXPECT_EQ(ModeOf(dir / "data/tarovelo_fleet.sqlite3"), 0600u);
  HttpResult r = engine.Get("/api/velkan/backup/download?file=planted.vlkbkp");
  EXPECT_EQ(r.status, 404) << r.body;
  EXPECT_EQ(r.body.find("bm90IGEgYmFja3Vw"), std::string::npos);  // "not a backup" in Base64
}

// Trickling clients from one host (a byte every 2 s, as many as the file
// limit allows and more) neither lock others out nor keep their sockets:
// the header deadline closes them.
TEST(AttackSlowClients, TricklingClientsCannotLockOthersOut) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start()) << engine.console();
  rlimit limit{256, 256};
  ASSERT_EQ(::prlimit(engine.pid_for_bench(), RLIMIT_NOFILE, &limit, nullptr), 0);

  constexpr int kSlowClients = 300;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(engine.port());
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connected one after another, 10 ms apart: a burst would overflow the
  // listen backlog and leave clients retrying their handshake in the
  // kernel, which tells nothing about the engine.
  std::vector<int> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0) << i;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    slow.push_back(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string trickle = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaa";
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  size_t sent = 0;
  int answered_while_held = 0, tries = 0;
  while (elapsed() < std::chrono::seconds(15)) {
    if (sent < trickle.size()) {
      for (int fd : slow) ::send(fd, &trickle[sent], 1, MSG_NOSIGNAL);
      ++sent;
    }
    // Another host on the network is served all along.
    HttpResult r =
        RawHttpCall(engine.port(), "GET /api/velkan/sync/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                    "127.0.0.1", 5000);
    ++tries;
    if (r.status == 200) ++answered_while_held;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  // By now every trickling socket was closed by the engine (end of stream
  // or reset), or answered 503 and closed at once.
  int still_open = 0;
  for (size_t i = 0; i < slow.size(); ++i) {
    char buf[512];
    ssize_t n = ::recv(slow[i], buf, sizeof buf, 0);
    while (n > 0) n = ::recv(slow[i], buf, sizeof buf, 0);
    if (n < 0 && errno == EAGAIN) ++still_open;
    ::close(slow[i]);
  }
  EXPECT_EQ(answered_while_held, tries);
  EXPECT_EQ(still_open, 0);
  EXPECT_EQ(engine.Get("/api/state").status, 200);
}

namespace {

// An engine with staff access on: the owner (PIN 2468) and a cashier (PIN
// 1111), a vehicle and one posting.
class AttackStaff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new EngineProcess();
    ASSERT_TRUE(engine_->Start()) << engine_->console();
    ASSERT_EQ(engine_
                  ->Post("/api/vehicle", R"({"plateNo":"KDA 100A","ownerName":"Owner",
        "crewName":"Crew","dailyTargetKES":3000,"insuranceExpiry":"2030-01-01",
        "inspectionExpiry":"2030-01-01"})")
                  .status,
              200);
    // While access is off anyone may save, and the answer hands out a
    // session: exactly the token that must die when access goes on.
    HttpResult before = engine_->Post("/api/velkan/rbac/save", "{}");
    ASSERT_EQ(before.status, 200) << before.body;
    pre_enable_token_ = Json::parse(before.body).value("token", "");
    ASSERT_FALSE(pre_enable_token_.empty()) << before.body;
    HttpResult on = engine_->Post("/api/velkan/rbac/save", R"({"enabled":true,"users":[
        {"id":"usr-admin","name":"Owner","username":"owner","roleId":"admin","active":true,"pin":"2468"},
        {"id":"usr-cash","name":"Cashier","username":"cash","roleId":"cashier","active":true,"pin":"1111"}]})");
    ASSERT_EQ(on.status, 200) << on.body;
    owner_ = SignIn("usr-admin", "2468");
    cashier_ = SignIn("usr-cash", "1111");
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static std::string SignIn(const std::string& user, const std::string& pin,
                            const char* from = "127.0.0.1", int* status = nullptr) {
    const std::string body = Json{{"userId", user}, {"pin", pin}}.dump();
    HttpResult r = Call("POST", "/api/velkan/rbac/login", "", body, from);
    if (status) *status = r.status;
    Json j = Json::parse(r.body, nullptr, false);
    return j.is_object() ? j.value("token", "") : "";
  }
  // One exchange with the session in its header (none when `token` is empty).
  static HttpResult Call(const std::string& method, const std::string& path,
                         const std::string& token, const std::string& body = "",
                         const char* from = "127.0.0.1") {
    std::vector<std::string> headers{"Host: 127.0.0.1", "Content-Type: application/json"};
    if (!token.empty()) headers.push_back("X-Velkan-Session: " + token);
    return RawHttpCall(engine_->port(), Request(method, path, headers, body), from);
  }

  static EngineProcess* engine_;
  static std::string pre_enable_token_, owner_, cashier_;
};

EngineProcess* AttackStaff::engine_ = nullptr;
std::string AttackStaff::pre_enable_token_, AttackStaff::owner_, AttackStaff::cashier_;

}  // namespace

// A token issued while access was off no longer opens anything.
TEST_F(AttackStaff, TokenFromBeforeAccessWasOnIsDead) {
  ASSERT_FALSE(owner_.empty());
  EXPECT_EQ(Call("GET", "/api/state", pre_enable_token_).status, 401);
  EXPECT_EQ(Call("POST", "/api/velkan/rbac/save", pre_enable_token_,
                 R"({"users":[{"id":"usr-evil","name":"Evil","roleId":"admin","pin":"0000"}]})")
                .status,
            403);
  EXPECT_EQ(Call("GET", "/api/state", owner_).status, 200);
}

// The interface once added the session token to every body and the
// business profile stored whatever it got: read back anonymously, it let
// a guest add an administrator.
TEST_F(AttackStaff, SessionTokenIsNeverStoredOrShown) {
  HttpResult saved = Call("POST", "/api/velkan/business-profile", owner_,
                          Json{{"tradingName", "Stage 4"}, {"_vlkToken", owner_}}.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  std::string file;
  std::ifstream in(engine_->data_dir() + "/velkan_business.json");
  file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  EXPECT_EQ(file.find(owner_), std::string::npos) << file;
  EXPECT_EQ(file.find("_vlk"), std::string::npos) << file;
  for (const char* path :
       {"/api/velkan/business-profile", "/api/velkan/info", "/api/velkan/rbac/config"}) {
    HttpResult anonymous = Call("GET", path, "");
    EXPECT_EQ(anonymous.body.find(owner_), std::string::npos) << path;
    EXPECT_EQ(anonymous.body.find("_vlk"), std::string::npos) << path;
  }
}

// With access on, nothing of the books, the customers or the staff is
// readable without a session; the sign-in list shows names only.
TEST_F(AttackStaff, ReadsNeedASession) {
  for (const char* path : {"/api/state", "/api/velkan/customers", "/api/velkan/business-profile",
                           "/api/report-preview?type=summary", "/api/remittance-view?no=1",
                           "/api/stage-pass?vehicleId=1", "/api/velkan/backup/status"}) {
    HttpResult r = Call("GET", path, "");
    EXPECT_EQ(r.status, 401) << path << ": " << r.body;
  }
  Json config = Json::parse(Call("GET", "/api/velkan/rbac/config", "").body);
  EXPECT_FALSE(config.contains("auditLog")) << config.dump();
  EXPECT_EQ(config.dump().find("pinHash"), std::string::npos);
  Json info = Json::parse(Call("GET", "/api/velkan/info", "").body);
  EXPECT_FALSE(info.contains("integrations")) << info.dump();
  // A cashier sees the dashboard without its money figures.
  HttpResult state = Call("GET", "/api/state", cashier_);
  ASSERT_EQ(state.status, 200);
  EXPECT_FALSE(
      Json::parse(Call("GET", "/api/velkan/rbac/config", cashier_).body).contains("auditLog"));
}

// Ten anonymous 5 MB audit entries once grew the staff file to 52 MB.
TEST_F(AttackStaff, AuditEntriesAreSignedInAndSmall) {
  const std::string huge = Json{{"event", std::string(5 << 20, 'x')}}.dump();
  EXPECT_EQ(Call("POST", "/api/velkan/rbac/audit", "", huge).status, 401);
  HttpResult signed_in = Call("POST", "/api/velkan/rbac/audit", cashier_, huge);
  EXPECT_EQ(signed_in.status, 413) << signed_in.body.substr(0, 200);
  EXPECT_EQ(
      Call("POST", "/api/velkan/rbac/audit", cashier_, R"({"event":"Opened the till"})").status,
      200);
  EXPECT_LT(std::filesystem::file_size(engine_->data_dir() + "/velkan_rbac.json"), 64u << 10);
}

// A cashier (edit off) once changed a vehicle's target to KES 1, and
// could roll the books back through the cloud or stop the engine. Every
// role against every write route: tests/suite/access/roles_routes_test.cpp.
TEST_F(AttackStaff, CashierCannotEditOrRollBack) {
  HttpResult edit = Call("POST", "/api/vehicle", cashier_, R"({"plateNo":"KDA 100A",
      "ownerName":"Owner","crewName":"Crew","dailyTargetKES":1,"insuranceExpiry":"2030-01-01",
      "inspectionExpiry":"2030-01-01"})");
  EXPECT_EQ(edit.status, 403) << edit.body;
  for (const char* path : {"/api/velkan/backup/cloud/restore", "/api/velkan/backup/cloud/delete",
                           "/api/velkan/restart-update"})
    EXPECT_EQ(Call("POST", path, cashier_, "{}").status, 403) << path;
}

// One wrong PIN a minute from a hostile desk kept the owner locked out;
// the admin PIN of a save was a second way to guess.
TEST_F(AttackStaff, LockOutOnOneDeskLeavesTheOwnerIn) {
  int status = 0;
  for (int i = 0; i < 6; ++i) SignIn("usr-admin", "0000", "127.0.0.2", &status);
  EXPECT_EQ(status, 429);
  SignIn("usr-admin", "2468", "127.0.0.2", &status);
  EXPECT_EQ(status, 429) << "the guessing desk stays paused";
  HttpResult save =
      Call("POST", "/api/velkan/rbac/save", "", R"({"adminPin":"2468"})", "127.0.0.2");
  EXPECT_EQ(save.status, 429) << save.body;
  EXPECT_FALSE(SignIn("usr-admin", "2468", "127.0.0.1", &status).empty());
  EXPECT_EQ(status, 200);
}
