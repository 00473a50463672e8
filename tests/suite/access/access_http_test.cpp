// Staff access over real HTTP: the gate's answers for real sessions of each
// role, and the save and sign-in rules as the interface meets them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "suite/core/json.h"
#include "tests/suite/access/gate_texts.h"
#include "tests/support/engine_harness.h"

using testsupport::EngineProcess;
using testsupport::HttpResult;

namespace {

using namespace gatetexts;
// Compared byte for byte with the body of a 422 save, so any change in the engine's key order,
// spacing or wording fails the tests that use it.
constexpr char kNoAdmin[] =
    R"({"ok":false,"error":"At least one active Owner / Administrator account must remain enabled."})";
constexpr char kAdminPinFirst[] =
    R"({"ok":false,"error":"Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff Access."})";

// Parses with no callback and the third argument false, so a body that is not JSON is never thrown
// out of the test; lookups on the result then fail the expectation that uses them.
TJson Json(const HttpResult& r) { return TJson::parse(r.body, nullptr, false); }

// Reads the whole file in binary, so the before and after copies around a refused save can be
// compared byte for byte; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Passing the gate means some answer came back that is neither 401 nor 403; a zero status counts
// as no answer. A 400 from a route that dislikes an empty body still counts as passed.
bool GatePassed(const HttpResult& r) { return r.status != 0 && r.status != 401 && r.status != 403; }

// The staff of the fixture: the owner with a PIN and one account per role.
TJson Staff() {
  // The order matters: users[0] is the owner and users[2] the viewer without a PIN, which later
  // tests index directly. "lock" exists only for the lockout test.
  return TJson::parse(R"([
    {"id":"usr-admin","name":"Admin / Owner","username":"admin","roleId":"admin","pin":"2468"},
    {"id":"usr-cash","name":"Cashier One","username":"cash","roleId":"cashier","pin":"1111"},
    {"id":"usr-view","name":"Viewer","username":"view","roleId":"viewer"},
    {"id":"usr-acct","name":"Accountant","username":"acct","roleId":"accountant","pin":"3333"},
    {"id":"usr-temp","name":"Temp Cashier","username":"temp","roleId":"cashier","pin":"4444"},
    {"id":"usr-lock","name":"Locky","username":"lock","roleId":"cashier","pin":"5555"}])");
}

// One engine serves every test of this suite, so what one test leaves behind (temp deactivated,
// lock's failed attempts, a new acct session) is still there for the tests after it.
class StaffAccessOn : public ::testing::Test {
 protected:
  // The first save carries no token and turns access on; it can only succeed because a fresh
  // engine starts with access off.
  static void SetUpTestSuite() {
    engine_ = new EngineProcess();
    ASSERT_TRUE(engine_->Start()) << engine_->console();
    TJson save = {{"enabled", true}, {"users", Staff()}};
    auto r = engine_->Post("/api/velkan/rbac/save", save.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // Raw static pointers, created here and freed in TearDownTestSuite, since the suite's state
    // must outlive each test object.
    tokens_ = new std::map<std::string, std::string>;
    // "lock" is never signed in here, so its failed-attempt count starts at zero in SignInRules;
    // "view" has no PIN and signs in with an empty one.
    for (auto [user, pin] : {std::pair{"admin", "2468"},
                             {"cash", "1111"},
                             {"view", ""},
                             {"acct", "3333"},
                             {"temp", "4444"}}) {
      auto login =
          engine_->Post("/api/velkan/rbac/login", TJson{{"username", user}, {"pin", pin}}.dump());
      ASSERT_EQ(login.status, 200) << user << " " << login.body;
      (*tokens_)[user] = Json(login)["token"];
    }
  }
  static void TearDownTestSuite() {
    delete engine_;
    delete tokens_;
  }
  // at() throws for any user not signed in during setup, such as "lock".
  static std::string Token(const std::string& user) { return tokens_->at(user); }
  // A request carrying `user`'s token in the query.
  static HttpResult As(const std::string& user, const std::string& method, const std::string& path,
                       const std::string& body = "") {
    // The token goes in the query as _vlk_tok, and a content type is sent only when there is a
    // body.
    return engine_->Call(method, path + "?_vlk_tok=" + Token(user), body,
                         body.empty() ? "" : "application/json");
  }
  // The config route passes the gate without a session; the token here decides whom it reports as
  // currentUser.
  static TJson Config(const std::string& user) {
    return Json(engine_->Get("/api/velkan/rbac/config?token=" + Token(user)));
  }

  static EngineProcess* engine_;
  static std::map<std::string, std::string>* tokens_;
};
EngineProcess* StaffAccessOn::engine_ = nullptr;
std::map<std::string, std::string>* StaffAccessOn::tokens_ = nullptr;

// The first loop covers reads, writes and deletes alike: every one must be refused with the
// sign-in text. The second covers preflights and the free paths, which must pass.
TEST_F(StaffAccessOn, WithoutASessionOnlySignInDiscoveryAndTheReducedDocumentsPass) {
  for (auto [method, path] : {std::pair{"POST", "/api/vehicle"},
                              {"GET", "/api/state"},
                              {"GET", "/api/vehicles"},
                              {"GET", "/api/velkan/customers"},
                              {"GET", "/api/velkan/business-profile"},
                              {"GET", "/api/velkan/backup/status"},
                              {"GET", "/api/velkan/sync/export"},
                              {"POST", "/api/velkan/rbac/audit"},
                              {"DELETE", "/api/velkan/customers"}}) {
    auto r = engine_->Call(method, path);
    EXPECT_EQ(r.status, 401) << method << " " << path;
    EXPECT_EQ(r.body, kSignIn) << method << " " << path;
  }
  for (auto [method, path] : {std::pair{"OPTIONS", "/api/vehicle"},
                              {"OPTIONS", "/api/velkan/backup/status"},
                              {"GET", "/api/velkan/sync/ping"},
                              {"GET", "/api/velkan/info"},
                              {"GET", "/api/velkan/rbac/config"}})
    EXPECT_TRUE(GatePassed(engine_->Call(method, path))) << method << " " << path;
  // A token that names no session is no session.
  auto forged = engine_->Post("/api/remittance?_vlk_tok=VLKSESS-000000000000000000000000", "{}");
  // A token of the right shape that belongs to no session is still refused with 401.
  EXPECT_EQ(forged.status, 401);
}

// Token lookup ignores case in both the parameter name and its value, finds the parameter anywhere
// in the query, and trims spaces from a _vlkToken in the body.
TEST_F(StaffAccessOn, TokenFromQueryInAnyCaseOrFromTheJsonBody) {
  const std::string lower = [] {
    std::string t = Token("cash");
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  }();
  EXPECT_TRUE(std::regex_match(Token("cash"), std::regex("VLKSESS-[0-9A-F]{24}"))) << Token("cash");
  EXPECT_TRUE(GatePassed(engine_->Post("/api/remittance?_VLK_TOK=" + lower, "{}")));
  EXPECT_TRUE(GatePassed(engine_->Post("/api/remittance?x=1&_vlk_tok=" + Token("cash"), "{}")));
  TJson body = {{"plate", "KDA 123A"}, {"_vlkToken", " " + Token("cash") + " "}};
  EXPECT_TRUE(GatePassed(engine_->Post("/api/remittance", body.dump())));
  // A _vlkToken that is a number rather than a string is not taken as a token, so the request has
  // no session.
  EXPECT_EQ(engine_->Post("/api/remittance", "{\"_vlkToken\":" + std::string("42}")).status, 401);
}

// Rows with status 0 need only pass the gate; the others must match both status and body exactly.
// For example, a cashier may read business-profile but is refused when posting it, as a settings
// change.
TEST_F(StaffAccessOn, EachRoleMeetsItsRow) {
  struct {
    const char* user;
    const char* method;
    const char* path;
    int status;          // 0: the gate lets it through
    const char* answer;  // expected refusal
  } cases[] = {
      {"cash", "POST", "/api/remittance", 0, nullptr},
      {"cash", "DELETE", "/api/velkan/customers", 403, kRestricted},
      {"cash", "GET", "/api/settings", 403, kRestricted},
      {"cash", "GET", "/api/velkan/backup/download", 403, kNoExport},
      {"cash", "POST", "/api/velkan/business-profile", 403, kRestricted},
      {"cash", "GET", "/api/velkan/business-profile", 0, nullptr},
      {"view", "POST", "/api/vehicle", 403, kReadOnly},
      {"view", "POST", "/api/parcel-view", 0, nullptr},
      {"view", "POST", "/api/velkan/backup/cloud/status", 0, nullptr},
      {"view", "GET", "/api/velkan/backup/status", 0, nullptr},
      {"acct", "GET", "/api/velkan/sync/export", 0, nullptr},
      {"acct", "POST", "/api/remittance", 403, kReadOnly},
      {"acct", "DELETE", "/api/vehicle", 403, kRestricted},
      {"admin", "DELETE", "/api/velkan/customers", 0, nullptr},
      {"admin", "GET", "/api/settings", 0, nullptr},
  };
  for (auto& c : cases) {
    // POSTs send "{}" so they reach the gate with a JSON body; other methods send none.
    auto r = As(c.user, c.method, c.path, std::string(c.method) == "POST" ? "{}" : "");
    std::string what = std::string(c.user) + " " + c.method + " " + c.path;
    if (c.status == 0) {
      EXPECT_TRUE(GatePassed(r)) << what << " -> " << r.status << " " << r.body;
    } else {
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.body, c.answer) << what;
    }
  }
}

// The token issued to temp in setup stays the same throughout; only the saved users list changes.
TEST_F(StaffAccessOn, SuspendedUserIsSignedOutAtTheNextWrite) {
  EXPECT_TRUE(GatePassed(As("temp", "POST", "/api/remittance", "{}")));
  // These users carry no pinHash, so the save must keep the stored hashes; the cash sign-ins at
  // the end prove it did.
  TJson users = Config("admin")["users"];  // as the interface holds them: no hashes
  for (auto& u : users)
    if (u["id"] == "usr-temp") u["active"] = false;
  TJson save = {{"token", Token("admin")}, {"users", users}};
  ASSERT_EQ(engine_->Post("/api/velkan/rbac/save", save.dump()).status, 200);

  auto r = As("temp", "POST", "/api/remittance", "{}");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, kSignIn);
  // Saving users the interface sent without hashes kept every PIN.
  EXPECT_EQ(engine_->Post("/api/velkan/rbac/login", R"({"username":"cash","pin":"9"})").status,
            401);
  EXPECT_EQ(engine_->Post("/api/velkan/rbac/login", R"({"username":"cash","pin":"1111"})").status,
            200);
}

// With access on, an unsigned remittance gets 401; after the file is switched off in place the
// same request gets the route's own 400, which shows the gate reread the file.
TEST_F(StaffAccessOn, TheGateFollowsTheFileWhenItIsChangedOutsideTheEngine) {
  const std::string file = engine_->data_dir() + "/velkan_rbac.json";
  const std::string on = ReadFile(file);
  ASSERT_EQ(engine_->Post("/api/remittance", "{}").status, 401);
  TJson off = TJson::parse(on);
  off["enabled"] = false;
  std::ofstream(file, std::ios::trunc) << off.dump(2);  // in place: same inode
  EXPECT_EQ(engine_->Post("/api/remittance", "{}").status, 400) << "the gate kept a stale answer";
  // The original bytes are put back so the tests after this one still find access on.
  std::ofstream(file, std::ios::trunc) << on;
  EXPECT_EQ(engine_->Post("/api/remittance", "{}").status, 401);
}

// users[0] is the owner, the only administrator, so deactivating it must be refused with 422 and
// leave the file byte for byte as it was.
TEST_F(StaffAccessOn, DeactivatingTheOnlyAdministratorChangesNothing) {
  const std::string file = engine_->data_dir() + "/velkan_rbac.json";
  const std::string before = ReadFile(file);
  TJson users = Config("admin")["users"];
  users[0]["active"] = false;
  auto r = engine_->Post("/api/velkan/rbac/save",
                         TJson{{"token", Token("admin")}, {"users", users}}.dump());
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, kNoAdmin);
  EXPECT_EQ(ReadFile(file), before);
  // Without the right, the save is refused before anything is looked at.
  auto denied = engine_->Post("/api/velkan/rbac/save",
                              TJson{{"token", Token("cash")}, {"users", users}}.dump());
  // A cashier's save is refused with 403 before the users are checked, and the file stays
  // unchanged as well.
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(ReadFile(file), before);
}

// Neither the config answer nor a sign-in answer may contain a pinHash or a "pin" key.
TEST_F(StaffAccessOn, PinsAndHashesNeverLeaveTheEngine) {
  for (const HttpResult& r :
       {engine_->Get("/api/velkan/rbac/config?_vlk_tok=" + Token("admin")),
        engine_->Post("/api/velkan/rbac/login", R"({"userId":"usr-acct","pin":"3333"})")}) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("pinHash"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("\"pin\""), std::string::npos) << r.body;
  }
  TJson cfg = Config("admin");
  EXPECT_EQ(cfg["currentUser"]["id"], "usr-admin");
  // hasPin is worked out from the stored hash: true for the owner, false for the viewer, who has
  // none.
  EXPECT_EQ(cfg["users"][0]["hasPin"], true);
  EXPECT_EQ(cfg["users"][2]["hasPin"], false);

  TJson stored = TJson::parse(ReadFile(engine_->data_dir() + "/velkan_rbac.json"));
  std::map<std::string, std::string> pins = {
      {"usr-admin", "2468"}, {"usr-cash", "1111"}, {"usr-acct", "3333"}};
  // On disk the reverse holds: no plain PIN and no hasPin, and each account checked here has a
  // hash of 64 lowercase hex digits.
  for (auto& u : stored["users"]) {
    EXPECT_FALSE(u.contains("pin")) << u.dump();
    EXPECT_FALSE(u.contains("hasPin")) << u.dump();
    if (pins.count(u["id"])) {
      std::string hash = u["pinHash"];
      EXPECT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{64}"))) << hash;
    }
  }
}

// Usernames match without regard to case, and userId works in place of a username.
TEST_F(StaffAccessOn, SignInRules) {
  // No PIN set: any PIN, or none, signs in.
  for (const char* body : {R"({"username":"VIEW","pin":"whatever"})", R"({"userId":"usr-view"})"})
    EXPECT_EQ(engine_->Post("/api/velkan/rbac/login", body).status, 200) << body;

  auto unknown = engine_->Post("/api/velkan/rbac/login", R"({"username":"nobody","pin":"1"})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"ok":false,"error":"User account not found."})");

  // A new audit entry is added at the front, so log[0] is the failed attempt, recorded under the
  // account's display name.
  const size_t audit_before = Config("admin")["auditLog"].size();
  auto wrong = engine_->Post("/api/velkan/rbac/login", R"({"username":"lock","pin":"0000"})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, R"({"ok":false,"error":"Incorrect PIN. Please try again."})");
  TJson log = Config("admin")["auditLog"];
  ASSERT_EQ(log.size(), audit_before + 1);
  EXPECT_EQ(log[0]["actor"], "Locky");
  EXPECT_EQ(log[0]["event"], "Failed PIN sign-in attempt blocked");

  // Attempts two to five are still plain 401s; the sixth is refused with 429 even with the right
  // PIN, so five failures lock the account.
  for (int i = 2; i <= 5; ++i)
    EXPECT_EQ(engine_->Post("/api/velkan/rbac/login", R"({"username":"lock","pin":"0000"})").status,
              401)
        << i;
  auto sixth = engine_->Post("/api/velkan/rbac/login", R"({"username":"lock","pin":"5555"})");
  EXPECT_EQ(sixth.status, 429);
  EXPECT_NE(Json(sixth)["error"].get<std::string>().find("Too many incorrect PIN attempts"),
            std::string::npos);
}

// A second sign-in opens a session of its own; ending it must leave the acct token from setup
// working.
TEST_F(StaffAccessOn, LogoutEndsOnlyThatSession) {
  auto login = engine_->Post("/api/velkan/rbac/login", R"({"username":"acct","pin":"3333"})");
  std::string token = Json(login)["token"];
  ASSERT_NE(token, Token("acct"));
  EXPECT_EQ(engine_->Post("/api/velkan/rbac/logout", TJson{{"token", token}}.dump()).body,
            R"({"ok":true})");
  EXPECT_EQ(engine_->Get("/api/velkan/sync/export?_vlk_tok=" + token).status, 401);
  EXPECT_TRUE(GatePassed(As("acct", "GET", "/api/velkan/sync/export")));
  const size_t audit = Config("admin")["auditLog"].size();
  // Logging out an unknown token still answers ok but adds nothing to the audit log.
  EXPECT_EQ(engine_->Post("/api/velkan/rbac/logout", R"({"token":"VLKSESS-NOPE"})").body,
            R"({"ok":true})");
  EXPECT_EQ(Config("admin")["auditLog"].size(), audit);
}

// A new installation: access off, the owner without a PIN.
class StaffAccessOff : public ::testing::Test {
 protected:
  // A second engine, separate from StaffAccessOn's, so access stays off and the owner has no PIN.
  static void SetUpTestSuite() {
    engine_ = new EngineProcess();
    ASSERT_TRUE(engine_->Start()) << engine_->console();
  }
  static void TearDownTestSuite() { delete engine_; }
  static EngineProcess* engine_;
};
EngineProcess* StaffAccessOff::engine_ = nullptr;

// With access off, deletes, settings and exports all pass. The config names the owner as current
// but issues no token.
TEST_F(StaffAccessOff, EverythingPassesAndTheOwnerIsCurrent) {
  for (auto [method, path] : {std::pair{"DELETE", "/api/velkan/customers"},
                              {"POST", "/api/vehicle"},
                              {"GET", "/api/settings"},
                              {"GET", "/api/velkan/backup/download"}})
    EXPECT_TRUE(GatePassed(engine_->Call(method, path))) << method << " " << path;
  TJson cfg = Json(engine_->Get("/api/velkan/rbac/config"));
  EXPECT_EQ(cfg["enabled"], false);
  EXPECT_EQ(cfg["currentUser"]["id"], "usr-admin");
  EXPECT_EQ(cfg["currentUser"]["hasPin"], false);
  EXPECT_FALSE(cfg.contains("token"));
}

// Turning access on while the owner has no PIN is refused with 422 and leaves the file untouched.
TEST_F(StaffAccessOff, TurningAccessOnNeedsAnAdministratorPin) {
  const std::string file = engine_->data_dir() + "/velkan_rbac.json";
  const std::string before = ReadFile(file);
  auto r = engine_->Post("/api/velkan/rbac/save", R"({"enabled":true})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, kAdminPinFirst);
  EXPECT_EQ(ReadFile(file), before);
}

// A save without a token while access is off signs the owner in: the answer carries a fresh token.
// The new user is given an id ending in "-1".
TEST_F(StaffAccessOff, SaveWithoutTokenSignsTheOwnerInAndNamesNewUsers) {
  TJson users = TJson::parse(R"([
    {"id":"usr-admin","name":"Admin / Owner","username":"admin","roleId":"admin"},
    {"name":"New Clerk","username":"clerk","roleId":"cashier","pin":" 7777 ","hasPin":false}])");
  auto r = engine_->Post("/api/velkan/rbac/save", TJson{{"users", users}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  TJson cfg = Json(r);
  EXPECT_TRUE(
      std::regex_match(cfg["token"].get<std::string>(), std::regex("VLKSESS-[0-9A-F]{24}")));
  EXPECT_EQ(cfg["currentUser"]["id"], "usr-admin");
  std::string new_id = cfg["users"][1]["id"];
  EXPECT_TRUE(std::regex_match(new_id, std::regex(R"(usr-\d+-1)"))) << new_id;
  // hasPin follows the PIN that was sent, not the false the client claimed, and the PIN itself
  // never appears in the answer.
  EXPECT_EQ(cfg["users"][1]["hasPin"], true);
  EXPECT_EQ(cfg["auditLog"][0]["event"], "Updated staff users, roles & screen permissions");
  EXPECT_EQ(r.body.find("7777"), std::string::npos);
  // The trimmed PIN was kept as a hash: it signs the new user in.
  auto login =
      engine_->Post("/api/velkan/rbac/login", TJson{{"userId", new_id}, {"pin", "7777"}}.dump());
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(Json(login)["user"]["name"], "New Clerk");
}

}  // namespace
