// Sessions against a pinned clock: where the token comes from, the rights
// the gate hands the routes, expiry, the events that end every session, the
// reduced configuration before sign-in and the audit route's limits.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "suite/access/rbac.h"
#include "tests/suite/access/access_fixture.h"

namespace {

using namespace std::chrono_literals;

class SessionsTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    platform::PinClock(t0_);
    TJson d = TVelkanManager::DefaultRbacDocument();
    d["enabled"] = true;
    d["users"] = TJson::array();
    for (auto [id, name, role, pin] : {std::tuple{"usr-admin", "Admin / Owner", "admin", "2468"},
                                       {"usr-boss", "Shift Boss", "manager", "4444"},
                                       {"usr-cash", "Cashier One", "cashier", "1111"},
                                       {"usr-acct", "Accountant", "accountant", "3333"},
                                       {"usr-view", "Viewer", "viewer", "5555"}})
      d["users"].push_back({{"id", id},
                            {"name", name},
                            {"username", std::string(id).substr(4)},
                            {"roleId", role},
                            {"pinHash", M().HashPin(id, pin)},
                            {"active", true}});
    M().SaveRbac(d);
  }
  void TearDown() override {
    platform::PinClock(std::nullopt);
    AccessTest::TearDown();
  }
  std::string Login(const std::string& id, const std::string& pin) {
    auto r = Send("POST", "/api/velkan/rbac/login", TJson{{"userId", id}, {"pin", pin}}.dump());
    EXPECT_EQ(r.status, 200) << id << " " << r.body;
    return r.json().value("token", "");
  }
  // True when the gate let a dashboard read through with `token` in the
  // session header.
  bool Reads(const std::string& token) {
    auto r = Send("GET", "/api/state", "", token);
    if (r.handled) {
      EXPECT_EQ(r.body, kRbacSignInRequired);
    }
    return !r.handled;
  }
  void At(platform::Clock::duration later) { platform::PinClock(t0_ + later); }
  TJson Save(const TJson& body) {
    auto r = Send("POST", "/api/velkan/rbac/save", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }

  const platform::Clock::time_point t0_ = platform::LocalTimePoint(2026, 5, 4, 8, 0, 0);
};

TEST_F(SessionsTest, TokenFromTheHeaderFirstThenTheQueryThenTheBody) {
  const std::string cash = Login("usr-cash", "1111");
  const std::string bogus = "VLKSESS-000000000000000000000000";
  EXPECT_FALSE(Send("GET", "/api/state", "", cash).handled);
  EXPECT_FALSE(Send("GET", "/api/state", "", "", "", "_vlk_tok=" + cash).handled);
  // A header is taken as it is: a dead one is not rescued by the query.
  EXPECT_EQ(Send("GET", "/api/state", "", bogus, "", "_vlk_tok=" + cash).status, 401);
  EXPECT_FALSE(Send("GET", "/api/state", "", cash, "", "_vlk_tok=" + bogus).handled);
  EXPECT_FALSE(Send("POST", "/api/remittance", TJson{{"_vlkToken", cash}}.dump()).handled);
  EXPECT_EQ(Send("POST", "/api/remittance", TJson{{"_vlkToken", bogus}}.dump()).status, 401);
}

TEST_F(SessionsTest, TheGrantCarriesTheRightsOfTheSessionsRole) {
  struct {
    const char* id;
    const char* pin;
    bool create, edit, remove, exportData, financials, settings, users;
  } roles[] = {
      {"usr-admin", "2468", true, true, true, true, true, true, true},
      {"usr-boss", "4444", true, true, false, true, true, false, false},
      {"usr-cash", "1111", true, false, false, false, false, false, false},
      {"usr-acct", "3333", false, false, false, true, true, false, false},
      {"usr-view", "5555", false, false, false, false, false, false, false},
  };
  for (auto& r : roles) {
    auto e = Send("GET", "/api/vehicles", "", Login(r.id, r.pin));
    ASSERT_FALSE(e.handled) << r.id << " " << e.body;
    const TAccessGrant& g = e.grant;
    EXPECT_TRUE(g.GateOn && g.SignedIn) << r.id;
    EXPECT_EQ(g.UserId, r.id);
    EXPECT_EQ(
        std::tuple(g.CanCreate, g.CanEdit, g.CanDelete, g.CanExport, g.CanViewFinancials,
                   g.CanManageSettings, g.CanManageUsers),
        std::tuple(r.create, r.edit, r.remove, r.exportData, r.financials, r.settings, r.users))
        << r.id;
  }
  // Without a session on a free path: nothing granted.
  auto anonymous = Send("GET", "/api/velkan/sync/ping");
  EXPECT_TRUE(anonymous.grant.GateOn);
  EXPECT_FALSE(anonymous.grant.SignedIn || anonymous.grant.CanCreate ||
               anonymous.grant.CanViewFinancials || anonymous.grant.CanManageUsers);
  // With staff access off: everything, for everyone.
  TJson d = M().LoadRbac();
  d["enabled"] = false;
  M().SaveRbac(d);
  auto off = Send("GET", "/api/vehicles");
  EXPECT_FALSE(off.handled);
  EXPECT_FALSE(off.grant.GateOn);
  EXPECT_TRUE(off.grant.CanEdit && off.grant.CanViewFinancials && off.grant.CanManageUsers);
}

TEST_F(SessionsTest, SessionsEndAfterTwelveIdleHoursOrSevenDays) {
  const std::string idle = Login("usr-cash", "1111");
  At(11h + 59min);
  EXPECT_TRUE(Reads(idle));
  At(23h + 58min);  // 11:59 after its last use
  EXPECT_TRUE(Reads(idle));
  At(36h);  // 12:02 after its last use
  EXPECT_FALSE(Reads(idle));
  EXPECT_FALSE(Reads(idle)) << "an ended session stays ended";

  At(36h);
  const std::string busy = Login("usr-cash", "1111");
  for (int step = 1; step <= 16; ++step) {  // used every 10 hours: 160 h in all
    At(36h + step * 10h);
    ASSERT_TRUE(Reads(busy)) << step;
  }
  At(36h + 170h);  // 7 days and 2 hours after sign-in, 10 hours after last use
  EXPECT_FALSE(Reads(busy));
}

// Tokens handed out over and over (anyone may while access is off) make
// room by dropping the session idle longest, never the one in use.
TEST_F(SessionsTest, TheSessionTableStaysBounded) {
  const TJson owner = *TVelkanManager::FindUser(M().LoadRbac(), "usr-admin");
  const std::string first = M().NewSessionToken(owner);
  At(1s);
  const std::string used = M().NewSessionToken(owner);
  for (int i = 0; i < 1100; ++i) {
    At(2s + i * 1ms);
    if (i % 100 == 0) ASSERT_TRUE(Reads(used)) << i;  // used again now and then
    M().NewSessionToken(owner);
  }
  EXPECT_FALSE(Reads(first));
  EXPECT_TRUE(Reads(used));
}

TEST_F(SessionsTest, LimitsAreSavedShownAndBounded) {
  const std::string admin = Login("usr-admin", "2468");
  TJson cfg = Save({{"token", admin}, {"sessionIdleHours", 1}, {"sessionMaxDays", 2}});
  EXPECT_EQ(cfg["sessionIdleHours"], 1);
  EXPECT_EQ(cfg["sessionMaxDays"], 2);
  EXPECT_EQ(M().LoadRbac()["sessionIdleHours"], 1);
  EXPECT_TRUE(Reads(admin)) << "a change of limits is no reason to sign anyone out";
  At(59min);
  EXPECT_TRUE(Reads(admin));
  At(2h);
  EXPECT_FALSE(Reads(admin));

  const std::string again = Login("usr-admin", "2468");
  for (TJson bad : {TJson{{"sessionIdleHours", 0}}, TJson{{"sessionIdleHours", "12"}},
                    TJson{{"sessionIdleHours", 721}}, TJson{{"sessionMaxDays", 366}},
                    TJson{{"sessionMaxDays", -1}}}) {
    bad["token"] = again;
    auto r = Send("POST", "/api/velkan/rbac/save", bad.dump());
    EXPECT_EQ(r.status, 422) << bad.dump();
    EXPECT_EQ(r.body, kSessionLimitsInvalid);
  }
  EXPECT_EQ(M().LoadRbac()["sessionIdleHours"], 1);
  // A save that does not mention them keeps them (the interface sends none).
  Save({{"token", again}, {"autoLockMinutes", 5}});
  EXPECT_EQ(M().LoadRbac()["sessionMaxDays"], 2);
}

TEST_F(SessionsTest, SwitchingAccessOnEndsTokensHandedOutWhileItWasOff) {
  TJson d = M().LoadRbac();
  d["enabled"] = false;
  M().SaveRbac(d);
  // While access is off anyone may save and is handed the owner's token.
  const std::string handed = Save(TJson::object())["token"];
  const std::string signed_in = Login("usr-cash", "1111");

  TJson on = Save({{"enabled", true}});
  EXPECT_FALSE(Reads(handed));
  EXPECT_FALSE(Reads(signed_in));
  // The one who switched it on is answered a fresh session.
  ASSERT_TRUE(on.contains("token"));
  EXPECT_NE(on["token"], handed);
  EXPECT_TRUE(Reads(on["token"]));
  // A save that leaves access on ends nothing.
  const std::string cash = Login("usr-cash", "1111");
  Save({{"token", on["token"]}, {"auditNote", "kept"}});
  EXPECT_TRUE(Reads(cash));
}

TEST_F(SessionsTest, ChangingAnAdministratorPinEndsEverySession) {
  const std::string admin = Login("usr-admin", "2468");
  const std::string cash = Login("usr-cash", "1111");
  TJson users = M().BuildRbacConfigJson(M().LoadRbac(), admin)["users"];

  // Other PINs (a manager's included: managers cannot manage users) end nothing.
  users[1]["pin"] = "8888";
  users[2]["pin"] = "7777";
  TJson kept = Save({{"token", admin}, {"users", users}});
  EXPECT_EQ(kept["token"], admin);
  EXPECT_TRUE(Reads(admin));
  EXPECT_TRUE(Reads(cash));

  users = kept["users"];
  users[0]["pin"] = "13579";
  TJson changed = Save({{"token", admin}, {"users", users}});
  EXPECT_FALSE(Reads(admin));
  EXPECT_FALSE(Reads(cash));
  ASSERT_TRUE(changed.contains("token"));
  EXPECT_NE(changed["token"], admin);
  EXPECT_TRUE(Reads(changed["token"]));
  EXPECT_EQ(changed["currentUser"]["id"], "usr-admin");
}

TEST_F(SessionsTest, BeforeSignInTheConfigurationHoldsOnlyWhatTheSignInScreenNeeds) {
  TJson shown = Send("GET", "/api/velkan/rbac/config").json();
  std::vector<std::string> keys;
  for (auto& [k, v] : shown.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "enabled", "requireLoginOnStart", "users",
                                            "currentUser", "signInOnly"}));
  ASSERT_EQ(shown["users"].size(), 5u);
  EXPECT_EQ(shown["users"][2], TJson::parse(R"({"id":"usr-cash","name":"Cashier One",
      "username":"cash","roleId":"cashier","active":true})"));
  EXPECT_TRUE(shown["currentUser"].is_null());

  // The audit log only for a session that may manage users.
  const std::string cash = Login("usr-cash", "1111");
  TJson as_cashier = Send("GET", "/api/velkan/rbac/config", "", cash).json();
  EXPECT_EQ(as_cashier["currentUser"]["id"], "usr-cash");
  EXPECT_EQ(as_cashier["roles"].size(), 5u);
  EXPECT_FALSE(as_cashier.contains("auditLog"));
  TJson login =
      Send("POST", "/api/velkan/rbac/login", R"({"userId":"usr-cash","pin":"1111"})").json();
  EXPECT_FALSE(login["config"].contains("auditLog"));
  TJson as_admin =
      Send("GET", "/api/velkan/rbac/config", "", "", "", "token=" + Login("usr-admin", "2468"))
          .json();
  EXPECT_GE(as_admin["auditLog"].size(), 2u);
}

TEST_F(SessionsTest, AuditEntriesComeFromASessionSpeakForItAndAreCapped) {
  const std::string event = R"({"event":"Opened the cash drawer","actor":"Admin / Owner"})";
  auto anonymous = Send("POST", "/api/velkan/rbac/audit", event);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, kRbacSignInRequired);
  // Even straight to the handler, past the gate.
  int status = 0;
  EXPECT_EQ(M().HandleRbacAudit(TJson::parse(event), status, ""), kRbacSignInRequired);
  EXPECT_EQ(status, 401);

  // A viewer may note an event; the actor is the session's user.
  const std::string viewer = Login("usr-view", "5555");
  EXPECT_EQ(Send("POST", "/api/velkan/rbac/audit", event, viewer).status, 200);
  TJson log = M().LoadRbac()["auditLog"];
  EXPECT_EQ(log[0]["actor"], "Viewer");
  EXPECT_EQ(log[0]["event"], "Opened the cash drawer");

  const size_t entries = log.size();
  for (size_t bytes : {kMaxAuditEventBytes + 1, size_t{5} << 20}) {
    auto r = Send("POST", "/api/velkan/rbac/audit",
                  TJson{{"event", std::string(bytes, 'x')}}.dump(), viewer);
    EXPECT_EQ(r.status, 413) << bytes;
    EXPECT_EQ(r.body, kAuditEventTooLong);
  }
  EXPECT_EQ(M().LoadRbac()["auditLog"].size(), entries);
  EXPECT_EQ(Send("POST", "/api/velkan/rbac/audit",
                 TJson{{"event", std::string(kMaxAuditEventBytes, 'x')}}.dump(), viewer)
                .status,
            200);

  // With access off anyone may still write one, within the same cap.
  TJson d = M().LoadRbac();
  d["enabled"] = false;
  M().SaveRbac(d);
  EXPECT_EQ(Send("POST", "/api/velkan/rbac/audit", event).status, 200);
  EXPECT_EQ(M().LoadRbac()["auditLog"][0]["actor"], "Admin / Owner");
  EXPECT_EQ(Send("POST", "/api/velkan/rbac/audit",
                 TJson{{"event", std::string(size_t{5} << 20, 'x')}}.dump())
                .status,
            413);
}

// The background cloud push reads the state with no one signed in.
TEST_F(SessionsTest, TheEnginesOwnTokenReadsOnlyTheStateAndOnlyFromLoopback) {
  const std::string own = M().EngineStateToken();
  EXPECT_EQ(M().EngineStateToken(), own);
  auto state = Send("GET", "/api/state", "", own, "127.0.0.1");
  EXPECT_FALSE(state.handled);
  EXPECT_TRUE(state.grant.SignedIn && state.grant.CanViewFinancials);
  struct {
    const char* method;
    const char* path;
    const char* address;
  } refused[] = {{"GET", "/api/state", "192.168.1.30"},
                 {"GET", "/api/state", ""},
                 {"GET", "/api/vehicles", "127.0.0.1"},
                 {"POST", "/api/vehicle", "127.0.0.1"},
                 {"GET", "/api/velkan/sync/export", "127.0.0.1"}};
  for (auto& r : refused)
    EXPECT_EQ(Send(r.method, r.path, "{}", own, r.address).status, 401)
        << r.method << " " << r.path << " " << r.address;
  // Another manager (another run) has another token.
  TVelkanManager other("tarovelo-fleet", "Tarovelo", root_ + "/other", 19016);
  EXPECT_NE(other.EngineStateToken(), own);
}

TEST_F(SessionsTest, ErrorReportsWithoutASessionAreCappedAtSixteenKilobytes) {
  std::string big(kMaxErrorReportBytes + 1, ' ');
  auto r = Send("POST", "/api/velkan/error-report", big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, kErrorReportTooLarge);
  // At the cap the gate lets it through (the handler itself is not run
  // here: it would call the vendor).
  std::string answer;
  int status = 0;
  TAccessGrant grant;
  std::string fits(kMaxErrorReportBytes, ' ');
  EXPECT_FALSE(M().RbacGate(TSuiteRequest{"POST", "/api/velkan/error-report", "", fits, "", ""},
                            grant, answer, status));
}

}  // namespace
