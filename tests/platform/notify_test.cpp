/*
 * Tests desktop notifications. Without a session bus nothing is started. With a bus address set, a
 * notify-send found first on PATH gets the title, body and app name as separate argv entries, so
 * quotes, $() and backticks arrive unchanged.
 */
#include "platform/notify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/scoped_env.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScopedEnv;

TEST(Notify, WithoutASessionBusNothingIsStarted) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent-runtime");
  ScopedEnv path("PATH", "/nonexistent-bin");  // a started notify-send would be a failure anyway
  EXPECT_FALSE(platform::HasSessionBus());
  EXPECT_FALSE(platform::ShowDesktopNotification("T", "B", "App", 1000));
}

TEST(Notify, TextsTravelAsSeparateArguments) {
  char tmpl[] = "/tmp/tarovelo-notify-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so tmpl then names the created folder.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string log = dir + "/args";
  {
    // A stand-in notify-send that writes each argument on its own line.
    std::ofstream script(dir + "/notify-send");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log << "'\n";
  }
  chmod((dir + "/notify-send").c_str(), 0755);
  // Puts the temporary folder first so its script shadows any installed notify-send; an unset PATH
  // becomes an empty tail.
  std::string path_value = dir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ScopedEnv path("PATH", path_value.c_str());
  // An address that leads nowhere is enough, since the notify-send on PATH only logs its
  // arguments.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");

  ASSERT_TRUE(
      platform::ShowDesktopNotification("-Tom's \"title\"", "$(body); `x`", "Taro'velo", 4500));
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  // The requested 4500 ms is passed as 4000, and the title follows the -- marker, so its leading
  // '-' is not taken as an option.
  EXPECT_EQ(all.str(),
            "--app-name=Taro'velo\n--icon=dialog-information\n--expire-time=4000\n--\n"
            "-Tom's \"title\"\n$(body); `x`\n");
  // An ASSERT failure above returns early and leaves the folder behind.
  fs::remove_all(dir);
}

}  // namespace
