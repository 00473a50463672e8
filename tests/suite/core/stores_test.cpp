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
  EXPECT_EQ(TVelkanManagerProbe::MachineId(M()), MachineId(app_));

  // A second installation on this computer is a different machine.
  TVelkanManager other("tarovelo-fleet", "Tarovelo Fleet", root_ + "/other", 19016);
  EXPECT_NE(TVelkanManagerProbe::MachineId(other), TVelkanManagerProbe::MachineId(M()));
  EXPECT_EQ(Mode(root_ + "/other/data"), 0700u);
}

TEST_F(CoreTest, UnusableStoresReadAsTheirDefaults) {
  const TJson backup_default = M().DefaultBackupConfig();
  EXPECT_EQ(backup_default["localFolder"], app_ + "backups");
  EXPECT_EQ(M().LoadBackupConfig(), backup_default);  // missing

  for (const char* text : {"", "   \n", "[1,2]", "{\"enabled\":", "\"text\"", "42", "\xFF\xFE{}"}) {
    WriteData("velkan_backup_config.json", text);
    EXPECT_EQ(M().LoadBackupConfig(), backup_default) << text;
    WriteData("velkan_integrations.json", text);
    EXPECT_EQ(M().LoadIntegrations(), TVelkanManager::DefaultIntegrations()) << text;
    WriteData("velkan_business.json", text);
    EXPECT_EQ(M().LoadBusinessProfile(), TJson::object()) << text;
  }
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
  EXPECT_EQ(M().LoadBackupConfig(), TJson({{"enabled", true}}));
}

TEST_F(CoreTest, SavedStoresReadBackUnchangedAndOwnerOnly) {
  TJson doc = M().DefaultBackupConfig();
  doc["lastBackupMessage"] = "Nakuru → Naivasha ✓ \"quoted\" \\ back";
  doc["keepCount"] = 7;
  M().SaveBackupConfig(doc);
  EXPECT_EQ(M().LoadBackupConfig(), doc);
  EXPECT_EQ(Mode(app_ + "data/velkan_backup_config.json"), 0600u);
  std::string text = ReadData("velkan_backup_config.json");
  EXPECT_EQ(text.rfind("{\n  \"enabled\": false,\n  \"interval\": \"daily\",", 0), 0u) << text;
  // Member order survives the round trip.
  EXPECT_EQ(M().LoadBackupConfig().begin().key(), "enabled");
}

TEST_F(CoreTest, SaveIntoAMissingDataFolderThrows) {
  fs::remove_all(app_ + "data");
  EXPECT_THROW(M().SaveIntegrations(TVelkanManager::DefaultIntegrations()), std::runtime_error);
}

TEST_F(CoreTest, StoreKilledMidWriteIsNeverHalfWritten) {
  // Two large documents: a torn write of either would not parse or would
  // match neither.
  TJson a = TVelkanManager::DefaultIntegrations();
  TJson b = a;
  a["defaultPrinter"] = std::string(200000, 'a');
  b["defaultPrinter"] = std::string(300000, 'b');
  M().SaveIntegrations(a);

  for (int round = 0; round < 6; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) M().SaveIntegrations(i % 2 ? a : b);
    }
    usleep(20000 + round * 15000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string text = ReadData("velkan_integrations.json");
    TJson loaded = TJson::parse(text, nullptr, false);
    ASSERT_FALSE(loaded.is_discarded()) << "round " << round << ", " << text.size() << " bytes";
    EXPECT_TRUE(loaded == a || loaded == b) << "round " << round;
  }
  // The next start clears what the killed writers left behind.
  manager_.reset();
  manager_ = std::make_unique<TVelkanManager>("tarovelo-fleet", "Tarovelo Fleet", app_, 19015);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(app_ + "data")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"velkan_integrations.json"});
}

}  // namespace
