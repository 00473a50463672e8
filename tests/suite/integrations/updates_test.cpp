/*
 * Tests the self-update flow. It covers version comparison, staged file naming, shell quoting and
 * file SHA-256, then CheckForUpdate against a fake manifest service. A check reads the manifest
 * and, when a newer version is offered, downloads the binary and verifies its checksum. Only a
 * full match stages the binary and apply_update.sh in the updates folder and marks the update
 * ready to restart. Any other outcome leaves the folder empty with a settled status and message.
 * The last test runs an apply script for real, waiting on a child process's pid.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/process.h"
#include "suite/core/helpers.h"
#include "suite/integrations/updates.h"
#include "tests/suite/integrations/vendor_fixture.h"

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

// Tests stage a script by hand where the real flow would name this test
// binary as the executable to replace.
struct TVelkanManagerProbe {
  // Sets the pending script while holding m.Lock, the manager's own recursive mutex.
  static void SetPendingScript(TVelkanManager& m, const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(m.Lock);
    m.PendingUpdateScript = path;
  }
};

namespace {

// Path of the manifest request; its query is checked separately.
constexpr char kManifestPath[] = "/vendor/api/suite/tarovelo-fleet/update-manifest";
// The downloadable binary: a shell script that creates a file named started next to itself when
// run, which is how the apply test sees it was launched.
constexpr char kNewBinary[] = "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n";

// <missing> makes an absent file stand out in a failed comparison.
std::string ReadText(const std::string& path) {
  std::string text;
  return platform::ReadWholeFile(path, text) ? text : "<missing>";
}

// 0700 gives the owner read, write and execute, so the script can be run directly.
void WriteExecutable(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), 0700);
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

// Polls every 20 ms up to limit_ms, then checks once more so a condition met during the last sleep
// still counts.
bool WaitFor(const std::function<bool()>& done, int limit_ms) {
  for (int waited = 0; waited < limit_ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

TEST(UpdateHelpers, CompareVersions) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1.10.0", "1.9.9", 1},  {"v1.10.0", "1.9.9", 1},  {"v1.2", "1.2.0", 0},
      {"1.2.0.7", "1.2.0", 0}, {" V1.2.1 ", "1.2.0", 1}, {"1.2.0", "1.3", -1},
      {"2", "1.99.99", 1},     {"1.x.5", "1.0.5", 0},    {"", "0.0.0", 0},
      {"vv1.2.0", "0.2.0", 0},  // only one "v" is removed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TVelkanManager::CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(TVelkanManager::CompareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// In the file name, slashes, blanks and shell characters each become an underscore while dots
// stay, so the version puts no slash in the name. ShellQuote wraps in single quotes, writes an
// embedded quote as '\'', and gives '' for empty input.
TEST(UpdateHelpers, FileNameAndQuoting) {
  EXPECT_EQ(UpdateFileName("tarovelo-fleet", "1.3.0", "linux64"),
            "tarovelo-fleet_1.3.0_linux64.bin");
  EXPECT_EQ(UpdateFileName("tarovelo-fleet", "../../bin/x y;$(id)'", "linux64"),
            "tarovelo-fleet_.._.._bin_x_y___id___linux64.bin");
  EXPECT_EQ(ShellQuote("/opt/it's here"), R"('/opt/it'\''s here')");
  EXPECT_EQ(ShellQuote(""), "''");
}

// The first two are the standard SHA-256 digests of "abc" and of empty input. A missing path or a
// directory gives an empty string.
TEST(UpdateHelpers, Sha256FileHex) {
  char tmpl[] = "/tmp/tarovelo-sha-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/abc") << "abc";
  std::ofstream(dir + "/empty");
  EXPECT_EQ(TVelkanManager::Sha256FileHex(dir + "/abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(TVelkanManager::Sha256FileHex(dir + "/empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(TVelkanManager::Sha256FileHex(dir + "/missing"), "");
  EXPECT_EQ(TVelkanManager::Sha256FileHex(dir), "");
  std::filesystem::remove_all(dir);
}

// Serves the binary and a 404 at fixed routes; the manifest is not routed but queued once per
// check.
class UpdateTest : public VendorTest {
 protected:
  void SetUp() override {
    VendorTest::SetUp();
    updates_ = root_ + "/app/updates";
    binary_url_ = fake_.BaseUrl() + "/files/tarovelo-1.3.0";
    fake_.Route("GET", "/files/tarovelo-1.3.0",
                {.body = kNewBinary, .content_type = "application/octet-stream"});
    fake_.Route("GET", "/files/gone", {.status = 404, .body = "not here"});
  }
  // The update section of the suite info JSON the manager builds.
  TJson Update() { return TJson::parse(M().BuildSuiteInfo())["update"]; }
  // The next manifest answer (downloads are routed; the manifest is not).
  void Manifest(const std::string& body) { fake_.Queue({.body = body}); }

  std::string updates_;
  std::string binary_url_;
};

// Every check that stages nothing ends in a settled state; the failures
// say why in a sentence, and none is left "checking".
TEST_F(UpdateTest, ChecksThatStageNothing) {
  const std::string good = Sha256Hex(kNewBinary);
  const std::string failed_download = "The download of version 1.3.0 failed. Try again later.";
  const std::string bad_checksum =
      "The download of version 1.3.0 did not match its published checksum and was deleted.";
  const std::string not_manifest =
      "The update service sent an answer that is not an update description.";
  struct Case {
    std::string manifest;  // the manifest answer's body
    int http;              // and its status
    const char* status;
    std::string message;
    size_t requests;
  };
  auto json = [](const TJson& j) { return j.dump(); };
  // requests counts the manifest plus any download: 1 when a check stops at the manifest, 2 when
  // it fetched the binary. A missing checksum fails the same way as a wrong one.
  const Case cases[] = {
      {json({{"latest_version", "1.2.0"},
             {"binary_update_url", binary_url_},
             {"binary_sha256", good}}),
       200, "up_to_date", "", 1},
      {json({{"latest_version", "1.1.9"}}), 200, "up_to_date", "", 1},
      {json({{"latest_version", "1.3.0"},
             {"binary_update_url", binary_url_},
             {"binary_sha256", std::string(64, 'a')}}),
       200, "failed", bad_checksum, 2},
      {json({{"latest_version", "1.3.0"}, {"binary_update_url", binary_url_}}), 200, "failed",
       bad_checksum, 2},
      {json({{"latest_version", "1.3.0"},
             {"binary_update_url", fake_.BaseUrl() + "/files/gone"},
             {"binary_sha256", good}}),
       200, "failed", failed_download, 2},
      {json({{"latest_version", "1.3.0"}, {"binary_update_url", " "}}), 200, "failed",
       "Version 1.3.0 is available, but the update service gave no download.", 1},
      {"[]", 200, "failed", not_manifest, 1},
      {"", 200, "failed", not_manifest, 1},
      // A vendor's error page: its status decides, not its (unreadable) body.
      {"<html><body>Internal Server Error</body></html>", 500, "failed",
       "The update service answered with an error (HTTP 500). Try again later.", 1},
      {json({{"latest_version", "1.3.0"}}), 503, "failed",
       "The update service answered with an error (HTTP 503). Try again later.", 1},
  };
  for (const Case& c : cases) {
    fake_.ClearRequests();
    // Cleared and queued per case, so Requests()[0] below is the last case's manifest request.
    fake_.Queue({.status = c.http, .body = c.manifest});
    M().CheckForUpdate();
    TJson update = Update();
    EXPECT_EQ(update["status"], c.status) << c.manifest;
    EXPECT_EQ(update["message"], c.message) << c.manifest;
    EXPECT_EQ(update["readyToRestart"], false) << c.manifest;
    EXPECT_EQ(fake_.RequestCount(), c.requests) << c.manifest;
    // No case leaves a download or script behind, the checksum failures that did fetch the binary
    // included.
    EXPECT_EQ(FolderEntries(updates_), std::vector<std::string>{}) << c.manifest;
  }
  fakes::TFakeRequest manifest = fake_.Requests()[0];
  EXPECT_EQ(manifest.method, "GET");
  // The query carries the os and the running version.
  EXPECT_EQ(manifest.query, "os=linux64&current=1.2.0");
  EXPECT_EQ(manifest.Header("Accept"), "application/json");

  // An unreachable API base gives the offline status rather than failed.
  ScopedEnv gone("VELKAN_API_BASE", kUnreachable);
  M().CheckForUpdate();
  EXPECT_EQ(Update()["status"], "offline");
  EXPECT_EQ(Update()["message"],
            "The engine could not reach the update service: check the internet connection.");
}

// Blanks around the version and URL are trimmed, and an uppercase checksum is accepted. The
// verified binary is staged under UpdateFileName with owner-only permissions, and the script and a
// notification are written. Later checks make no request.
TEST_F(UpdateTest, VerifiedDownloadIsStagedOnce) {
  Manifest(TJson{{"latest_version", " 1.3.0 "},
                 {"release_notes", "Faster receipts"},
                 {"binary_update_url", " " + binary_url_ + " "},
                 {"binary_sha256", UpperAscii(Sha256Hex(kNewBinary))}}
               .dump());
  M().CheckForUpdate();

  TJson update = Update();
  EXPECT_EQ(update["status"], "ready_to_restart");
  EXPECT_EQ(update["latestVersion"], "1.3.0");
  EXPECT_EQ(update["releaseNotes"], "Faster receipts");
  EXPECT_EQ(update["readyToRestart"], true);
  const std::string staged = updates_ + "/tarovelo-fleet_1.3.0_linux64.bin";
  EXPECT_EQ(ReadText(staged), kNewBinary);
  EXPECT_EQ(std::filesystem::status(staged).permissions(), std::filesystem::perms::owner_all);

  const std::string script = ReadText(updates_ + "/apply_update.sh");
  // The executable this test runs as, which the staged script would replace.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The restart takes this process's own arguments and, with no console,
  // writes to the restart log.
  EXPECT_EQ(script, ApplyScriptText(self, staged, updates_ + "/apply_update.sh", getpid(),
                                    platform::OwnArguments(),
                                    platform::HasConsole() ? "" : updates_ + "/restart.log"));
  // The script holds the engine pid and the quoted staged path as shell variable lines.
  EXPECT_NE(script.find("engine_pid=" + std::to_string(getpid()) + "\n"), std::string::npos);
  EXPECT_NE(script.find("new=" + ShellQuote(staged) + "\n"), std::string::npos);

  TJson notice = M().LoadNotifications().at(0);
  EXPECT_EQ(notice["title"], "Tarovelo Fleet Update Ready (v1.3.0)");
  EXPECT_EQ(notice["body"], "Verified update downloaded in background. Restart anytime to apply.");

  fake_.ClearRequests();
  M().CheckForUpdate();  // staged: no further checks
  EXPECT_EQ(fake_.RequestCount(), 0u);
  EXPECT_EQ(Update()["status"], "ready_to_restart");
}

// The whole apply: the script waits for the (stand-in) engine to exit,
// keeps the old executable as a backup, moves the new one in, starts it
// with the engine's arguments, its output in the log, and removes itself.
// The folder name and an argument carry a blank and an apostrophe.
TEST_F(UpdateTest, StagedScriptReplacesAndStartsTheExecutable) {
  const std::string app = root_ + "/it's app";
  std::filesystem::create_directories(app);
  const std::string exe = app + "/tarovelo";
  const std::string old_binary = "#!/bin/sh\necho old\n";
  WriteExecutable(exe, old_binary);
  const std::string staged = updates_ + "/tarovelo-fleet_1.3.0_linux64.bin";
  // Each argument in brackets, so the word boundaries show.
  const std::string new_binary =
      "#!/bin/sh\nprintf '[%s]' \"$@\"; echo\ntouch \"$(dirname \"$0\")/started\"\n";
  WriteExecutable(staged, new_binary);
  const std::string log = app + "/restart.log";

  // The script waits on this sleeping child's pid, so no replacement can happen until the test
  // kills it.
  pid_t engine = 0;
  const char* sleep_argv[] = {"sleep", "30", nullptr};
  ASSERT_EQ(
      posix_spawnp(&engine, "sleep", nullptr, nullptr, const_cast<char**>(sleep_argv), environ), 0);
  const std::string script = updates_ + "/apply_update.sh";
  std::ofstream(script) << ApplyScriptText(exe, staged, script, engine,
                                           {"--headless", "Bob's $(id) till"}, log);
  // Skips CheckForUpdate: the hand-written script, aimed at this folder's exe, is handed to the
  // manager as pending.
  TVelkanManagerProbe::SetPendingScript(M(), script);

  // Launching consumes the pending script, so readyToRestart is false at once.
  M().LaunchPendingUpdate();
  EXPECT_EQ(Update()["readyToRestart"], false);  // taken: it runs once
  // 600 ms gives a script that did not wait time to act; the exe must still be the old one.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(ReadText(exe), old_binary) << "replaced while the engine still runs";

  ::kill(engine, SIGKILL);
  ::waitpid(engine, nullptr, 0);
  // Once the child is killed and reaped, the script proceeds; the started file means the new
  // binary ran.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(app + "/started"); }, 10000));
  EXPECT_EQ(ReadText(exe), new_binary);
  EXPECT_EQ(ReadText(exe + ".bak"), old_binary);
  // Two bracketed words show both arguments arrived whole, with the apostrophe and $(id) left
  // literal.
  EXPECT_EQ(ReadText(log), "[--headless][Bob's $(id) till]\n");
  // The script removes the staged binary and itself, leaving the updates folder empty.
  EXPECT_TRUE(WaitFor([&] { return FolderEntries(updates_).empty(); }, 3000))
      << "script or download left behind";
}

}  // namespace
