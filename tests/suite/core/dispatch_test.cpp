/*
 * Tests how the suite dispatcher answers requests: the icon and shell assets with their fallbacks,
 * which paths it claims and answers with a JSON 404, the route table's uniqueness, the sync ping,
 * and bodies that cannot be parsed. Each test uses a fresh manager from CoreTest and calls it
 * through Dispatch.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "suite/core/routes.h"
#include "tests/suite/core/core_fixture.h"

namespace fs = std::filesystem;

namespace {

// The answer for any path under /api/velkan/ with no matching route and method.
constexpr char kNotAvailable[] = R"({"ok":false,"error":"Requested action is not available."})";

TEST_F(CoreTest, IconFromTheUiFolderOrBuiltIn) {
  // With no icon file, /favicon.ico serves a built-in SVG.
  auto fav = Call("GET", "/favicon.ico");
  EXPECT_TRUE(fav.handled);
  EXPECT_EQ(fav.status, 200);
  EXPECT_EQ(fav.type, "image/svg+xml");
  EXPECT_NE(fav.body.find("viewBox=\"0 0 64 64\""), std::string::npos);
  EXPECT_NE(fav.body.find("fill=\"#047857\""), std::string::npos);

  auto png = Call("GET", "/app-icon.png");
  EXPECT_TRUE(png.handled);
  // /app-icon.png is handled but answers an empty 404 until the file exists.
  EXPECT_EQ(png.status, 404);
  EXPECT_EQ(png.type, "text/plain");
  EXPECT_EQ(png.body, "");

  fs::create_directories(app_ + "ui");
  // The explicit length keeps the embedded NUL byte, so all ten bytes are compared.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\x01", 10);
  std::ofstream(app_ + "ui/app-icon.png", std::ios::binary) << bytes;
  // Once ui/app-icon.png exists, both paths serve its bytes as image/png.
  for (const char* path : {"/favicon.ico", "/app-icon.png"}) {
    auto a = Call("GET", path);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.type, "image/png") << path;
    EXPECT_EQ(a.body, bytes) << path;
  }
  // Only GET is handled for the icon.
  EXPECT_FALSE(Call("POST", "/favicon.ico").handled);
}

TEST_F(CoreTest, ShellAssetsFromUiThenCommonThenPlaceholder) {
  // With no files anywhere, each asset answers 200 with a placeholder comment.
  auto css = Call("GET", "/velkan-mobile-first.css");
  EXPECT_TRUE(css.handled);
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.type, "text/css; charset=utf-8");
  EXPECT_EQ(css.body, "/* velkan-mobile-first.css not found */");
  auto js = Call("GET", "/velkan-shell.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.type, "application/javascript; charset=utf-8");
  EXPECT_EQ(js.body, "/* velkan-shell not found */");

  fs::create_directories(root_ + "/common");
  std::ofstream(root_ + "/common/velkan-shell.js") << "common();\nshell();";
  // A copy in the common folder is used next, with line ends turned into CRLF and a final CRLF
  // added.
  EXPECT_EQ(Call("GET", "/velkan-shell.js").body, "common();\r\nshell();\r\n");

  fs::create_directories(app_ + "ui");
  std::ofstream(app_ + "ui/velkan-shell.js") << "own();\r\n\r\nx";
  std::ofstream(app_ + "ui/velkan-mobile-first.css") << "a{}\n";
  // The app's own ui copy wins over common, and existing CRLFs are not doubled.
  EXPECT_EQ(Call("GET", "/velkan-shell.js").body, "own();\r\n\r\nx\r\n");
  EXPECT_EQ(Call("GET", "/velkan-mobile-first.css").body, "a{}\r\n");
}

// Anything under /api/velkan/, known or not and in any case or method, is claimed with the JSON
// 404. Other paths, including /api/velkanx, are declined for other handlers.
TEST_F(CoreTest, SuitePathsAreAlwaysAnsweredOthersDeclined) {
  struct {
    const char* method;
    const char* path;
    bool handled;
  } cases[] = {
      {"GET", "/api/state", false},
      {"POST", "/api/remittance", false},
      {"OPTIONS", "/api/state", false},
      {"GET", "/", false},
      {"GET", "/api/velkanx", false},
      {"POST", "/api/velkan/info", true},  // known path, other method
      {"OPTIONS", "/api/velkan/info", true},
      {"GET", "/api/velkan/INFO", true},  // case matters
      {"GET", "/api/velkan/", true},
      {"GET", "/api/velkan/no-such", true},
  };
  for (auto& c : cases) {
    auto a = Call(c.method, c.path);
    EXPECT_EQ(a.handled, c.handled) << c.method << " " << c.path;
    if (c.handled) {
      EXPECT_EQ(a.status, 404) << c.path;
      EXPECT_EQ(a.body, kNotAvailable) << c.path;
      EXPECT_EQ(a.type, "application/json; charset=utf-8");
    }
  }
}

TEST(SuiteRoutes, TableIsUnambiguousAndScanTakesBothMethods) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& r : SuiteRoutes()) {
    // Each method and path pair appears once, and every path lies under /api/velkan/.
    EXPECT_TRUE(seen.emplace(r.Method, r.Path).second) << r.Method << " " << r.Path;
    EXPECT_EQ(std::string(r.Path).rfind("/api/velkan/", 0), 0u) << r.Path;
  }
  // 44 rows of the table, scan counted twice, and the backup preview.
  EXPECT_EQ(SuiteRoutes().size(), 47u);
  const TSuiteRoute* get = FindSuiteRoute("GET", "/api/velkan/hardware/scan");
  const TSuiteRoute* post = FindSuiteRoute("POST", "/api/velkan/hardware/scan");
  ASSERT_TRUE(get && post);
  // GET and POST on the scan path lead to the same operation; other methods find no route.
  EXPECT_STREQ(get->Operation, post->Operation);
  EXPECT_EQ(FindSuiteRoute("PUT", "/api/velkan/hardware/scan"), nullptr);
}

TEST_F(CoreTest, SyncPingNamesThisEngine) {
  auto a = Call("GET", "/api/velkan/sync/ping");
  ASSERT_TRUE(a.handled);
  EXPECT_EQ(a.status, 200);
  // lanPhoneURL is built from the manager's LAN address and the engine port 19015.
  const std::string lan = TVelkanManagerProbe::LanIp(M());
  EXPECT_EQ(a.body,
            R"({"ok":true,"appSlug":"tarovelo-fleet","appName":"Tarovelo Fleet","version":"1.2.0",)"
            R"("machineId":")" +
                TVelkanManagerProbe::MachineId(M()) + R"(","port":19015,"lanPhoneURL":"http://)" +
                lan + R"(:19015/"})");
}

TEST_F(CoreTest, UnusableBodiesReachTheRouteAsEmptyObjects) {
  // The customer save reports the missing name rather than failing on the body.
  for (const char* body : {"", "not json", "[1,2]", "\"text\"", "{\"name\":"}) {
    // An empty, broken, array or string body reaches the route as an empty object, so the route
    // answers the missing name with 422.
    auto a = Call("POST", "/api/velkan/customers", body);
    EXPECT_EQ(a.status, 422) << body;
    EXPECT_EQ(a.body, R"({"ok":false,"error":"Enter customer name."})") << body;
  }
}

}  // namespace
