// The local web service over real HTTP: static files, the fallback
// envelope, headers and the body limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "ledger/udb.h"
#include "tests/support/engine_harness.h"
#include "web/uapi.h"

using testsupport::EngineProcess;

namespace {

// The fallback body, compared byte for byte by the tests below, so its wording and key order must
// not change.
const char* kNotAvailable = R"({"ok":false,"error":"Requested action is not available."})";

// All tests of this fixture share one engine process, started once for the suite and torn down
// after its last test, so whatever one test leaves in the engine is still there for the next.
class Service : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new EngineProcess();
    // A failed start is reported together with the engine's console output.
    ASSERT_TRUE(engine_->Start()) << engine_->console();
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static EngineProcess* engine_;
};
EngineProcess* Service::engine_ = nullptr;

}  // namespace

// The start page answers under both spellings with the same headers, and each header is checked
// per path.
TEST_F(Service, StartPageUnderBothPaths) {
  for (const char* path : {"/", "/index.html"}) {
    auto r = engine_->Get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(r.header("Connection"), "close") << path;
    EXPECT_EQ(r.header("Cache-Control"), "no-cache") << path;
    EXPECT_NE(r.body.find("<html"), std::string::npos) << path;
  }
}

// The page's code is served as modules from ui/ and ui/screens/; a name
// that is not a plain module name never reaches the file system.
TEST_F(Service, InterfaceModulesAndNothingElseFromTheUiFolder) {
  // The test counts the word "import" in the body as the sign that a real module was served, not
  // just any file.
  for (const char* path : {"/app.js", "/screens/dashboard.js", "/screens/remittance.js"}) {
    auto r = engine_->Get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8") << path;
    EXPECT_NE(r.body.find("import"), std::string::npos) << path;
  }
  // Each refused path tries a different way out of the module rule: parent steps, an encoded
  // slash, a capital letter, an empty stem, a nested folder, another extension and a look-alike
  // prefix. All of them get the JSON envelope.
  for (const char* path : {"/screens/../index.html", "/screens/..%2findex.html",
                           "/screens/Dashboard.js", "/screens/.js", "/screens/a/b.js",
                           "/screens/dashboard.json", "/ui-../app.js", "/app.json"}) {
    auto r = engine_->Get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, kNotAvailable) << path;
  }
  // A well-formed module name with no file behind it gets the plain "Not found" body and not the
  // envelope, which separates a name that passed the check from one that was turned away.
  auto missing = engine_->Get("/screens/no-such-screen.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not found");
}

// The cases cover a wrong method on served paths, near-miss file names and API paths that take no
// such request.
TEST_F(Service, EverythingElseGetsTheNotAvailableEnvelope) {
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {{"HEAD", "/"},         {"POST", "/api/state"}, {"GET", "/Index.html"},
               {"GET", "/index.htm"}, {"POST", "/"},          {"GET", "/api/nothing"},
               {"DELETE", "/api/state"}};
  for (const auto& c : cases) {
    auto r = engine_->Call(c.method, c.path);
    EXPECT_EQ(r.status, 404) << c.method << " " << c.path;
    // A HEAD answer carries no body, so only its status is compared.
    if (std::string(c.method) != "HEAD") {
      EXPECT_EQ(r.body, kNotAvailable) << c.method << " " << c.path;
      EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(r.header("Connection"), "close");
      EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    }
  }
}

TEST_F(Service, OversizedBodyGetsJson413AndServiceGoesOn) {
  // This is 64 * 1024 * 1024 + 1 = 67,108,865 bytes, one byte over 64 MiB.
  std::string body(64u * 1024 * 1024 + 1, 'x');
  auto r = engine_->Post("/api/remittance", body);
  if (r.status != 0) {  // the server may also close the socket before the upload ends
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_NE(r.body.find("\"ok\":false"), std::string::npos);
  }
  // The next request still gets the start page, so the refusal did not stop the service.
  EXPECT_EQ(engine_->Get("/").status, 200);
}

// The test uses a raw socket instead of the harness so that it can see how the connection ends.
TEST_F(Service, ServerClosesTheConnectionAfterEachAnswer) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(engine_->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // If the server held the connection open, recv would fail with this timeout after two seconds
  // and return -1 instead of 0, so the check below fails and the test does not hang.
  timeval tv{2, 0};  // a keep-alive hold would run into this
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The request is HTTP/1.1, which keeps connections open by default, and it sends no "Connection:
  // close", so any close comes from the server.
  std::string req = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, n);
  close(fd);
  EXPECT_EQ(n, 0) << "the server kept the connection open";
  // rfind with position 0 returns 0 only when the answer starts with the status line, and /x is
  // not a served path.
  EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u);
}

// Without the ui folder, the start page and the font are still recognised paths, so they get the
// plain "Not found" and not the envelope.
TEST(ServiceFiles, MissingUiFolderAnswersNotFound) {
  EngineProcess::Options opts;
  opts.with_ui = false;
  EngineProcess engine(opts);
  ASSERT_TRUE(engine.Start()) << engine.console();
  for (const char* path : {"/", "/index.html", "/fonts/fontawesome.ttf"}) {
    auto r = engine.Get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "Not found") << path;
  }
}

TEST(ServiceFiles, IconFontIsCachedForADay) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start()) << engine.console();
  {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the request. Writing it after Start shows the font is read when it is asked for.
    std::ofstream(engine.app_dir() + "/ui/fontawesome.ttf") << "FONTBYTES";
  }
  auto r = engine.Get("/fonts/fontawesome.ttf");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "FONTBYTES");
  EXPECT_EQ(r.header("Content-Type"), "font/ttf");
  // 86400 seconds is one day.
  EXPECT_EQ(r.header("Cache-Control"), "public, max-age=86400");
}

namespace {

// A listening socket on 0.0.0.0:port, or -1 when the port is taken.
int Hold(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  // On any failure the socket is closed and -1 returned, so the caller never has to close it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A base port with `count` free ports after it, all held now.
std::vector<int> HoldRun(uint16_t& base, int count) {
  // The search tries bases 41000, 41037, 41074 and so on below 60000. A base whose run of `count`
  // ports is only partly free has its held sockets released before the next base is tried. When no
  // base works the list is empty and `base` is left at or past 60000.
  for (base = 41000; base < 60000; base += 37) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
      int fd = Hold(static_cast<uint16_t>(base + i));
      if (fd < 0) break;
      fds.push_back(fd);
    }
    if (static_cast<int>(fds.size()) == count) return fds;
    for (int fd : fds) close(fd);
  }
  return {};
}

}  // namespace

TEST(PortSearch, TheBoundPortIsKnownOnlyOnceTheSearchEnds) {
  testsupport::TempDir dir("port-search");
  TFleetDB db(dir / "fleet.sqlite3");
  uint16_t base = 0;

  // The first port taken: the service moves on, and says so once bound.
  std::vector<int> held = HoldRun(base, 1);
  ASSERT_EQ(held.size(), 1u);
  {
    // This is the API thread built directly on a database, without an engine process. Only `base`
    // is held, so the search must settle on `base + 1`.
    TFleetApiThread api(&db, dir.path() + "/", base);
    api.Start();
    EXPECT_TRUE(api.WaitUntilBound(10000));
    EXPECT_EQ(api.CurrentPort(), base + 1);
    // The server is stopped and its thread joined inside the block, so it is gone before the held
    // port is released.
    api.StopServer();
    api.WaitFor();
  }
  close(held[0]);

  // All sixteen taken: the search fails and the wait says so without
  // spending its whole budget.
  held = HoldRun(base, 16);
  ASSERT_EQ(held.size(), 16u);
  {
    TFleetApiThread api(&db, dir.path() + "/", base);
    api.Start();
    EXPECT_FALSE(api.WaitUntilBound(60000));
    api.StopServer();
    api.WaitFor();
  }
  for (int fd : held) close(fd);
}
