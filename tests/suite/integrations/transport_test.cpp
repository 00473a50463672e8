/*
 * Tests the HTTP transport (HttpRequest, RequestJson and DownloadFile) against a local fake
 * service. It checks the exact header lines and body that go out, and how statuses and bodies come
 * back. It also covers how network failures, time limits and a shutdown stop are reported, and
 * that downloads only replace their destination on success. WireBody, which turns every line
 * ending into CRLF, is checked on its own. Stopping transfers is process-wide, so the test that
 * stops them restores them through a scoped guard.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "suite/integrations/curl_easy.h"
#include "suite/integrations/transport.h"
#include "tests/suite/integrations/integrations_fixture.h"

namespace {

::testing::Environment* const kCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlGlobalEnvironment);

// The agent line HttpRequest adds; DownloadFile sends curl's own agent instead.
constexpr char kAgent[] = "User-Agent: VelkanSuite/1.2.0 (linux64)";

// One HttpRequest outcome: the returned flag, the status out parameter, and the body or curl's
// error line.
struct Exchange {
  bool ok = false;
  int status = -1;
  std::string body;
};

class TransportTest : public ::testing::Test {
 protected:
  // Prefixes the fake's base URL. An empty accept leaves curl's default Accept, and an empty body
  // means no Content-Type is sent.
  Exchange Send(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& type = "", const std::string& accept = "",
                const std::vector<std::string>& headers = {}) {
    Exchange e;
    e.ok = TVelkanManager::HttpRequest(method, fake_.BaseUrl() + path, body, type, accept, headers,
                                       e.body, e.status);
    return e;
  }
  fakes::FakeService fake_;
};

// A loopback port with nothing listening on it.
int ClosedPort() {
  // Binding to port 0 lets the kernel pick a free loopback port. Closing the socket without
  // listening leaves nothing behind that port, so a connect there fails.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Every line, the last included, ends in CRLF. A bare LF or bare CR becomes CRLF, an existing CRLF
// is kept, and a trailing break adds no extra line; for example a\rb becomes a, CRLF, b, CRLF.
TEST(WireBody, EveryLineEndsInCrLf) {
  const std::pair<const char*, const char*> cases[] = {
      {"one", "one\r\n"},           {"a\nb", "a\r\nb\r\n"},     {"a\r\nb", "a\r\nb\r\n"},
      {"a\rb", "a\r\nb\r\n"},       {"a\n", "a\r\n"},  // a final line break starts no further line
      {"a\n\nb", "a\r\n\r\nb\r\n"}, {"a\r\n\r\n", "a\r\n\r\n"}, {"\n", "\r\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(WireBody(in), out) << in;
}

// The method is uppercased, and blank caller headers are dropped. Header lines go out in a fixed
// order: Host, Accept, agent, the caller's headers, then Content-Type and Content-Length.
// Content-Length 20 counts the body after CRLF conversion: 8 + 2 + 8 + 2.
TEST_F(TransportTest, SendsMethodHeaderLinesAndBodyInOrder) {
  Exchange e = Send("post", "/in?x=1", "line one\nline two", "text/plain", "application/json",
                    {"Authorization: Bearer k1", "   ", "", "X-Second: 2"});
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.status, 200);
  fakes::TFakeRequest r = fake_.Last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/in?x=1");
  const std::vector<std::string> lines = {
      "Host: 127.0.0.1:" + std::to_string(fake_.Port()),
      "Accept: application/json",
      kAgent,
      "Authorization: Bearer k1",
      "X-Second: 2",
      "Content-Type: text/plain",
      "Content-Length: 20",
  };
  EXPECT_EQ(r.header_lines, lines);
  EXPECT_EQ(r.body, "line one\r\nline two\r\n");
}

// Only entirely blank header entries are dropped; leading spaces are not trimmed.
TEST_F(TransportTest, HeaderLineWithLeadingBlanksGoesOutAsGiven) {
  ASSERT_TRUE(Send("GET", "/h", "", "", "", {"  X-Indented: yes"}).ok);
  const auto& lines = fake_.Last().header_lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  X-Indented: yes"), lines.end());
}

TEST_F(TransportTest, BodylessRequestsSendNoBodyAndNoContentType) {
  // A GET drops its body; a POST without a body sends neither part.
  ASSERT_TRUE(Send("get", "/g", "ignored", "application/json").ok);
  ASSERT_TRUE(Send("POST", "/p", "", "application/json").ok);
  std::vector<fakes::TFakeRequest> got = fake_.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[1].method, "POST");
  for (const auto& r : got) {
    EXPECT_EQ(r.body, "");
    // Even the POST, which was given a content type, sends none when its body is empty.
    EXPECT_EQ(r.HeaderCount("Content-Type"), 0u) << r.method;
    EXPECT_EQ(r.HeaderCount("Content-Length"), 0u) << r.method;
    EXPECT_EQ(r.Header("Accept"), "*/*") << "no Accept given: curl's own";
  }
}

// A non-2xx answer still returns true with its status. The body is trimmed of surrounding blanks
// and line breaks, so the 404 page loses its leading newline and spaces and its trailing CRLF and
// LF.
TEST_F(TransportTest, AnswersKeepTheirStatusAndTrimmedBody) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {404, "\n  <html><body>Not here</body></html>\r\n\n", "<html><body>Not here</body></html>"},
      {500, R"({"error":"down"})", R"({"error":"down"})"},
      // Only the transport's own marker is special in the old design; a
      // body that carries that text comes back whole.
      {200, "a __VLK_HTTP__:999\n b __VLK_HTTP__:1", "a __VLK_HTTP__:999\n b __VLK_HTTP__:1"},
      {201, "", ""},
  };
  for (const Case& c : cases) {
    fake_.Queue({.status = c.status, .body = c.body, .content_type = "text/html"});
    Exchange e = Send("GET", "/page");
    EXPECT_TRUE(e.ok) << c.status;
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.body, c.want);
  }
}

// HttpRequest reports success for a 204 with no body. RequestJson returns false for it and clears
// the body string it was handed. RequestJson sends JSON for both Content-Type and Accept.
TEST_F(TransportTest, NoContentIsTrueForHttpRequestButFalseForRequestJson) {
  fake_.Answer({.status = 204});
  Exchange e = Send("POST", "/nc", "{}");
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.status, 204);
  EXPECT_EQ(e.body, "");
  std::string body = "stale";
  EXPECT_FALSE(TVelkanManager::RequestJson("POST", fake_.BaseUrl() + "/nc", "{}", body));
  EXPECT_EQ(body, "");
  fakes::TFakeRequest r = fake_.Last();
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Accept"), "application/json");
}

// Unlike the bodiless 204 above, a 400 that carries a body makes RequestJson return true with that
// body.
TEST_F(TransportTest, RequestJsonIsTrueForAnErrorStatusWithABody) {
  fake_.Answer({.status = 400, .body = R"({"status":false})"});
  std::string body;
  EXPECT_TRUE(TVelkanManager::RequestJson("GET", fake_.BaseUrl() + "/j", "", body));
  EXPECT_EQ(body, R"({"status":false})");
}

// Every network failure returns false, status 0, and a single-line body that starts with curl's
// error code. The three URLs each give a different code.
TEST_F(TransportTest, NetworkFailuresGiveFalseStatusZeroAndCurlsErrorLine) {
  // The fake drops every connection without answering; of the three cases, only the second reaches
  // it.
  fake_.Answer({.drop = true});
  struct Case {
    std::string url;
    const char* error_start;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", "curl: (7) "},
      {fake_.BaseUrl() + "/dropped", "curl: (52) "},
      {"file:///etc/passwd", "curl: (1) "},  // only http and https are fetched
  };
  for (const Case& c : cases) {
    std::string body;
    int status = -1;
    EXPECT_FALSE(TVelkanManager::HttpRequest("GET", c.url, "", "", "", {}, body, status)) << c.url;
    EXPECT_EQ(status, 0);
    // rfind at position 0 is a prefix check.
    EXPECT_EQ(body.rfind(c.error_start, 0), 0u) << body;
    EXPECT_EQ(body.find('\n'), std::string::npos) << "one line: " << body;
  }
}

TEST_F(TransportTest, SlowServerIsCutAtTheTimeLimit) {
  // Shortened limits make the 3 s delay overrun them; the reset follows the exchange straight
  // away, before any check runs.
  SetHttpLimitsForTest(300, 300);
  fake_.Answer({.body = "late", .delay_ms = 3000});
  Exchange e = Send("GET", "/slow");
  SetHttpLimitsForTest(0, 0);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.body.rfind("curl: (28) ", 0), 0u) << e.body;
}

// At shutdown an exchange waiting on a slow service ends (not at its time
// limit: that would be curl's error 28), and later ones never connect.
TEST_F(TransportTest, StopEndsExchangesInProgressAndRefusesLaterOnes) {
  // The destructor runs ResumeTransfersForTest however the test ends, so the stop does not carry
  // over into later tests.
  struct Resume {
    ~Resume() { ResumeTransfersForTest(); }
  } resume;
  fake_.Answer({.body = "late", .delay_ms = 30000});
  auto waiting = std::async(std::launch::async, [this] { return Send("GET", "/slow"); });
  // Polls until the fake has the request, so the stop lands while the exchange is in flight.
  for (int waited = 0; waited < 10000 && fake_.RequestCount() == 0; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(fake_.RequestCount(), 1u);

  // The in-flight exchange and every later one, the download included, end with the same fixed
  // line. A request count of 1 shows none of the later ones connected.
  StopAllTransfers();
  const std::string stopped = "curl: (42) Stopped: the engine is shutting down";
  Exchange cut = waiting.get();
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(cut.body, stopped);
  Exchange later = Send("POST", "/later", "x", "text/plain");
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(later.body, stopped);
  // A stopped download must not create its destination file either.
  const std::string dest = std::filesystem::temp_directory_path() / "tarovelo-stopped.bin";
  EXPECT_FALSE(TVelkanManager::DownloadFile(fake_.BaseUrl() + "/file", dest));
  EXPECT_FALSE(std::filesystem::exists(dest));
  EXPECT_EQ(fake_.RequestCount(), 1u) << "an exchange after the stop reached the network";
}

// HttpRequest follows the 302 and reports the final answer; the fake records both requests.
TEST_F(TransportTest, FollowsRedirects) {
  fake_.Route("", "/old", {.status = 302, .headers = {{"Location", "/new"}}});
  fake_.Route("", "/new", {.body = "arrived"});
  Exchange e = Send("GET", "/old");
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.body, "arrived");
  ASSERT_EQ(fake_.RequestCount(), 2u);
  EXPECT_EQ(fake_.Last().path, "/new");
}

TEST_F(TransportTest, ConcurrentRequestsBlockOnlyTheirOwnThread) {
  // Each send runs on its own thread via std::async with launch::async, all against a 200 ms
  // delayed answer.
  constexpr int kSends = 50;
  fake_.Answer({.body = "ok", .delay_ms = 200});
  auto start = std::chrono::steady_clock::now();
  std::vector<std::future<Exchange>> sends;
  for (int i = 0; i < kSends; ++i)
    sends.push_back(std::async(std::launch::async, [this, i] {
      return Send("POST", "/burst", "n=" + std::to_string(i), "text/plain");
    }));
  for (auto& f : sends) {
    Exchange e = f.get();
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.body, "ok");
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(fake_.RequestCount(), static_cast<size_t>(kSends));
  // One after another they would take 10 s; the bound only has to tell
  // "concurrent" from "serialised".
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// Each test gets a fresh mkdtemp folder, removed in TearDown, so Files() lists only what a
// download left there.
class DownloadTest : public TransportTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarovelo-download-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    // Sorted because directory_iterator order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

// After a 301, the body is written byte for byte, its NUL included. The folder then holds only the
// destination, with no leftover partial file. Downloads carry curl's default User-Agent, not
// kAgent.
TEST_F(DownloadTest, WritesTheBodyAfterRedirects) {
  fake_.Route("GET", "/latest", {.status = 301, .headers = {{"Location", "/files/v2.bin"}}});
  // The length is given explicitly so the string keeps the NUL and the bytes after it.
  fake_.Route("GET", "/files/v2.bin", {.body = std::string("MZ\0\x01payload", 10)});
  const std::string dest = dir_ + "/update.bin";
  EXPECT_TRUE(TVelkanManager::DownloadFile(fake_.BaseUrl() + "/latest", dest));
  EXPECT_EQ(Read(dest), std::string("MZ\0\x01payload", 10));
  EXPECT_EQ(Files(), std::vector<std::string>{"update.bin"});
  EXPECT_EQ(fake_.Last().Header("User-Agent").rfind("curl/", 0), 0u);
}

// A 404 and a dropped connection both return false. The existing file keeps its contents, and
// neither a new file nor a partial download appears.
TEST_F(DownloadTest, FailureLeavesTheDestinationAsItWas) {
  const std::string dest = dir_ + "/update.bin";
  std::ofstream(dest) << "old";
  fake_.Route("GET", "/missing", {.status = 404, .body = "<html>nope</html>"});
  fake_.Route("GET", "/cut", {.drop = true});
  EXPECT_FALSE(TVelkanManager::DownloadFile(fake_.BaseUrl() + "/missing", dest));
  EXPECT_FALSE(TVelkanManager::DownloadFile(fake_.BaseUrl() + "/cut", dest));
  EXPECT_FALSE(TVelkanManager::DownloadFile(fake_.BaseUrl() + "/missing", dir_ + "/new.bin"));
  EXPECT_EQ(Read(dest), "old");
  EXPECT_EQ(Files(), std::vector<std::string>{"update.bin"});
}

}  // namespace
