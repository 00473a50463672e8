/*
 * Checks the manager's JSON stores on disk: private folders and owner-only files, an identity tied
 * to the installation folder, fallback to defaults for unusable content, compact round trips, the
 * start-up removal of stored members whose names begin with "_vlk", and that a writer killed
 * mid-save leaves the old document or the new one. Tests plant raw file text with WriteData and
 * read it back with ReadData. They rebuild the manager, through manager_.reset() followed by
 * MakeManager or the constructor, to run its start-up work again.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "suite/core/helpers.h"
#include "tests/suite/core/core_fixture.h"

namespace fs = std::filesystem;

namespace {

// Masks with 07777, so setuid, setgid and sticky bits take part in the 0700 and 0600 comparisons
// along with the permission bits.
unsigned Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(CoreTest, ConstructorCreatesPrivateFoldersAndIdentity) {
  EXPECT_EQ(Mode(app_ + "data"), 0700u);
  EXPECT_TRUE(fs::is_directory(app_ + "updates"));
  EXPECT_TRUE(fs::is_directory(app_ + "backups"));
  EXPECT_EQ(M().DataPath("x.json"), app_ + "data/x.json");
  // Both ways of reading the machine id must agree for the fixture's folder.
  EXPECT_EQ(TVelkanManagerProbe::MachineId(M()), MachineId(app_));

  // A second installation on this computer is a different machine.
  TVelkanManager other("tarovelo-fleet", "Tarovelo Fleet", root_ + "/other", 19016);
  // Same names, different folder, different id: the identity belongs to the installation folder,
  // not to the computer.
  EXPECT_NE(TVelkanManagerProbe::MachineId(other), TVelkanManagerProbe::MachineId(M()));
  EXPECT_EQ(Mode(root_ + "/other/data"), 0700u);
}

TEST_F(CoreTest, UnusableStoresReadAsTheirDefaults) {
  const TJson backup_default = M().DefaultBackupConfig();
  EXPECT_EQ(backup_default["localFolder"], app_ + "backups");
  EXPECT_EQ(M().LoadBackupConfig(), backup_default);  // missing

  // None of these texts is a usable object: empty, blanks, an array, a truncated object, a string,
  // a number, and bytes that are not valid UTF-8 before a pair of braces.
  for (const char* text : {"", "   \n", "[1,2]", "{\"enabled\":", "\"text\"", "42", "\xFF\xFE{}"}) {
    WriteData("velkan_backup_config.json", text);
    EXPECT_EQ(M().LoadBackupConfig(), backup_default) << text;
    WriteData("velkan_integrations.json", text);
    EXPECT_EQ(M().LoadIntegrations(), TVelkanManager::DefaultIntegrations()) << text;
    WriteData("velkan_business.json", text);
    EXPECT_EQ(M().LoadBusinessProfile(), TJson::object()) << text;
  }
  // List stores fall back to an empty array for an object, a truncated array and null alike.
  for (const char* text : {"", "{\"a\":1}", "[1,", "null"}) {
    WriteData("velkan_sms_log.json", text);
    EXPECT_EQ(M().LoadSmsLog(), TJson::array()) << text;
    WriteData("velkan_notifications.json", text);
    EXPECT_EQ(M().LoadNotifications(), TJson::array()) << text;
    WriteData("velkan_customers.json", text);
    EXPECT_EQ(M().LoadCustomers(), TJson::array()) << text;
  }
  // A stored object is used as it is, defaults are not merged in.
  WriteData("velkan_backup_config.json", R"({"enabled":true})");
  // Only the stored member comes back; default keys are not added around it.
  EXPECT_EQ(M().LoadBackupConfig(), TJson({{"enabled", true}}));
}

TEST_F(CoreTest, SavedStoresReadBackUnchangedAndOwnerOnly) {
  TJson doc = M().DefaultBackupConfig();
  // Non-ASCII text, escaped quotes and a backslash must all round-trip exactly.
  doc["lastBackupMessage"] = "Nakuru → Naivasha ✓ \"quoted\" \\ back";
  doc["keepCount"] = 7;
  M().SaveBackupConfig(doc);
  EXPECT_EQ(M().LoadBackupConfig(), doc);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(Mode(app_ + "data/velkan_backup_config.json"), 0600u);
  // Written compact; member order survives the round trip.
  EXPECT_EQ(ReadData("velkan_backup_config.json"), DumpCompact(doc));
  // The first member read back is the first one saved, so key order is not re-sorted on load.
  EXPECT_EQ(M().LoadBackupConfig().begin().key(), "enabled");
  // Files written indented by older versions still read.
  WriteData("velkan_backup_config.json", DumpPretty(doc));
  // An indented file parses to the same document as the compact one.
  EXPECT_EQ(M().LoadBackupConfig(), doc);
}

TEST_F(CoreTest, DeeplyNestedMemberIsStoredCompact) {
  // Indented, every level costs two bytes on each of its lines: a small
  // nested body once filled the disk.
  constexpr int kDepth = 60;  // the whole body, within the request nesting limit
  // Each pass wraps the value so far in a two-element array with the level number, so levels 2 to
  // 59 put 58 arrays around the leaf.
  TJson nested = "leaf";
  for (int level = 2; level < kDepth; ++level) nested = TJson::array({nested, level});
  TJson body = {{"smsProviderConfig", {{"sid", "AC1"}, {"deep", nested}}}};
  auto a = Call("POST", "/api/velkan/integrations", body.dump());
  ASSERT_EQ(a.status, 200) << a.body;

  // The nested member must come back intact, and the file text must be a single compact line.
  const std::string text = ReadData("velkan_integrations.json");
  TJson stored = TJson::parse(text);
  EXPECT_EQ(stored["smsProviderConfig"]["deep"], nested);
  EXPECT_EQ(text, DumpCompact(stored));
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST_F(CoreTest, StartRemovesStoredClientMembersOnce) {
  // What older versions stored from the interface's bodies.
  WriteData("velkan_business.json",
            R"({"tradingName":"Rift","_vlkToken":"VLKSESS-0123","_vlk_tok":"x","phone":"07"})");
  WriteData(
      "velkan_customers.json",
      R"([{"id":"C1","name":"Otieno","_vlkToken":"VLKSESS-0123"},{"id":"C2","name":"Wanjiru"}])");
  TJson integrations = TVelkanManager::DefaultIntegrations();
  integrations["_vlkToken"] = "VLKSESS-0123";
  integrations["smsProviderConfig"] = {{"sid", "AC1"}, {"_vlkToken", "VLKSESS-0123"}};
  WriteData("velkan_integrations.json", DumpPretty(integrations));
  // A store without such members is left byte for byte (no rewrite).
  const std::string notifications = "[\n  {\"title\": \"_vlkToken\"}\n]\n";
  WriteData("velkan_notifications.json", notifications);

  // Destroying and rebuilding the manager runs the start-up clean-up over the files planted above.
  manager_.reset();
  MakeManager();
  // Both top-level "_vlk" members are gone, and the remaining members keep their order.
  EXPECT_EQ(ReadData("velkan_business.json"), R"({"tradingName":"Rift","phone":"07"})");
  EXPECT_EQ(ReadData("velkan_customers.json"),
            R"([{"id":"C1","name":"Otieno"},{"id":"C2","name":"Wanjiru"}])");
  integrations.erase("_vlkToken");
  integrations["smsProviderConfig"].erase("_vlkToken");
  // The token goes from the top level and from inside smsProviderConfig, and the file that was
  // written indented comes back compact.
  EXPECT_EQ(ReadData("velkan_integrations.json"), DumpCompact(integrations));
  // Here "_vlkToken" appears only as a value, so the file is left as it was, indentation included.
  EXPECT_EQ(ReadData("velkan_notifications.json"), notifications);
  // Every store the clean-up rewrote ends up owner-only.
  for (const char* file :
       {"velkan_business.json", "velkan_customers.json", "velkan_integrations.json"})
    EXPECT_EQ(Mode(app_ + "data/" + file), 0600u) << file;

  // A profile the clean-up could not rewrite is still never handed out with
  // the token.
  WriteData("velkan_business.json", R"({"_vlkToken":"VLKSESS-0123","tradingName":"Rift"})");
  // Planted after start, so the clean-up never saw it, yet the profile route still leaves the
  // token out.
  EXPECT_EQ(Call("GET", "/api/velkan/business-profile").body,
            R"({"ok":true,"profile":{"tradingName":"Rift"}})");
  // The info document carries no token text either.
  EXPECT_EQ(Call("GET", "/api/velkan/info").body.find("VLKSESS"), std::string::npos);
}

TEST(ClientMembers, OnlyTopLevelNamesWithThePrefixGo) {
  TJson body = TJson::parse(
      R"({"_vlkToken":"t","name":"A","_vlk":1,"_VLKx":2,"x_vlk":3,"nested":{"_vlkToken":"t"}})");
  // Returns true because something was removed. The bare "_vlk" name goes too, while "_VLKx"
  // (other case), "x_vlk" (not a prefix) and the nested member stay.
  EXPECT_TRUE(DropClientMembers(body));
  EXPECT_EQ(body.dump(), R"({"name":"A","_VLKx":2,"x_vlk":3,"nested":{"_vlkToken":"t"}})");
  // A second pass finds nothing to remove and returns false.
  EXPECT_FALSE(DropClientMembers(body));
  TJson list = TJson::array({{{"_vlkToken", "t"}}});
  // An array is not searched: false, and its element keeps its token.
  EXPECT_FALSE(DropClientMembers(list));
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(CoreTest, SaveIntoAMissingDataFolderThrows) {
  fs::remove_all(app_ + "data");
  // With the data folder gone, saving throws instead of recreating the folder.
  EXPECT_THROW(M().SaveIntegrations(TVelkanManager::DefaultIntegrations()), std::runtime_error);
}

TEST_F(CoreTest, StoreKilledMidWriteIsNeverHalfWritten) {
  // Two large documents: a torn write of either would not parse or would
  // match neither.
  TJson a = TVelkanManager::DefaultIntegrations();
  TJson b = a;
  // Lengths of 200000 and 300000 bytes: a file holding parts of both would fail to parse or would
  // equal neither document.
  a["defaultPrinter"] = std::string(200000, 'a');
  b["defaultPrinter"] = std::string(300000, 'b');
  M().SaveIntegrations(a);

  for (int round = 0; round < 6; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child saves forever, alternating the two documents, until it is killed; it never
      // returns into the test.
      for (int i = 0;; ++i) M().SaveIntegrations(i % 2 ? a : b);
    }
    // Kill delays grow from 20 ms by 15 ms per round up to 95 ms, so different rounds cut the
    // writer at different points.
    usleep(20000 + round * 15000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Confirms the child died from the signal rather than by exiting.
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string text = ReadData("velkan_integrations.json");
    // The non-throwing parse marks a torn file as discarded, so the round's size can be reported.
    TJson loaded = TJson::parse(text, nullptr, false);
    ASSERT_FALSE(loaded.is_discarded()) << "round " << round << ", " << text.size() << " bytes";
    EXPECT_TRUE(loaded == a || loaded == b) << "round " << round;
  }
  // The next start clears what the killed writers left behind.
  manager_.reset();
  manager_ = std::make_unique<TVelkanManager>("tarovelo-fleet", "Tarovelo Fleet", app_, 19015);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(app_ + "data")) names.push_back(e.path().filename());
  // Only the store remains: whatever the killed writers left in the folder is removed when the
  // manager starts.
  EXPECT_EQ(names, std::vector<std::string>{"velkan_integrations.json"});
}

}  // namespace
