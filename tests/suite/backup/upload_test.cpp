// Restoring by upload through the engine's own HTTP server. A 40 MB
// database makes a backup file past 64 MiB, which the JSON restore could
// never take once Base64 had grown it by a third; the upload route takes the
// file's raw bytes and streams them to disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base64.h"
#include "tests/suite/backup/backup_fixture.h"
#include "tests/support/engine_harness.h"

namespace {

namespace fs = std::filesystem;

// The route that takes raw backup bytes. It is used for the content-type, password and success
// cases here, and again in the staff gate test.
constexpr char kUploadPath[] = "/api/velkan/backup/restore-upload";
constexpr int kSlowAnswerMs = 120000;  // a 70 MB restore on a busy two-core machine

// Builds the whole HTTP/1.1 request text by hand so a test can choose any Content-Type, add
// headers and send a body past the JSON limit. Content-Length comes from body.size(), so binary
// bodies are counted exactly. Each extra header must end in "\r\n" because it is spliced in just
// before "Connection: close", and the blank line after that starts the body.
std::string RawPost(uint16_t port, const std::string& path, const std::string& type,
                    const std::string& extra_headers, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra_headers + "Connection: close\r\n\r\n" + body;
}

// Parsing with the no-throw flag gives a non-object on bad text. A plain-text answer therefore
// comes back as its raw body instead of stopping the test.
std::string ErrorOf(const testsupport::HttpResult& r) {
  TJson a = TJson::parse(r.body, nullptr, false);
  return a.is_object() ? JsonText(a, "error") : r.body;
}

// Counts only entries directly in dir whose extension is ".part"; each comparison adds 0 or 1.
// directory_iterator throws if the folder does not exist.
int PartFiles(const std::string& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".part";
  return n;
}

// Makes a backup over 64 MiB, changes the data, and checks three refusals: the JSON route refuses
// an oversized body, and the upload route refuses JSON and a wrong password. Only then does it
// restore with the right password.
TEST(BackupUpload, FortyMegabyteDatabaseRestoresByUpload) {
  testsupport::TempDir config("cfg");
  testsupport::EngineProcess::Options options;
  // A temporary XDG_CONFIG_HOME gives each run its own empty configuration folder.
  options.env.push_back({"XDG_CONFIG_HOME", config.path()});
  testsupport::EngineProcess engine(options);
  ASSERT_TRUE(engine.Start()) << engine.console();
  const std::string db_path = engine.data_dir() + "/tarovelo_fleet.sqlite3";
  const std::string vehicle =
      R"({"plateNo":"%s","routeName":"CBD - Rongai","ownerName":"Jane Wanjiru",)"
      R"("crewName":"Otieno","dailyTargetKES":3000,"insuranceExpiry":"2099-12-31",)"
      R"("inspectionExpiry":"2099-12-31"})";
  auto add_vehicle = [&](const std::string& plate) {
    std::string body = vehicle;
    // Swaps the first "%s" (two characters) for the plate.
    body.replace(body.find("%s"), 2, plate);
    return engine.Post("/api/vehicle", body).status;
  };
  ASSERT_EQ(add_vehicle("KDP882M"), 200);
  {
    // 40 MiB in one transaction: forty 1 MiB rows.
    TestDb db(db_path);
    // Forty rows of 1048576 random bytes make 41943040 bytes in all, the same total the check
    // after the restore expects.
    db.Exec(
        "BEGIN; CREATE TABLE ballast (b BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
        " INSERT INTO ballast SELECT randomblob(1048576) FROM n; COMMIT;");
  }
  // The answer's localPath names the backup file just written, which is read whole next.
  auto run = engine.Post("/api/velkan/backup/run-now", R"({"passphrase":"upload-pass"})");
  ASSERT_EQ(run.status, 200) << run.body;
  const std::string file = ReadAll(TJson::parse(run.body)["localPath"].get<std::string>());
  // 64u << 20 is 67108864 bytes (64 MiB). The file must pass it for the upload to show what the
  // JSON route cannot take.
  ASSERT_GT(file.size(), 64u << 20);

  // The records change after the backup.
  ASSERT_EQ(add_vehicle("KCA123B"), 200);
  // With a second vehicle added and the ballast emptied, only a restore that works brings back one
  // vehicle and forty rows.
  TestDb(db_path).Exec("DELETE FROM ballast;");

  // The JSON routes keep their 64 MiB limit.
  auto json = testsupport::RawHttpCall(
      engine.port(),
      RawPost(engine.port(), "/api/velkan/backup/restore", "application/json", "",
              R"({"dataBase64":")" + std::string(65u << 20, 'A') + R"("})"),
      nullptr, kSlowAnswerMs);
  // The body holds 65u << 20 = 68157440 bytes of 'A' plus its wrapper, over the 64 MiB limit, so
  // the answer is 413. The long timeout covers sending it.
  EXPECT_EQ(json.status, 413);
  EXPECT_EQ(ErrorOf(json), "The request is too large.");

  // Only raw bytes are taken on the upload route.
  auto as_json = testsupport::RawHttpCall(
      engine.port(), RawPost(engine.port(), kUploadPath, "application/json", "", "{}"));
  // The media type is checked before any password, so an empty JSON body is refused with 415.
  EXPECT_EQ(as_json.status, 415);
  EXPECT_EQ(ErrorOf(as_json),
            "Send the backup file as raw bytes (Content-Type: application/octet-stream).");

  // The real file with a wrong plain-text password.
  auto wrong =
      testsupport::RawHttpCall(engine.port(),
                               RawPost(engine.port(), kUploadPath, "application/octet-stream",
                                       "X-Backup-Password: not-the-password\r\n", file),
                               nullptr, kSlowAnswerMs);
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(ErrorOf(wrong), "Incorrect backup password or damaged backup file.");
  // Both vehicles are still there, so the refused restore left the database as it was.
  EXPECT_EQ(TestDb(db_path).Text("SELECT count(*) FROM vehicles"), "2");

  // The interface sends the password in Base64 (headers carry no UTF-8).
  auto restored = testsupport::RawHttpCall(
      engine.port(),
      RawPost(engine.port(), kUploadPath, "application/octet-stream; charset=binary",
              "X-Backup-Password-Base64: " + platform::Base64Encode("upload-pass") + "\r\n", file),
      nullptr, kSlowAnswerMs);
  // The content type carries a charset parameter and still succeeds, so the route accepts
  // parameters after the media type.
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(TJson::parse(restored.body)["ok"], true);
  {
    TestDb db(db_path);
    // Only the vehicle from before the backup remains; the one added later is gone.
    EXPECT_EQ(db.Text("SELECT plate_no FROM vehicles"), "KDP882M");
    // 40 rows and 40 × 1048576 bytes; the two columns come back joined by a comma.
    EXPECT_EQ(db.Text("SELECT count(*), sum(length(b)) FROM ballast"), "40,41943040");
  }
  auto status = engine.Get("/api/velkan/backup/status");
  // One pre-restore copy after one refused and one accepted restore.
  EXPECT_EQ(TJson::parse(status.body)["preRestoreCopies"].size(), 1u) << status.body;
  // Every upload's temporary file is gone, answered or refused.
  EXPECT_EQ(PartFiles(engine.app_dir() + "/backups"), 0);
  // The engine must exit with status 0.
  ASSERT_EQ(engine.Stop(), 0);
}

// With staff access on, only an account with settings rights gets as far as
// the uploaded backup being opened.
TEST(BackupUpload, StaffGateGuardsBothUploadRoutes) {
  testsupport::TempDir config("cfg");
  testsupport::EngineProcess::Options options;
  options.env.push_back({"XDG_CONFIG_HOME", config.path()});
  testsupport::EngineProcess engine(options);
  ASSERT_TRUE(engine.Start()) << engine.console();
  const TJson staff = TJson::parse(R"([
    {"id":"usr-admin","name":"Owner","username":"admin","roleId":"admin","pin":"2468"},
    {"id":"usr-cash","name":"Cashier","username":"cash","roleId":"cashier","pin":"1111"}])");
  // Saving with enabled true turns staff access on for an admin account and a cashier account.
  ASSERT_EQ(engine.Post("/api/velkan/rbac/save", DumpCompact({{"enabled", true}, {"users", staff}}))
                .status,
            200);
  // Returns the login answer's "token", or empty text when the answer is not JSON or has none; the
  // asserts that follow catch a failed login.
  auto token = [&](const char* user, const char* pin) {
    auto r = engine.Post("/api/velkan/rbac/login", DumpCompact({{"username", user}, {"pin", pin}}));
    return TJson::parse(r.body, nullptr, false).value("token", "");
  };
  const std::string admin = token("admin", "2468"), cashier = token("cash", "1111");
  ASSERT_FALSE(admin.empty());
  ASSERT_FALSE(cashier.empty());

  // 1 MiB of 'j' is no backup, so any caller let through gets the file-check error. That tells the
  // gate apart from the file check.
  const std::string junk(1 << 20, 'j');
  auto upload = [&](const char* path, const std::string& session) {
    // The anonymous case sends no session header at all, not an empty one.
    const std::string header = session.empty() ? "" : "X-Velkan-Session: " + session + "\r\n";
    return testsupport::RawHttpCall(engine.port(),
                                    RawPost(engine.port(), path, "application/octet-stream",
                                            header + "X-Backup-Password: pass-1234\r\n", junk),
                                    nullptr, kSlowAnswerMs);
  };
  // The restore and preview upload routes face the same three callers.
  for (const char* path : {kUploadPath, "/api/velkan/backup/preview-upload"}) {
    auto anonymous = upload(path, "");
    EXPECT_EQ(anonymous.status, 401) << path << " " << anonymous.body;
    EXPECT_EQ(TJson::parse(anonymous.body, nullptr, false).value("rbacRequired", false), true);
    auto cash = upload(path, cashier);
    // Cashier gets 403 with an error other than the file check, so it was stopped before the file
    // was opened.
    EXPECT_EQ(cash.status, 403) << path << " " << cash.body;
    EXPECT_NE(ErrorOf(cash), "This file is not a valid Velkan backup copy.");
    auto owner = upload(path, admin);
    // Admin passes the gate and reaches the file check, which also answers 403.
    EXPECT_EQ(owner.status, 403) << path;
    EXPECT_EQ(ErrorOf(owner), "This file is not a valid Velkan backup copy.") << path;
  }
  // None of the six refused uploads left a .part file behind.
  EXPECT_EQ(PartFiles(engine.app_dir() + "/backups"), 0);
  ASSERT_EQ(engine.Stop(), 0);
}

}  // namespace
