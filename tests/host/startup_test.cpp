/*
 * Checks the start-up helpers on their own, without starting the engine: reading the headless
 * choice from arguments and from a variable, taking a port from a URL with a fallback, finding the
 * engine's URL by probing loopback listeners, and picking an app icon in a folder. Most tests walk
 * a table of cases and tag each failure with its input.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/desktop.h"
#include "host/startup.h"
#include "tests/support/engine_harness.h"

// Flags match after trimming blanks and ignoring case, only as whole two-dash arguments with no
// value; one match among other arguments is enough.
TEST(Startup, HeadlessFlagsInAnyCaseOrWithBlanks) {
  struct Case {
    std::vector<std::string> args;
    bool headless;
  } cases[] = {
      {{"--headless"}, true},
      {{"--HEADLESS"}, true},
      {{"  --Headless-Server\t"}, true},
      {{"--server-only"}, true},
      {{"other", " --SERVER-ONLY "}, true},
      {{}, false},
      {{"--headless=1"}, false},
      {{"-headless"}, false},
      {{"headless"}, false},
      {{"--server_only"}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Brackets show any leading or trailing blanks of each argument in the failure message.
    for (auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(IsHeadlessMode(c.args, nullptr), c.headless) << joined;
  }
}

TEST(Startup, HeadlessVariableOnlyExactlyOne) {
  struct Case {
    const char* value;
    bool headless;
  } cases[] = {{"1", true}, {nullptr, false}, {"", false}, {"true", false},
               {"yes", false}, {" 1", false}, {"1 ", false}, {"0", false}};
  // Only the exact string "1" selects headless; blanks around it or other words do not, and
  // nullptr stands for an unset variable.
  for (const auto& c : cases)
    EXPECT_EQ(IsHeadlessMode({}, c.value), c.headless) << (c.value ? c.value : "(unset)");
}

TEST(Startup, PortFromUrlCases) {
  struct Case {
    const char* url;
    uint16_t port;
  } cases[] = {
      {"http://127.0.0.1:19015/", 19015},
      {"http://127.0.0.1:19020", 19020},
      {"127.0.0.1:8080/x", 8080},
      {"http://127.0.0.1/", 19000},
      {"http://127.0.0.1:0/", 19000},
      {"http://127.0.0.1:65536/", 19000},
      {"http://127.0.0.1:65535/", 65535},
      {"http://127.0.0.1: 19016 /", 19016},
      {"http://127.0.0.1:abc/", 19000},
      {"http://127.0.0.1:/", 19000},
      {"http://127.0.0.1:-5/", 19000},
      {"", 19000},
  };
  // The fallback 19000 returns when the port is missing, zero, negative, above 65535 or not a
  // number; blanks around the digits are accepted.
  for (const auto& c : cases) EXPECT_EQ(PortFromUrl(c.url, 19000), c.port) << c.url;
}

TEST(Startup, WaitForEngineUrlFindsListenerInWindowOrKeepsUrl) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, read back by getsockname, so this listener clashes
  // with no other test.
  addr.sin_port = 0;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 5), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t port = ntohs(addr.sin_port);
  // Keeps port - 3 a valid, nonzero port for the URL below.
  ASSERT_GT(port, 20);

  // A listener 3 ports above the URL's port is inside the 16-port window.
  std::string url = EngineUrl(static_cast<uint16_t>(port - 3));
  EXPECT_EQ(WaitForEngineUrl(url, 200), EngineUrl(port));
  EXPECT_TRUE(ProbeLocalPort(port));
  close(fd);
  // Once closed, nothing listens there, so the probe must fail.
  EXPECT_FALSE(ProbeLocalPort(port));
  // Nothing answers: the input comes back unchanged after the budget.
  EXPECT_EQ(WaitForEngineUrl("http://127.0.0.1:1/", 80), "http://127.0.0.1:1/");
}

// GTK reads any PNG but only uncompressed .ico images, so a PNG wins at
// each place the icon is looked for.
TEST(Startup, FindAppIconPrefersPngAtEachPlace) {
  struct Case {
    std::vector<std::string> files;
    std::string icon;  // relative to the folder; "" for none
  } cases[] = {
      {{"ui/app-icon.ico", "ui/app-icon.png", "a.png"}, "ui/app-icon.png"},
      {{"ui/app-icon.ico", "a.png"}, "ui/app-icon.ico"},
      {{"a.ico", "b.png", "ui/c.png"}, "b.png"},
      {{"a.ico", "ui/c.png"}, "a.ico"},
      {{"ui/c.ico", "ui/d.png"}, "ui/d.png"},
      {{"ui/c.ico"}, "ui/c.ico"},
      {{"readme.txt", "ui/index.html"}, ""},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir("icon");
    std::filesystem::create_directories(dir / "ui");
    for (const std::string& f : c.files) std::ofstream(dir / f) << "x";
    // The trailing slash matters because each expected path is this string joined directly to a
    // relative name.
    const std::string folder = dir.path() + "/";
    EXPECT_EQ(FindAppIcon(folder), c.icon.empty() ? "" : folder + c.icon) << c.files.front();
  }
}
