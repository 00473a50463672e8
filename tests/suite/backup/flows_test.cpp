// The backup routes through the manager's dispatcher: runs, restore,
// configuration, status and the schedule check.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base64.h"
#include "platform/clock.h"
#include "suite/backup/snapshot.h"
#include "tests/suite/backup/backup_fixture.h"

namespace fs = std::filesystem;

namespace {

// Helpers wrap the manager's backup routes. Call returns an Answer whose status, body and parsed
// json are checked. app_ is the app folder every data and backup path below is built from.
class BackupFlows : public BackupTest {
 protected:
  TJson Status() { return Call("GET", "/api/velkan/backup/status").json(); }
  Answer Config(const TJson& body) {
    return Call("POST", "/api/velkan/backup/config", DumpCompact(body));
  }
  Answer RunNow(const TJson& body) {
    return Call("POST", "/api/velkan/backup/run-now", DumpCompact(body));
  }
  // This is the device backup folder. The prune, download and status tests write fake .vlkbkp
  // files straight into it.
  std::string Backups() { return app_ + "backups"; }
  // A real fleet-like database in the data directory.
  void MakeFleetDb(const std::string& plate) {
    TestDb db(app_ + "data/tarovelo_fleet.sqlite3");
    // WAL mode gives the live database -wal and -shm companions, like the fleet database the run
    // copies.
    db.Exec(
        "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS vehicles (id INTEGER PRIMARY KEY "
        "AUTOINCREMENT, plate TEXT);");
    // Deleting first leaves exactly one row. FleetPlates then returns a single plate, so a restore
    // shows as a plate change.
    db.Exec("DELETE FROM vehicles; INSERT INTO vehicles (plate) VALUES ('" + plate + "');");
  }
  std::string FleetPlates() {
    TestDb db(app_ + "data/tarovelo_fleet.sqlite3");
    // Text joins rows with ';' (see the preview test), so three vehicles read as "A;B;C".
    return db.Text("SELECT plate FROM vehicles");
  }
};

TEST_F(BackupFlows, RunPacksRecordFilesOnlyAndRestoresThem) {
  MakeFleetDb("KDP882M");
  // Empty -wal and -shm sidecars, the notifications file and a .txt file sit beside the record
  // files. The run packs none of these four, which is why packedFiles is 2.
  WriteData("tarovelo_fleet.sqlite3-wal", "");
  WriteData("tarovelo_fleet.sqlite3-shm", "");
  WriteData("velkan_notifications.json", "[]");
  WriteData("velkan_business.json", R"({"name":"Old Town SACCO"})");
  WriteData("notes.txt", "not a record file");
  // A stored password is needed because this run-now request passes none.
  ASSERT_EQ(Config(TJson{{"passphrase", "matatu-2026"}}).status, 200);

  // downloadBase64 makes the run also return the archive bytes, compared below with the file on
  // disk.
  Answer run = RunNow(TJson{{"downloadBase64", true}});
  ASSERT_EQ(run.status, 200) << run.body;
  TJson a = run.json();
  EXPECT_EQ(a["status"], "ok");
  EXPECT_EQ(a["packedFiles"], 2);  // the database snapshot and velkan_business.json
  EXPECT_EQ(a["message"],
            "Backup saved safely on this device (" + a["fileName"].get<std::string>() + ").");
  const std::string file = a["localPath"];
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(platform::Base64Encode(ReadAll(file)), a["dataBase64"]);
  // The sealed archive must not carry the password in clear.
  EXPECT_EQ(ReadAll(file).find("matatu-2026"), std::string::npos);

  std::string plain, error;
  // OpenBackup unseals with the password. The plaintext is JSON listing the database first, then
  // the JSON record file.
  ASSERT_TRUE(OpenBackup(ReadAll(file), "matatu-2026", plain, error)) << error;
  TJson archive = TJson::parse(plain);
  std::vector<std::string> names;
  for (auto& f : archive["files"]) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"tarovelo_fleet.sqlite3", "velkan_business.json"}));
  EXPECT_EQ(archive["appSlug"], "tarovelo-fleet");
  EXPECT_EQ(archive["files"][0]["kind"], "sqlite");

  // Change everything, then restore from the file with the configured password.
  MakeFleetDb("KZZ999Z");
  WriteData("velkan_business.json", R"({"name":"New name"})");
  // An empty passphrase falls back to the configured one. The restore also keeps one pre-restore
  // copy of the replaced database, which status lists.
  Answer restored = Call("POST", "/api/velkan/backup/restore",
                         DumpCompact(TJson{{"filePath", file}, {"passphrase", ""}}));
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.json()["restoredFiles"], 2);
  EXPECT_EQ(FleetPlates(), "KDP882M");
  EXPECT_EQ(ReadData("velkan_business.json"), R"({"name":"Old Town SACCO"})");
  TJson copies = Status()["preRestoreCopies"];
  ASSERT_EQ(copies.size(), 1u) << copies;
  EXPECT_EQ(copies[0]["databaseFile"], "tarovelo_fleet.sqlite3");
}

TEST_F(BackupFlows, RestoreRefusalsWriteNothing) {
  WriteData("velkan_rbac.json", "live");
  // One valid json entry is shared by the cases. After every refusal the live file must still read
  // "live", so all checks finish before anything is written.
  TJson rbac = Entry("velkan_rbac.json", "json", "from backup");
  // seal_with goes to Restore as its second argument, while the third argument stays fixed for
  // every case.
  struct Case {
    const char* what;
    TJson archive;
    std::string seal_with;
    int status;
    std::string error;
  } cases[] = {
      {"another password", Archive(TJson::array({rbac})), "other-pass", 403,
       "Incorrect backup password or damaged backup file."},
      {"another product", Archive(TJson::array({rbac}), " Other-App "), "pass-1234", 422,
       "This backup belongs to 'other-app' and cannot be restored into 'tarovelo-fleet'."},
      {"wrong sha256 after a good entry",
       Archive(TJson::array({rbac, Entry("tarovelo_fleet.sqlite3", "sqlite", "img", false)})),
       "pass-1234", 422, "Backup file appears damaged or incomplete (tarovelo_fleet.sqlite3)."},
      {"entry that does not decode",
       Archive(TJson::array({rbac, TJson{{"name", "velkan_x.json"}, {"dataBase64", "QUJDR"}}})),
       "pass-1234", 422, "This backup file appears damaged (velkan_x.json)."},
      {"other magic",
       [&] {
         // A valid archive whose magic field is overwritten is refused as an unsupported version.
         TJson a = Archive(TJson::array({rbac}));
         a["magic"] = "V2";
         return a;
       }(),
       "pass-1234", 422, "Unsupported backup archive version."},
      {"files not an array",
       [&] {
         // When files is a string rather than an array, the archive counts as having nothing to
         // restore.
         TJson a = Archive(TJson::array());
         a["files"] = "x";
         return a;
       }(),
       "pass-1234", 422, "Backup archive contains no restorable files."},
      {"not an object", TJson::array({1}), "pass-1234", 422,
       "This file is not a valid Velkan backup copy."},
  };
  // In the product case, the stored " Other-App " comes back trimmed and lower-cased in the error.
  // In the sha256 case the first entry is good, yet nothing is written, so every entry is checked
  // before any write.
  for (const Case& c : cases) {
    Answer a = Restore(c.archive, c.seal_with, "pass-1234");
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.json()["error"], c.error) << c.what;
    EXPECT_EQ(ReadData("velkan_rbac.json"), "live") << c.what;
  }
  // These refusals come from the request itself. "abc" is under four characters. A body without
  // filePath or dataBase64 has no source, and a missing file gives 404. Base64 that does not
  // decode gives 422, and decodable bytes that are no backup give 403.
  struct Input {
    TJson body;
    int status;
    std::string error;
  } inputs[] = {
      {TJson{{"passphrase", "abc"}, {"filePath", "/x"}}, 422,
       "Enter your backup password to unlock and restore this backup."},
      {TJson{{"passphrase", "pass-1234"}}, 422,
       "Select a saved backup from the list or choose a backup file to restore."},
      {TJson{{"passphrase", "pass-1234"}, {"filePath", app_ + "nothing.vlkbkp"}}, 404,
       "Selected backup archive file could not be read from folder."},
      {TJson{{"passphrase", "pass-1234"}, {"dataBase64", "QUJDR"}}, 422,
       "Uploaded backup file could not be decoded."},
      {TJson{{"passphrase", "pass-1234"}, {"dataBase64", platform::Base64Encode("hello")}}, 403,
       "This file is not a valid Velkan backup copy."},
  };
  for (const Input& in : inputs) {
    Answer a = Call("POST", "/api/velkan/backup/restore", DumpCompact(in.body));
    EXPECT_EQ(a.status, in.status) << in.body;
    EXPECT_EQ(a.json()["error"], in.error) << in.body;
  }
}

TEST_F(BackupFlows, RestoreSkipsUnsafeNamesAndThisComputersBackupSettings) {
  // This computer's backup settings hold keepCount 7. The archive's copy with 99 must not replace
  // them.
  WriteData("velkan_backup_config.json", R"({"keepCount":7})");
  // Of six entries only the rbac one is restored, cut to the name after its last backslash.
  // Skipped: the "../" name, a name containing "..", the backup settings, the text entry and the
  // blank name.
  TJson files = TJson::array({
      Entry("../evil.json", "json", "escaped"),
      Entry("sub/..x.json", "json", "dotdot"),
      Entry("C:\\old\\place\\velkan_rbac.json", "json", "rbac from backup"),
      Entry("velkan_backup_config.json", "json", R"({"keepCount":99})"),
      Entry("readme.txt", "text", "ignored"),
      Entry("  ", "json", "no name"),
  });
  Answer a = Restore(Archive(files), "pass-1234", "pass-1234");
  ASSERT_EQ(a.status, 200) << a.body;
  TJson j = a.json();
  EXPECT_EQ(j["restoredFiles"], 1);
  // The created time and version come from the fixture's Archive defaults, and the message quotes
  // the created time.
  EXPECT_EQ(j["backupCreatedAt"], "2026-03-01 18:30:05");
  EXPECT_EQ(j["backupVersion"], "1.2.0");
  EXPECT_EQ(j["message"], "Backup (2026-03-01 18:30:05) restored safely!");
  EXPECT_EQ(ReadData("velkan_rbac.json"), "rbac from backup");
  EXPECT_EQ(ReadData("velkan_backup_config.json"), R"({"keepCount":7})");
  EXPECT_FALSE(fs::exists(app_ + "evil.json"));
  EXPECT_FALSE(DataExists("..x.json"));
  EXPECT_FALSE(DataExists("readme.txt"));

  // With createdAt erased, backupCreatedAt is empty and the message says "(saved)" in place of a
  // time. An empty file list still answers 200 with zero restored.
  TJson empty = Archive(TJson::array());
  empty.erase("createdAt");
  Answer e = Restore(empty, "pass-1234", "pass-1234");
  ASSERT_EQ(e.status, 200);
  EXPECT_EQ(
      e.body,
      R"({"ok":true,"restoredFiles":0,"backupCreatedAt":"","backupVersion":"1.2.0","message":"Backup (saved) restored safely!"})");
}

TEST_F(BackupFlows, EmptyPassphraseUsesTheConfiguredPassword) {
  // The password is stored with surrounding spaces. The backup sealed with the trimmed value opens
  // with an empty passphrase, so the password is trimmed before saving.
  ASSERT_EQ(Config(TJson{{"passphrase", "  stored-pass  "}}).status, 200);
  WriteData("velkan_rbac.json", "live");
  Answer a = Restore(Archive(TJson::array({Entry("velkan_rbac.json", "json", "restored")})),
                     "stored-pass", "");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(ReadData("velkan_rbac.json"), "restored");
}

TEST_F(BackupFlows, PasswordIsStoredProtectedAndNeverAnswered) {
  Answer saved = Config(TJson{{"passphrase", "Sacco#Secret9"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The config file holds the password protected, starting with the protected prefix, never in
  // clear.
  const std::string stored = ReadData("velkan_backup_config.json");
  EXPECT_EQ(stored.find("Sacco#Secret9"), std::string::npos);
  EXPECT_EQ(JsonText(TJson::parse(stored), "passphrase").rfind("tvdp1:", 0), 0u) << stored;
  // Neither the save answer nor status leaks any part of the password or its protected form.
  for (const std::string& body : {saved.body, Call("GET", "/api/velkan/backup/status").body}) {
    EXPECT_EQ(body.find("Sacco"), std::string::npos);
    EXPECT_EQ(body.find("tvdp1:"), std::string::npos);
  }
  TJson c = Status()["config"];
  EXPECT_EQ(c["passphraseConfigured"], true);
  // Only a fixed mask and a flag describe the password.
  EXPECT_EQ(c["passphraseMask"], "********");
  // An empty value keeps the password.
  ASSERT_EQ(Config(TJson{{"passphrase", ""}}).status, 200);
  EXPECT_EQ(Status()["config"]["passphraseConfigured"], true);

  // A plain value written by hand is read as the password and protected at
  // the next save.
  TJson doc = TJson::parse(ReadData("velkan_backup_config.json"));
  // A value without the protected prefix is taken as the password itself, so status still reports
  // one configured.
  doc["passphrase"] = "hand-typed";
  WriteData("velkan_backup_config.json", DumpPretty(doc));
  EXPECT_EQ(Status()["config"]["passphraseConfigured"], true);
  // Saving any other field rewrites the file, and that rewrite protects the hand-typed value.
  ASSERT_EQ(Config(TJson{{"keepCount", 10}}).status, 200);
  EXPECT_EQ(ReadData("velkan_backup_config.json").find("hand-typed"), std::string::npos);
  WriteData("velkan_rbac.json", "live");
  // The re-protected value still opens a backup sealed with the hand-typed password.
  EXPECT_EQ(
      Restore(Archive(TJson::array({Entry("velkan_rbac.json", "json", "ok")})), "hand-typed", "")
          .status,
      200);
}

TEST_F(BackupFlows, ConfigurationClampsAndNamesIntervals) {
  // keepCount: 1 and -1 clamp up to 3, 1000 down to 365, and 12.5 to 12. 2.5 rounds half to even
  // to 2, then clamps to 3, and 200.5 becomes 200. A string, ±1e300 and the largest unsigned
  // 64-bit value give the default 30. Unknown intervals become daily, text is trimmed and
  // lower-cased, a blank folder means the app's backups folder, and a non-boolean enabled becomes
  // false.
  struct Case {
    TJson body;
    const char* key;
    TJson stored;
  } cases[] = {
      {TJson{{"keepCount", 1}}, "keepCount", 3},
      {TJson{{"keepCount", 1000}}, "keepCount", 365},
      {TJson{{"keepCount", 12.5}}, "keepCount", 12},
      {TJson{{"keepCount", "9"}}, "keepCount", 30},
      // Numbers no integer holds read as no number, never converted.
      {TJson{{"keepCount", 1e300}}, "keepCount", 30},
      {TJson{{"keepCount", -1e300}}, "keepCount", 30},
      {TJson{{"keepCount", 18446744073709551615ull}}, "keepCount", 30},
      {TJson{{"keepCount", -1}}, "keepCount", 3},
      {TJson{{"keepCount", 2.5}}, "keepCount", 3},
      {TJson{{"keepCount", 200.5}}, "keepCount", 200},  // half to even
      {TJson{{"interval", "monthly"}}, "interval", "daily"},
      {TJson{{"interval", " 6HOURS "}}, "interval", "6hours"},
      {TJson{{"cloudEmail", " Owner@Example.COM "}}, "cloudEmail", "owner@example.com"},
      {TJson{{"localFolder", "  "}}, "localFolder", app_ + "backups"},
      {TJson{{"enabled", "yes"}}, "enabled", false},
  };
  for (const Case& c : cases) {
    Answer a = Config(c.body);
    ASSERT_EQ(a.status, 200) << c.body;
    // The file on disk and the answer's config must hold the same normalized value.
    EXPECT_EQ(TJson::parse(ReadData("velkan_backup_config.json"))[c.key], c.stored) << c.body;
    EXPECT_EQ(a.json()["config"][c.key], c.stored) << c.body;
  }
}

// A hand-edited (or older) configuration goes through the same reader as a
// save: the status and the run's pruning both see the clamped value.
TEST_F(BackupFlows, StoredKeepCountIsReadLikeASavedOne) {
  // Five old backups of this slug. With the run's new one that makes six to prune.
  for (int i = 1; i <= 5; ++i)
    WriteAll(Backups() + "/tarovelo-fleet_2025010" + std::to_string(i) + "_000000.vlkbkp", "x");
  ASSERT_EQ(Config(TJson{{"passphrase", "pass-1234"}}).status, 200);
  struct Case {
    const char* stored;
    int reported;
  } cases[] = {{"1e300", 30}, {"-1", 3}, {"2.5", 3}, {"\"12\"", 30}};
  for (const Case& c : cases) {
    TJson doc = TJson::parse(ReadData("velkan_backup_config.json"));
    doc["keepCount"] = TJson::parse(c.stored);
    WriteData("velkan_backup_config.json", DumpPretty(doc));
    EXPECT_EQ(Status()["config"]["keepCount"], c.reported) << c.stored;
  }
  // keepCount -1 once left every file in place (no pruning below 2); read
  // as 3 it prunes to 3.
  TJson doc = TJson::parse(ReadData("velkan_backup_config.json"));
  doc["keepCount"] = -1;
  WriteData("velkan_backup_config.json", DumpPretty(doc));
  // keepCount -1 reads as 3, so six backups are pruned to the newest three.
  ASSERT_EQ(RunNow(TJson::object()).status, 200);
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(Backups())) ++files;
  EXPECT_EQ(files, 3u);
}

TEST_F(BackupFlows, TooShortPasswordIsRefusedAndTheStoredOneKept) {
  ASSERT_EQ(Config(TJson{{"passphrase", "good-pass"}}).status, 200);
  const std::string before = ReadData("velkan_backup_config.json");
  // " 123 " is three characters once trimmed, so both values are under the four-character minimum.
  for (const char* tiny : {"12", " 123 "}) {
    Answer a = Config(TJson{{"passphrase", tiny}, {"keepCount", 10}});
    EXPECT_EQ(a.status, 422) << tiny;
    EXPECT_EQ(a.json()["error"],
              "A backup password needs at least 4 characters; the saved password was kept.");
    // The keepCount in the same request is not saved either: a refused password refuses the whole
    // save.
    EXPECT_EQ(ReadData("velkan_backup_config.json"), before) << tiny;  // nothing else saved
  }
  EXPECT_EQ(Status()["config"]["passphraseConfigured"], true);
  Answer run = RunNow(TJson::object());
  ASSERT_EQ(run.status, 200) << run.body;
  std::string plain, error;
  // The run seals with the kept password, proving it was never replaced.
  EXPECT_TRUE(OpenBackup(ReadAll(run.json()["localPath"]), "good-pass", plain, error)) << error;
}

// The per-user key is gone (folder moved to another account or computer):
// every place the office looks says so, and nothing skips quietly.
TEST_F(BackupFlows, LostKeyIsReportedAndNeverReplacedByReading) {
  constexpr char kUnreadable[] = "Backup password cannot be read on this account: enter it again.";
  MakeFleetDb("KDP882M");
  ASSERT_EQ(Config(TJson{{"enabled", true}, {"passphrase", "sched-pass"}}).status, 200);
  // The key lives under root_'s config folder. Removing it makes the protected password
  // unreadable.
  const std::string key = root_ + "/config/tarovelo/secret.key";
  ASSERT_TRUE(fs::exists(key));
  fs::remove(key);

  TJson c = Status()["config"];
  // Reading must never create a key, since a new one could not open the old value.
  EXPECT_FALSE(fs::exists(key)) << "reading the password made a new key";
  EXPECT_EQ(c["passphraseConfigured"], false);
  EXPECT_EQ(c["passphraseUnreadable"], true);
  EXPECT_EQ(c["passphraseProblem"], kUnreadable);

  TJson doc = TJson::parse(ReadData("velkan_backup_config.json"));
  doc["nextBackupEpoch"] = 0;  // due now
  WriteData("velkan_backup_config.json", DumpPretty(doc));
  // The first check finds the backup due and fails with the unreadable message. It records the
  // error, sets a new due time and posts one notification. The second check finds nothing due.
  M().BackupScheduleCheck();
  M().BackupScheduleCheck();  // no longer due: no second notice
  // No backup file is written by a failed check.
  EXPECT_TRUE(fs::is_empty(Backups()));
  c = Status()["config"];
  EXPECT_EQ(c["lastBackupStatus"], "error");
  EXPECT_EQ(c["lastBackupMessage"], kUnreadable);
  EXPECT_NE(c["nextBackupAt"], "");
  TJson notes = TJson::parse(ReadData("velkan_notifications.json"));
  ASSERT_EQ(notes.size(), 1u) << notes;
  EXPECT_EQ(notes[0]["title"], "Tarovelo Fleet Backup Failed");
  EXPECT_EQ(notes[0]["body"], kUnreadable);

  // A manual run and turning automatic backups on both refuse with the same message, and neither
  // creates a key.
  Answer run = RunNow(TJson::object());
  EXPECT_EQ(run.status, 422);
  EXPECT_EQ(run.json()["error"], kUnreadable);
  Answer enable = Config(TJson{{"enabled", true}});
  EXPECT_EQ(enable.status, 422);
  EXPECT_EQ(enable.json()["error"], kUnreadable);
  EXPECT_FALSE(fs::exists(key));

  // Entering the password again mends it.
  ASSERT_EQ(Config(TJson{{"passphrase", "sched-pass"}}).status, 200);
  // After the password is entered again a fresh key protects it, and all three fields clear.
  c = Status()["config"];
  EXPECT_EQ(c["passphraseConfigured"], true);
  EXPECT_EQ(c["passphraseUnreadable"], false);
  EXPECT_EQ(c["passphraseProblem"], "");
  EXPECT_EQ(RunNow(TJson::object()).status, 200);
}

// Each restore keeps the database as it was in its own copy; a copy is
// listed and restores like a backup; a failed restore leaves the copies
// alone; the newest five stay.
TEST_F(BackupFlows, EachRestoreKeepsItsOwnCopyAndACopyRestores) {
  MakeFleetDb("KAA001A");
  ASSERT_EQ(Config(TJson{{"passphrase", "pass-1234"}}).status, 200);
  // One backup of the first plate. by_file restores that file each time.
  const std::string file = RunNow(TJson::object()).json()["localPath"];
  const std::string by_file = DumpCompact(TJson{{"filePath", file}});
  auto restore = [&](const std::string& body) {
    return Call("POST", "/api/velkan/backup/restore", body);
  };
  auto copies = [&] { return Status()["preRestoreCopies"]; };

  MakeFleetDb("KBB002B");
  // Each restore copies the plate current just before it: first the second plate, then the third.
  ASSERT_EQ(restore(by_file).status, 200);
  MakeFleetDb("KCC003C");
  ASSERT_EQ(restore(by_file).status, 200);
  EXPECT_EQ(FleetPlates(), "KAA001A");
  TJson listed = copies();
  // Copies are listed newest first, so [0] holds the third plate and [1] the second.
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[0]["databaseFile"], "tarovelo_fleet.sqlite3");
  EXPECT_GT(listed[0]["sizeBytes"].get<long long>(), 0);

  // Newest first: [1] is the state before the first restore.
  Answer back = restore(DumpCompact(TJson{{"preRestoreCopy", listed[1]["fileName"]}}));
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(FleetPlates(), "KBB002B");
  EXPECT_EQ(copies().size(), 3u);

  // An image the live tables cannot take: the restore fails and rolls back.
  {
    // This vehicles table has no plate column, so loading it fails with 500. The live plate stays
    // and no copy is added.
    TestDb other(root_ + "/other.sqlite3");
    other.Exec("CREATE TABLE vehicles (id INTEGER PRIMARY KEY AUTOINCREMENT);");
  }
  Answer failed = Restore(Archive(TJson::array({Entry("tarovelo_fleet.sqlite3", "sqlite",
                                                      ReadAll(root_ + "/other.sqlite3"))})),
                          "pass-1234", "pass-1234");
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(FleetPlates(), "KBB002B");
  EXPECT_EQ(copies().size(), 3u);

  // Refused with 404: a traversal name, the live database's own name, and a well-formed copy name
  // with no file behind it.
  for (const char* bad : {"../velkan_rbac.json", "tarovelo_fleet.sqlite3",
                          "nothing.sqlite3.20250101_000000.pre_restore.bak"}) {
    Answer a = restore(DumpCompact(TJson{{"preRestoreCopy", bad}}));
    EXPECT_EQ(a.status, 404) << bad;
    EXPECT_EQ(a.json()["error"], "That pre-restore copy was not found.") << bad;
  }

  // This is the oldest of three copies. Three more restores make six, pruned to the newest five,
  // so it disappears.
  const TJson oldest = copies()[2]["fileName"];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(restore(by_file).status, 200);
  listed = copies();
  ASSERT_EQ(listed.size(), 5u);
  for (const TJson& copy : listed) EXPECT_NE(copy["fileName"], oldest);
}

TEST_F(BackupFlows, PreviewCountsTheBackupAgainstTodayAndChangesNothing) {
  {
    // These tables exist before MakeFleetDb adds vehicles. The backup counts 3 remittances, 1
    // payout and 1 vehicle.
    TestDb db(app_ + "data/tarovelo_fleet.sqlite3");
    db.Exec(
        "CREATE TABLE daily_remittances (id INTEGER PRIMARY KEY, ref TEXT);"
        "CREATE TABLE owner_payouts (id INTEGER PRIMARY KEY);"
        "INSERT INTO daily_remittances (ref) VALUES ('a'), ('b'), ('c');"
        "INSERT INTO owner_payouts DEFAULT VALUES;");
  }
  MakeFleetDb("KAA001A");
  ASSERT_EQ(Config(TJson{{"passphrase", "pass-1234"}}).status, 200);
  const std::string file = RunNow(TJson::object()).json()["localPath"];
  {
    TestDb db(app_ + "data/tarovelo_fleet.sqlite3");
    // After the backup, two more remittances and two vehicles make the live counts 5, 1 and 3.
    db.Exec(
        "INSERT INTO daily_remittances (ref) VALUES ('d'), ('e');"
        "INSERT INTO vehicles (plate) VALUES ('KBB002B'), ('KCC003C');");
  }
  Answer p = Call("POST", "/api/velkan/backup/preview",
                  DumpCompact(TJson{{"filePath", file}, {"passphrase", "pass-1234"}}));
  ASSERT_EQ(p.status, 200) << p.body;
  TJson a = p.json();
  EXPECT_EQ(a["backup"], TJson::parse(R"({"remittances":3,"payouts":1,"vehicles":1})"));
  EXPECT_EQ(a["current"], TJson::parse(R"({"remittances":5,"payouts":1,"vehicles":3})"));
  EXPECT_EQ(a["databaseFile"], "tarovelo_fleet.sqlite3");
  // 19 characters is the "YYYY-MM-DD HH:MM:SS" shape.
  EXPECT_EQ(a["backupCreatedAt"].get<std::string>().size(), 19u);
  // Preview leaves the live rows as they are, makes no pre-restore copy and leaves no file in the
  // updates folder.
  EXPECT_EQ(FleetPlates(), "KAA001A;KBB002B;KCC003C");
  EXPECT_EQ(Status()["preRestoreCopies"].size(), 0u);
  for (auto& e : fs::directory_iterator(app_ + "updates"))
    ADD_FAILURE() << "left behind: " << e.path();

  Answer wrong = Call("POST", "/api/velkan/backup/preview",
                      DumpCompact(TJson{{"filePath", file}, {"passphrase", "wrong-pass"}}));
  // A wrong password gives the same 403 answer as a restore does.
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.json()["error"], "Incorrect backup password or damaged backup file.");
}

TEST_F(BackupFlows, EnablingNeedsAPasswordAndStartsTheCountdown) {
  // With no password stored or given, enabling is refused and no config file is written.
  Answer refused = Config(TJson{{"enabled", true}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.json()["error"],
            "Set a backup password (at least 4 characters) before turning on automatic backups.");
  EXPECT_FALSE(DataExists("velkan_backup_config.json"));

  // The clock is pinned at 18:00, so six hours on gives midnight of the next day. It is unpinned
  // right after so later calls see real time.
  const auto now = platform::LocalTimePoint(2026, 3, 1, 18, 0, 0);
  platform::PinClock(now);
  Answer on = Config(TJson{{"enabled", true}, {"interval", "6hours"}, {"passphrase", "abcd"}});
  platform::PinClock(std::nullopt);
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(on.json()["config"]["nextBackupAt"], "2026-03-02 00:00:00");
  Answer off = Config(TJson{{"enabled", false}});
  // Turning automatic backups off blanks the shown due time and stores epoch 0.
  EXPECT_EQ(off.json()["config"]["nextBackupAt"], "");
  EXPECT_EQ(TJson::parse(ReadData("velkan_backup_config.json"))["nextBackupEpoch"], 0);
}

TEST_F(BackupFlows, ScheduleCheckRunsWhenDueAndMovesTheDueTimeFirst) {
  MakeFleetDb("KDP882M");
  ASSERT_EQ(Config(TJson{{"enabled", true}, {"passphrase", "sched-pass"}}).status, 200);
  // Enabling set the due time about a day ahead, so this check does nothing.
  M().BackupScheduleCheck();  // due a day from now: nothing happens
  EXPECT_TRUE(fs::is_empty(Backups()));

  TJson doc = TJson::parse(ReadData("velkan_backup_config.json"));
  doc["nextBackupEpoch"] = 0;  // edited by hand
  WriteData("velkan_backup_config.json", DumpPretty(doc));
  // Epoch 0 is in the past, so this check runs a backup.
  M().BackupScheduleCheck();
  EXPECT_FALSE(fs::is_empty(Backups()));
  doc = TJson::parse(ReadData("velkan_backup_config.json"));
  EXPECT_EQ(doc["lastBackupStatus"], "ok");
  // The new due time is more than 86000 seconds ahead, close to a full day of 86400.
  EXPECT_GT(doc["nextBackupEpoch"].get<long long>(),
            platform::Clock::to_time_t(platform::Now()) + 86000);
  EXPECT_EQ(TJson::parse(ReadData("velkan_notifications.json"))[0]["title"],
            "Tarovelo Fleet Scheduled Backup Saved");
}

TEST_F(BackupFlows, PruneKeepsTheNewestOfThisSlugOnly) {
  // Five names carry this slug, one in capitals. There is also another slug and a non-.vlkbkp file
  // sharing the prefix.
  for (const char* name :
       {"tarovelo-fleet_20250101_000000.vlkbkp", "TAROVELO-FLEET_20250102_000000.vlkbkp",
        "tarovelo-fleet_20250103_000000.vlkbkp", "tarovelo-fleet_20250104_000000.vlkbkp",
        "tarovelo-fleet_20250105_000000.vlkbkp", "other-app_20240101_000000.vlkbkp",
        "tarovelo-fleet_notes.txt"})
    WriteAll(Backups() + "/" + name, "x");
  // With the new run, six backups match the slug. The three oldest go, including the capitalised
  // one, so the slug matches regardless of case. The other app's file and the .txt file stay.
  ASSERT_EQ(Config(TJson{{"passphrase", "pass-1234"}, {"keepCount", 3}}).status, 200);
  TJson run = RunNow(TJson::object()).json();
  ASSERT_EQ(run["ok"], true);
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(Backups())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{
                      "other-app_20240101_000000.vlkbkp", "tarovelo-fleet_20250104_000000.vlkbkp",
                      "tarovelo-fleet_20250105_000000.vlkbkp", run["fileName"].get<std::string>(),
                      "tarovelo-fleet_notes.txt"}));
  // The status lists every backup file, newest name first.
  TJson listed = Status()["backups"];
  // The four .vlkbkp files are listed by name descending: the new one, 0105, 0104, then the other
  // app's, flagged as not matching.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["fileName"], run["fileName"]);
  EXPECT_EQ(listed[3]["fileName"], "other-app_20240101_000000.vlkbkp");
  EXPECT_EQ(listed[3]["matchesApp"], false);
  EXPECT_EQ(listed[0]["location"], "On This Device");
}

TEST_F(BackupFlows, RunRefusalsAndSecondFolderOutcomes) {
  // A short password is refused before any file is written.
  Answer shortpw = RunNow(TJson{{"passphrase", "abc"}});
  EXPECT_EQ(shortpw.status, 422);
  EXPECT_EQ(shortpw.json()["error"], "Enter a backup password of at least 4 characters.");
  EXPECT_TRUE(fs::is_empty(Backups()));

  // A regular file sits where a folder is needed, so creating blocker/sub fails.
  WriteAll(root_ + "/blocker", "a file where a folder should be");
  TJson warn =
      RunNow(TJson{{"passphrase", "pass-1234"}, {"networkFolder", root_ + "/blocker/sub"}}).json();
  EXPECT_EQ(warn["ok"], true);
  EXPECT_EQ(warn["status"], "warning");
  EXPECT_EQ(warn["networkSaved"], false);
  EXPECT_EQ(warn["message"], "Saved on this device (" + warn["fileName"].get<std::string>() +
                                 "), but your Drive / shared folder was unreachable: Could not "
                                 "create directory: " +
                                 root_ + "/blocker/sub");
  EXPECT_TRUE(fs::exists(warn["localPath"].get<std::string>()));

  // This run gives no passphrase and still succeeds. Its copy lands in the drive folder, and that
  // folder is saved into the config.
  TJson both = RunNow(TJson{{"networkFolder", root_ + "/drive"}}).json();
  EXPECT_EQ(both["status"], "ok");
  EXPECT_EQ(both["networkPath"], root_ + "/drive/" + both["fileName"].get<std::string>());
  EXPECT_EQ(TJson::parse(ReadData("velkan_backup_config.json"))["networkFolder"], root_ + "/drive");

  // A local folder that cannot be created is a hard failure: 500, with the error recorded as the
  // last status.
  Answer fail = RunNow(TJson{{"localFolder", root_ + "/blocker/dev"}});
  EXPECT_EQ(fail.status, 500);
  EXPECT_EQ(fail.json()["error"], "Could not save backup to " + root_ +
                                      "/blocker/dev (Could not create directory: " + root_ +
                                      "/blocker/dev).");
  EXPECT_EQ(TJson::parse(ReadData("velkan_backup_config.json"))["lastBackupStatus"], "error");
}

TEST_F(BackupFlows, DownloadChecksTheNameAndFindsTheFolder) {
  // Only a device copy exists for the download cases.
  WriteAll(Backups() + "/tarovelo-fleet_20250101_000000.vlkbkp", "device copy");
  struct Case {
    std::string query;
    int status;
    std::string data;
  } cases[] = {
      {"file=../tarovelo-fleet_20250101_000000.vlkbkp", 422, ""},
      {"file=notes.txt", 422, ""},
      {"file=", 422, ""},
      {"file=missing.vlkbkp", 404, ""},
      {"file=tarovelo-fleet_20250101_000000.vlkbkp&source=network", 200, "device copy"},
      {"file=some/dir/tarovelo-fleet_20250101_000000.vlkbkp", 200, "device copy"},
  };
  // Refused with 422: a ".." prefix, a non-.vlkbkp name and an empty name. A well-formed missing
  // name gives 404. source=network with no network copy is served from the device folder, and
  // leading folders are dropped to the bare file name.
  for (const Case& c : cases) {
    Answer a = Call("GET", "/api/velkan/backup/download", "", c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    if (c.status == 200) {
      EXPECT_EQ(a.json()["dataBase64"], platform::Base64Encode(c.data)) << c.query;
    }
  }
  // This is the error text for a refused name.
  EXPECT_EQ(Call("GET", "/api/velkan/backup/download", "", "file=x.txt").json()["error"],
            "Invalid backup filename.");
}

TEST_F(BackupFlows, StatusListsASharedFolderOnceAndDetectsDrives) {
  // The shared folder is the device folder with a trailing slash. The one file is listed once, not
  // once per folder.
  ASSERT_EQ(Config(TJson{{"networkFolder", app_ + "backups/"}}).status, 200);
  WriteAll(Backups() + "/tarovelo-fleet_20250101_000000.vlkbkp", "x");
  fs::create_directories(root_ + "/home/Dropbox");
  fs::create_directories(root_ + "/home/Google Drive");
  // ScopedEnv points HOME and the cloud-drive variable into root_ and restores them at scope end.
  ScopedEnv home("HOME", (root_ + "/home").c_str());
  ScopedEnv onedrive("OneDrive", (root_ + "/home/Dropbox/").c_str());
  TJson s = Status();
  EXPECT_EQ(s["backups"].size(), 1u);
  // One folder is found by its name under HOME, the other through the variable, with its trailing
  // slash dropped. Each path adds a backups folder and the slug under its root.
  EXPECT_EQ(s["detectedDrives"],
            TJson::parse(R"([{"name":"Google Drive","path":")" + root_ +
                         R"(/home/Google Drive/Velkan Backups/tarovelo-fleet","root":")" + root_ +
                         R"(/home/Google Drive"},{"name":"OneDrive","path":")" + root_ +
                         R"(/home/Dropbox/Velkan Backups/tarovelo-fleet","root":")" + root_ +
                         R"(/home/Dropbox"}])"));
  // With neither display variable set, the folder picker answers as cancelled.
  ScopedEnv no_display("DISPLAY", nullptr);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  EXPECT_EQ(Call("POST", "/api/velkan/backup/pick-folder", "{}").body,
            R"({"ok":false,"cancelled":true})");
}

}  // namespace
