// The stored side of staff access: PIN hashes, the default document, the
// lookups, the permission test and the audit log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "tests/suite/access/access_fixture.h"

namespace {

// Parses a JSON literal into a TJson, so each case below can be written as the stored document
// would look.
TJson Doc(const char* text) { return TJson::parse(text); }

TEST_F(AccessTest, PinHashIsSaltedTrimmedAndEmptyForBlanks) {
  const std::string h = M().HashPin("usr-1", "1234");
  EXPECT_TRUE(std::regex_match(h, std::regex("[0-9a-f]{64}"))) << h;
  // Surrounding whitespace in both the user id and the PIN is trimmed before hashing, so this
  // gives the same 64-hex-digit hash as the clean pair.
  EXPECT_EQ(M().HashPin(" usr-1 ", " \t1234\r\n"), h);
  EXPECT_NE(M().HashPin("usr-2", "1234"), h);
  EXPECT_NE(M().HashPin("usr-1", "1235"), h);
  // A blank or whitespace-only PIN hashes to the empty string, the same value the default owner's
  // pinHash holds.
  EXPECT_EQ(M().HashPin("usr-1", ""), "");
  EXPECT_EQ(M().HashPin("usr-1", " \t "), "");

  // A manager built with another app and folder hashes the same id and PIN differently, so the
  // salt is not the user id alone.
  TVelkanManager other("another-app", "Other", root_ + "/other", 19016);
  EXPECT_NE(other.HashPin("usr-1", "1234"), h);
}

TEST_F(AccessTest, DefaultDocumentHasThePresetsAndTheOwner) {
  TJson d = TVelkanManager::DefaultRbacDocument();
  std::vector<std::string> keys;
  for (auto& [k, v] : d.items()) keys.push_back(k);
  // items() is compared in the document's own order, not sorted, so this also fixes the order in
  // which the default document adds its keys.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"enabled", "requireLoginOnStart", "autoLockMinutes", "roles",
                                      "users", "auditLog", "sessionIdleHours", "sessionMaxDays"}));
  EXPECT_EQ(d["sessionIdleHours"], 12);
  EXPECT_EQ(d["sessionMaxDays"], 7);
  EXPECT_EQ(d["enabled"], false);
  std::vector<std::string> ids;
  for (auto& r : d["roles"]) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"admin", "manager", "cashier", "accountant", "viewer"}));
  // Spot checks where a slip would change who may do what.
  EXPECT_EQ(d["roles"][2]["actions"]["canCreate"], true);
  EXPECT_EQ(d["roles"][2]["actions"]["canEdit"], false);
  EXPECT_EQ(d["roles"][3]["actions"]["canExport"], true);
  EXPECT_EQ(d["roles"][1]["actions"]["canDelete"], false);
  EXPECT_EQ(d["roles"][4]["allowedViews"], TJson::array({"0"}));
  EXPECT_EQ(d["roles"][4]["allowedSuiteTabs"], TJson::array());
  ASSERT_EQ(d["users"].size(), 1u);
  EXPECT_EQ(d["users"][0]["id"], "usr-admin");
  EXPECT_EQ(d["users"][0]["pinHash"], "");
  EXPECT_EQ(d["users"][0]["actions"].size(), 8u);
}

TEST_F(AccessTest, UnusableFileLoadsAsDefaultAndSavesArePrivate) {
  std::filesystem::create_directories(root_ + "/data");
  // A non-object, a null, malformed text and an empty file each load as the default document
  // instead of failing.
  for (const char* text : {"[1,2]", "null", "{broken", ""}) {
    std::ofstream(RbacPath()) << text;
    TJson d = M().LoadRbac();
    EXPECT_EQ(d["users"][0]["id"], "usr-admin") << text;
    EXPECT_EQ(d["roles"].size(), 5u) << text;
  }
  // With the folder gone, the save below must create it again.
  std::filesystem::remove_all(root_ + "/data");  // a save recreates the folder
  TJson d = Doc(R"({"enabled":true,"users":[{"id":"u1","name":"Ünï"}],"custom":{"x":[1]}})");
  M().SaveRbac(d);
  // The round trip keeps unknown keys and non-ASCII text as they were.
  EXPECT_EQ(M().LoadRbac(), d);
  struct stat st {};
  ASSERT_EQ(stat(RbacPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(AccessTest, FindUserMatchesIdOrUsernameIgnoringCase) {
  // The number 7 and the string "x" are not objects; the lookups must step over them.
  TJson d = Doc(R"({"users":[7,{"id":"usr-admin","username":"admin"},
                             {"id":"usr-2","username":"Jane"}],
                    "roles":["x",{"id":"Cashier"}]})");
  struct {
    const char* key;
    const char* id;  // nullptr: none
  } cases[] = {{"ADMIN", "usr-admin"}, {"usr-admin", "usr-admin"},
               {" jane ", "usr-2"},    {"USR-2", "usr-2"},
               {"", nullptr},          {"adm", nullptr}};
  for (auto& c : cases) {
    const TJson* u = TVelkanManager::FindUser(d, c.key);
    if (!c.id)
      EXPECT_EQ(u, nullptr) << c.key;
    else
      EXPECT_TRUE(u && (*u)["id"] == c.id) << c.key;
  }
  EXPECT_NE(TVelkanManager::FindRole(d, "cashier"), nullptr);
  // A users value that is an object instead of an array finds no one.
  EXPECT_EQ(TVelkanManager::FindUser(Doc(R"({"users":{}})"), "admin"), nullptr);
}

TEST_F(AccessTest, PermissionRules) {
  TJson d = Doc(R"({"roles":[
      {"id":"full","fullAccess":true},
      {"id":"clerk","actions":{"canCreate":true,"canEdit":"yes"}}]})");
  struct {
    const char* user;
    const char* flag;
    bool expect;
  } cases[] = {
      {R"({"roleId":"Admin"})", "canManageUsers", true},  // no such role needed
      {R"({"roleId":"full"})", "canDelete", true},
      {R"({"roleId":"full","active":false})", "canCreate", false},
      {R"({"roleId":"Admin","active":false})", "canCreate", false},
      {R"({"roleId":"full","active":"no"})", "canCreate", true},  // non-Boolean reads as active
      {R"({"roleId":"clerk"})", "canCreate", true},
      {R"({"roleId":"clerk"})", "canEdit", false},  // not a Boolean
      {R"({"roleId":"clerk"})", "canDelete", false},
      {R"({"roleId":"clerk","useCustomPermissions":true})", "canCreate", true},  // falls back
      {R"({"roleId":"clerk","useCustomPermissions":true,"actions":{"canDelete":true}})",
       "canDelete", true},
      {R"({"roleId":"clerk","useCustomPermissions":true,"actions":{"canDelete":true}})",
       "canCreate", false},
      {R"({"roleId":"clerk","useCustomPermissions":false,"actions":{"canDelete":true}})",
       "canDelete", false},
      {R"({"roleId":"gone","useCustomPermissions":true,"actions":{"canExport":true}})", "canExport",
       true},
      {R"({"roleId":"gone"})", "canCreate", false},
  };
  for (auto& c : cases) {
    TJson user = Doc(c.user);
    EXPECT_EQ(TVelkanManager::HasPermission(d, &user, c.flag), c.expect) << c.user << " " << c.flag;
  }
  // A null user has no permission.
  EXPECT_FALSE(TVelkanManager::HasPermission(d, nullptr, "canCreate"));
}

// A fraction beyond any integer was once converted with undefined behaviour.
TEST_F(AccessTest, SaveRoundsAutoLockMinutesAndKeepsTheOldValueForNumbersOutOfRange) {
  struct Case {
    const char* stored;
    const char* sent;  // "" sends no autoLockMinutes
    long long saved;
  };
  // Halves round to the even neighbour (2.5 to 2, 3.5 to 4); 1e300 and -9.3e18 lie outside long
  // long, so the stored 5 or 7 stays; an out-of-range stored value with nothing sent is saved as
  // 0.
  const Case cases[] = {
      {"5", "2.5", 2},  {"5", "3.5", 4},        {"5", "1e300", 5},
      {"1e300", "", 0}, {"-1e300", "-7.0", -7}, {"7", "-9.3e18", 7},
  };
  for (const Case& c : cases) {
    TJson stored = TVelkanManager::DefaultRbacDocument();
    stored["autoLockMinutes"] = TJson::parse(c.stored);
    M().SaveRbac(stored);
    TJson body = TJson::object();
    if (*c.sent) body["autoLockMinutes"] = TJson::parse(c.sent);
    int status = 0;
    // The default document has access off, so the save succeeds with no admin PIN.
    M().HandleRbacSave(body, status);
    EXPECT_EQ(status, 200) << c.stored << " " << c.sent;
    EXPECT_EQ(M().LoadRbac()["autoLockMinutes"], c.saved) << c.stored << " " << c.sent;
  }
}

TEST_F(AccessTest, AuditLogKeepsTheNewestHundred) {
  TJson d = Doc(R"({"auditLog":"not a list"})");
  // The log that is not a list is replaced by one; the blank actor is recorded as "System".
  for (int i = 1; i <= 101; ++i) TVelkanManager::AppendAudit(d, "  ", "event " + std::to_string(i));
  ASSERT_EQ(d["auditLog"].size(), 100u);
  // Entries are newest first, and the 101st append drops event 1, the oldest.
  EXPECT_EQ(d["auditLog"][0]["event"], "event 101");
  EXPECT_EQ(d["auditLog"][99]["event"], "event 2");
  EXPECT_EQ(d["auditLog"][0]["actor"], "System");
  EXPECT_TRUE(std::regex_match(d["auditLog"][0]["ts"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

}  // namespace
