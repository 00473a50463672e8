// The cloud vault through the outbound transport, against a fake vault on
// the loopback interface.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "platform/base64.h"
#include "tests/fakes/fake_service.h"
#include "tests/suite/backup/backup_fixture.h"

namespace {

// The hashed text starts with this label, then the app slug, the lower-cased email and the
// password, joined by '|'.
constexpr char kProofLabel[] = "VELKAN_VAULT_PROOF|";
constexpr char kCloudUnreached[] =
    "The engine could not reach Remote Cloud: check the internet connection.";

// Each test points VELKAN_CLOUD_BASE at a fake service on loopback, then saves a passphrase and a
// cloud email through the config route.
class Vault : public BackupTest {
 protected:
  // libcurl's global setup runs once for the suite, before any test makes a transfer.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void SetUp() override {
    BackupTest::SetUp();
    // The cloud root is the fake's base URL plus "/api/suite/"; the checked paths add the app slug
    // and route after it. It is held in an optional so TearDown can end it at a chosen point.
    base_.emplace("VELKAN_CLOUD_BASE", (vault_.BaseUrl() + "/api/suite/").c_str());
    ASSERT_EQ(Call("POST", "/api/velkan/backup/config",
                   R"({"passphrase":"vault-pass","cloudEmail":" Owner@Example.com "})")
                  .status,
              200);
  }
  void TearDown() override {
    // Ends the environment override before the base fixture tears down, the reverse of SetUp's
    // order.
    base_.reset();
    BackupTest::TearDown();
  }
  // Parses the body of the last request the fake received.
  TJson LastBody() { return TJson::parse(vault_.Last().body); }

  fakes::FakeService vault_;
  std::optional<ScopedEnv> base_;
};

TEST_F(Vault, RunUploadsTheContainerWithAProofOfThePassword) {
  // A 201 with ok true counts as saved.
  vault_.Answer({.status = 201, .body = R"({"ok":true,"id":"b1"})"});
  TJson run = Call("POST", "/api/velkan/backup/run-now", R"({"uploadToCloud":true})").json();
  ASSERT_EQ(run["ok"], true) << run;
  EXPECT_EQ(run["cloudSaved"], true);
  EXPECT_EQ(run["message"], "Backup saved safely to Device & Remote Cloud (" +
                                run["fileName"].get<std::string>() + ").");

  fakes::TFakeRequest got = vault_.Last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/api/suite/tarovelo-fleet/cloud-backup/upload");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  TJson body = TJson::parse(got.body);
  std::vector<std::string> keys;
  // Collects member names in the order the parsed body yields them, so the check covers which
  // members are sent and in what order.
  for (auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"email", "machine_id", "vault_proof", "filename",
                                            "device_name", "app_version", "backup_base64"}));
  EXPECT_EQ(body["email"], "owner@example.com");
  EXPECT_EQ(body["vault_proof"],
            Sha256Hex(std::string(kProofLabel) + "tarovelo-fleet|owner@example.com|vault-pass"));
  EXPECT_EQ(body["filename"], run["fileName"]);
  EXPECT_EQ(body["app_version"], "1.2.0");
  // The whole local backup file goes in the JSON body as Base64.
  EXPECT_EQ(body["backup_base64"],
            platform::Base64Encode(ReadAll(run["localPath"].get<std::string>())));
  // The passphrase text itself appears nowhere in the request; only its proof does.
  EXPECT_EQ(got.body.find("vault-pass"), std::string::npos);
  // A successful upload stamps lastCloudBackupAt in the saved config.
  EXPECT_FALSE(TJson::parse(ReadData("velkan_backup_config.json"))["lastCloudBackupAt"]
                   .get<std::string>()
                   .empty());
}

// Three cases: a JSON error is trimmed and used as the note, and an answer without one (ok false,
// or not JSON) gives a note with the HTTP code. The run stays ok with status "warning" because the
// local copy was written.
TEST_F(Vault, UploadFailuresBecomeAWarningNote) {
  struct Case {
    fakes::TFakeAnswer answer;
    std::string note;
  } cases[] = {
      {{.status = 413, .body = R"({"ok":false,"error":" Vault is full. "})"}, "Vault is full."},
      {{.status = 200, .body = R"({"ok":false})"},
       "Remote Cloud upload did not complete (code 200)."},
      {{.status = 500, .body = "<html>oops</html>"},
       "Remote Cloud upload did not complete (code 500)."},
  };
  for (const Case& c : cases) {
    // The queued answer serves this run's upload.
    vault_.Queue(c.answer);
    TJson run = Call("POST", "/api/velkan/backup/run-now", R"({"uploadToCloud":true})").json();
    EXPECT_EQ(run["ok"], true);
    EXPECT_EQ(run["status"], "warning");
    EXPECT_EQ(run["cloudSaved"], false);
    EXPECT_EQ(run["cloudError"], c.note);
    EXPECT_EQ(run["message"], "Backup saved safely on this device (" +
                                  run["fileName"].get<std::string>() +
                                  "). Remote Cloud note: " + c.note);
  }
  // Port 1 on loopback stands for an unreachable vault.
  ScopedEnv nowhere("VELKAN_CLOUD_BASE", "http://127.0.0.1:1/api/suite/");
  TJson run = Call("POST", "/api/velkan/backup/run-now", R"({"uploadToCloud":true})").json();
  // When the vault cannot be reached, the note also says the local copy still exists.
  EXPECT_EQ(run["cloudError"],
            "The engine could not reach Remote Cloud: check the internet connection. Your backup "
            "is still saved safely on this device.");
  EXPECT_EQ(run["status"], "warning");
}

TEST_F(Vault, CloudRoutesPassTheVaultsAnswersThrough) {
  // The id "a b" appears percent-encoded as a%20b in the download and delete paths.
  vault_.Route("POST", "/api/suite/tarovelo-fleet/cloud-backup/status",
               {.status = 200, .body = R"({"ok":true,"backups":[{"id":"a b"}]})"});
  vault_.Route("POST", "/api/suite/tarovelo-fleet/cloud-backup/download/a%20b",
               {.status = 404, .body = R"({"ok":false,"error":"No such backup in your vault."})"});
  vault_.Route("POST", "/api/suite/tarovelo-fleet/cloud-backup/delete/a%20b",
               {.status = 409, .body = R"({"ok":false,"error":"Locked."})"});

  // The vault's code and body come back unchanged.
  Answer status = Call("POST", "/api/velkan/backup/cloud/status", "{}");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"ok":true,"backups":[{"id":"a b"}]})");
  // The status request carries exactly email, machine_id and vault_proof. machine_id is taken from
  // the request itself because it differs per machine.
  TJson sent = LastBody();
  EXPECT_EQ(sent, TJson::parse(R"({"email":"owner@example.com","machine_id":")" +
                               sent["machine_id"].get<std::string>() + R"(","vault_proof":")" +
                               Sha256Hex(std::string(kProofLabel) +
                                         "tarovelo-fleet|owner@example.com|vault-pass") +
                               R"("})"));

  // The padded id still reaches the a%20b path, so it is trimmed before encoding; the vault's 404
  // and error pass through.
  Answer restore = Call("POST", "/api/velkan/backup/cloud/restore", R"({"backupId":" a b "})");
  EXPECT_EQ(restore.status, 404);
  EXPECT_EQ(restore.body, R"({"ok":false,"error":"No such backup in your vault."})");
  // Restore asks the vault for a JSON answer with as_json true.
  EXPECT_EQ(LastBody()["as_json"], true);

  // The email and passphrase in the body replace the saved ones for this call, and the email is
  // lower-cased.
  Answer del = Call("POST", "/api/velkan/backup/cloud/delete",
                    R"({"backupId":"a b","cloudEmail":"Other@x.org","passphrase":"abc"})");
  EXPECT_EQ(del.status, 409);
  EXPECT_EQ(del.body, R"({"ok":false,"error":"Locked."})");
  // "abc" has three characters, so no proof is sent, and the saved "vault-pass" is not used in its
  // place.
  EXPECT_EQ(LastBody(), TJson::parse(R"({"email":"other@x.org","machine_id":")" +
                                     LastBody()["machine_id"].get<std::string>() + R"("})"))
      << "a password under 4 characters sends no proof";
}

TEST_F(Vault, CloudRestoreOpensTheDownloadedContainer) {
  // The file starts as "live"; reading "from vault" afterwards shows the restore wrote it.
  WriteData("velkan_rbac.json", "live");
  // The container is sealed with the same passphrase SetUp saved, which the restore uses to open
  // it.
  const std::string container = SealBackup(
      DumpCompact(Archive(TJson::array({Entry("velkan_rbac.json", "json", "from vault")}))),
      "vault-pass");
  TJson download = {{"backup_base64", platform::Base64Encode(container)}};
  vault_.Queue({.status = 200, .body = DumpCompact(download)});
  Answer a = Call("POST", "/api/velkan/backup/cloud/restore", R"({"backupId":"b7"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(ReadData("velkan_rbac.json"), "from vault");
  // Backup id b7 is appended to the download path.
  EXPECT_EQ(vault_.Last().path, "/api/suite/tarovelo-fleet/cloud-backup/download/b7");

  struct Case {
    fakes::TFakeAnswer answer;
    int status;
    std::string error;
  } cases[] = {
      {{.status = 200, .body = "not json"}, 502, "Could not read Remote Cloud backup."},
      {{.status = 200, .body = R"({"backup_base64":"  "})"},
       404,
       "Remote Cloud backup copy was empty."},
  };
  for (const Case& c : cases) {
    vault_.Queue(c.answer);
    Answer r = Call("POST", "/api/velkan/backup/cloud/restore", R"({"backupId":"b7"})");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json()["error"], c.error);
  }
}

// Missing ids are refused with 422 before the vault is contacted; with the vault unreachable, all
// three routes answer 503.
TEST_F(Vault, CloudRefusalsBeforeAndWithoutTheVault) {
  struct Case {
    const char* path;
    const char* body;
    int status;
    const char* error;
  } cases[] = {
      {"/api/velkan/backup/cloud/restore", R"({"backupId":" "})", 422,
       "Select a Remote Cloud backup to restore."},
      {"/api/velkan/backup/cloud/delete", "{}", 422, "Missing backup ID."},
  };
  for (const Case& c : cases) {
    Answer a = Call("POST", c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.json()["error"], c.error) << c.path;
  }
  // No refusal above reached the fake vault.
  EXPECT_EQ(vault_.RequestCount(), 0u);

  // Port 1 again stands for an unreachable vault, for status, restore and delete alike.
  ScopedEnv nowhere("VELKAN_CLOUD_BASE", "http://127.0.0.1:1/api/suite/");
  Case offline[] = {
      {"/api/velkan/backup/cloud/status", "{}", 503, kCloudUnreached},
      {"/api/velkan/backup/cloud/restore", R"({"backupId":"b7"})", 503, kCloudUnreached},
      {"/api/velkan/backup/cloud/delete", R"({"backupId":"b7"})", 503, kCloudUnreached},
  };
  for (const Case& c : offline) {
    Answer a = Call("POST", c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.json()["error"], c.error) << c.path;
  }
}

}  // namespace
