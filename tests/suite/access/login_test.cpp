// Sign-in and the admin PIN of a save against a pinned clock: wrong PINs,
// the pause after five of them, and its end.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/suite/access/access_fixture.h"

namespace {

using namespace std::chrono_literals;

class LoginTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    platform::PinClock(t0_);
    TJson d = TVelkanManager::DefaultRbacDocument();
    d["enabled"] = true;
    d["users"][0]["pinHash"] = M().HashPin("usr-admin", "2468");
    M().SaveRbac(d);
  }
  void TearDown() override {
    platform::PinClock(std::nullopt);
    AccessTest::TearDown();
  }
  Answer Login(const char* pin) {
    return Call("POST", "/api/velkan/rbac/login", {{"username", "Admin"}, {"pin", pin}});
  }
  std::vector<std::string> AuditEvents() {
    std::vector<std::string> events;
    TJson doc = M().LoadRbac();
    for (auto& e : doc["auditLog"]) events.push_back(e["event"]);
    return events;
  }

  const platform::Clock::time_point t0_ = platform::LocalTimePoint(2026, 5, 4, 8, 0, 0);
};

TEST_F(LoginTest, SixthWrongPinIsRefusedForAMinuteEvenWithTheRightPin) {
  for (int i = 0; i < 5; ++i) {
    auto a = Login("1111");
    EXPECT_EQ(a.status, 401) << i;
    EXPECT_EQ(a.json["error"], "Incorrect PIN. Please try again.");
  }
  platform::PinClock(t0_ + 20s);
  auto refused = Login("2468");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json["ok"], false);
  EXPECT_EQ(refused.json["retryAfterSeconds"], 40);
  EXPECT_EQ(refused.json["error"],
            "Too many incorrect PIN attempts. Please wait 40 seconds before trying again.");
  EXPECT_FALSE(refused.json.contains("token"));

  auto events = AuditEvents();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], "Sign-in refused: too many incorrect PIN attempts");
  for (int i = 1; i < 6; ++i) EXPECT_EQ(events[i], "Failed PIN sign-in attempt blocked");

  // Another account is not paused, from this address (five wrong from it
  // are not yet its limit) or another.
  TJson d = M().LoadRbac();
  d["users"].push_back(
      {{"id", "usr-9"}, {"roleId", "viewer"}, {"pinHash", M().HashPin("usr-9", "1")}});
  M().SaveRbac(d);
  const std::string other = R"({"userId":"usr-9","pin":"1"})";
  EXPECT_EQ(Send("POST", "/api/velkan/rbac/login", other).status, 200);
  EXPECT_EQ(Send("POST", "/api/velkan/rbac/login", other, "", "10.0.0.8").status, 200);

  platform::PinClock(t0_ + 61s);
  auto ok = Login("2468");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json["user"]["id"], "usr-admin");
  // The correct PIN started the count over.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Login("0000").status, 401);
  EXPECT_EQ(Login("2468").status, 200);
}

TEST_F(LoginTest, WrongAdminPinsOnASaveArePausedToo) {
  TJson save = {{"adminPin", "1357"}, {"auditNote", "try"}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Call("POST", "/api/velkan/rbac/save", save).status, 403);
  auto refused = Call("POST", "/api/velkan/rbac/save", {{"adminPin", "2468"}});
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json["retryAfterSeconds"], 60);
  platform::PinClock(t0_ + 60s);
  auto ok = Call("POST", "/api/velkan/rbac/save", {{"adminPin", "2468"}, {"auditNote", "done"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json["auditLog"][0]["event"], "done");
  EXPECT_EQ(ok.json["auditLog"][0]["actor"], "Admin / Owner");
}

// One wrong PIN a minute from a hostile machine, on the sign-in route and
// the admin PIN of a save alike, must not keep the owner out of the office.
TEST_F(LoginTest, AGuestsLockOutDoesNotKeepTheOwnerOutFromTheDesk) {
  const std::string guest = "192.168.1.99", desk = "192.168.1.20";
  const std::string wrong_login = R"({"username":"admin","pin":"1111"})";
  const std::string wrong_save = R"({"adminPin":"1111"})";
  for (int minute = 0; minute < 10; ++minute) {
    platform::PinClock(t0_ + std::chrono::minutes(minute));
    // Both channels count for the owner's account and the guest's address.
    auto r = Send("POST", "/api/velkan/rbac/" + std::string(minute % 2 ? "save" : "login"),
                  minute % 2 ? wrong_save : wrong_login, "", guest);
    // After five the pause lasts a minute, so each of these is still tried.
    EXPECT_EQ(r.status, minute % 2 ? 403 : 401) << minute;
  }
  // The guest's right PIN is refused on both channels...
  EXPECT_EQ(
      Send("POST", "/api/velkan/rbac/login", R"({"username":"admin","pin":"2468"})", "", guest)
          .status,
      429);
  EXPECT_EQ(Send("POST", "/api/velkan/rbac/save", R"({"adminPin":"2468"})", "", guest).status, 429);
  // ...while the owner at the desk signs in, and the save's admin PIN works there too.
  auto owner =
      Send("POST", "/api/velkan/rbac/login", R"({"username":"admin","pin":"2468"})", "", desk);
  EXPECT_EQ(owner.status, 200) << owner.body;
  EXPECT_EQ(Send("POST", "/api/velkan/rbac/save", R"({"adminPin":"2468"})", "", desk).status, 200);
}

TEST_F(LoginTest, WrongAdminPinsCountForTheAdministratorsSignIn) {
  // Five addresses, one wrong admin PIN each: no address is paused, the
  // owner's account is, for those five.
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(Send("POST", "/api/velkan/rbac/save", R"({"adminPin":"9999"})", "",
                   "10.1.1." + std::to_string(i))
                  .status,
              403);
  const std::string login = R"({"username":"admin","pin":"2468"})";
  auto r = Send("POST", "/api/velkan/rbac/login", login, "", "10.1.1.3");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.json()["retryAfterSeconds"], 60);
  EXPECT_EQ(Send("POST", "/api/velkan/rbac/login", login, "", "10.1.1.6").status, 200);
}

}  // namespace
