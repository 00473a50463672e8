// The background pass and the threads that run it, on short periods. The
// vendor fake shows each pass by its update-manifest request.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/secret_store.h"
#include "tests/suite/sync/sync_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Polls `done` every 5 ms for up to 20 s; true once it held.
template <class F>
bool Eventually(F done) {
  const auto until = steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

using Background = SyncTest;

TEST_F(Background, APassStartedWhileOneRunsDoesNothing) {
  // The first pass stays inside its update check until the fake answers.
  vendor_.Route("GET", kManifestPath, {.body = R"({"latest_version":"1.2.0"})", .delay_ms = 600});
  {
    TVelkanBgThreads threads(TBackgroundPeriods{.FirstPassDelayMs = 10});
    threads.Start(&M());
    ASSERT_TRUE(Eventually([&] { return VendorRequests(kManifestPath).size() == 1; }));
    threads.Start(&M());   // a second one-shot thread
    M().BackgroundPass();  // and a pass on this thread: both find one running
    EXPECT_EQ(VendorRequests(kManifestPath).size(), 1u);
  }  // waits for every thread
  EXPECT_EQ(VendorRequests(kManifestPath).size(), 1u);

  // The flag was cleared at the end of the first pass.
  M().BackgroundPass();
  EXPECT_EQ(VendorRequests(kManifestPath).size(), 2u);
}

TEST_F(Background, PassPushesOnlyWithCloudSyncOnAndUsableStoredCredentials) {
  vendor_.Answer({.body = R"({"ok":true})"});
  std::string sealed, error;
  ASSERT_TRUE(platform::ProtectSecret(" team-pass ", sealed, error)) << error;
  struct Case {
    bool enabled;
    const char* room;
    std::string key;
    bool pushes;
  } cases[] = {
      {true, "AB1", "team-pass", false},  // room code of three characters
      {true, " AB1 ", "team-pass", false}, {true, "ABCD", " abc ", false},
      {false, "ABCD", "team-pass", false}, {true, "ABCD", "team-pass", true},
      {true, "ABCD", sealed, true},
  };
  for (const Case& c : cases) {
    Store({{"cloudSyncEnabled", c.enabled}, {"syncRoomCode", c.room}, {"syncPasskey", c.key}});
    vendor_.ClearRequests();
    M().BackgroundPass();
    auto pushes = VendorRequests(kPushPath);
    ASSERT_EQ(pushes.size(), c.pushes ? 1u : 0u) << c.room << " " << c.key;
    EXPECT_EQ(VendorRequests(kManifestPath).size(), 1u);  // the pass did run
    if (!c.pushes) continue;
    TJson sent = TJson::parse(pushes[0].body);
    EXPECT_EQ(sent["room_code"], "ABCD");
    EXPECT_EQ(sent["passkey"], "team-pass");
    // The automatic push keeps the stored key as it was.
    EXPECT_EQ(Integrations()["syncPasskey"], c.key);
  }
}

TEST_F(Background, SchedulerGoesOnAfterAFailingCheck) {
  // An enabled, due backup into a folder that cannot exist (its parent is
  // a file), so the first check's run fails.
  const std::string blocker = root_ + "/blocker";
  std::ofstream(blocker) << "not a folder";
  TJson config = M().DefaultBackupConfig();
  config["enabled"] = true;
  config["passphrase"] = "backup-pass";
  config["localFolder"] = blocker + "/backups";
  config["nextBackupEpoch"] = 0;
  M().SaveBackupConfig(config);

  TVelkanBackupSchedulerThread scheduler(
      &M(), TBackgroundPeriods{.StepMs = 2, .CheckEveryMs = 10, .PassEveryChecks = 3});
  scheduler.Start();
  ASSERT_TRUE(Eventually([&] { return scheduler.PassesRun() >= 2; }));
  scheduler.Terminate();
  scheduler.WaitFor();

  EXPECT_EQ(M().LoadBackupConfig()["lastBackupStatus"], "error");
  EXPECT_GE(scheduler.ChecksRun(), 6);
  EXPECT_EQ(scheduler.PassesRun(), scheduler.ChecksRun() / 3);
  EXPECT_EQ(VendorRequests(kManifestPath).size(), static_cast<size_t>(scheduler.PassesRun()));
}

// The scheduler waits 20 s between checks and a one-shot thread 1.2 s
// before its pass; neither wait may hold up the manager's end.
TEST_F(Background, DestroyingTheManagerDoesNotWaitOutTheSleeps) {
  std::this_thread::sleep_for(milliseconds(50));  // the scheduler is asleep
  M().StartBackgroundPass();
  const auto start = steady_clock::now();
  manager_.reset();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  // The one-shot thread woke up and ended without its pass.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(vendor_.RequestCount(), 0u);
}

TEST_F(Background, OneShotThreadRunsItsPassAfterTheDelay) {
  M().StartBackgroundPass();
  EXPECT_EQ(vendor_.RequestCount(), 0u);  // returned at once
  ASSERT_TRUE(Eventually([&] { return VendorRequests(kManifestPath).size() == 1; }));
}

}  // namespace
