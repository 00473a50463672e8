// The desktop front ends under Xvfb: the native window on the engine URL,
// the controller window with its two buttons, and the orderly shutdown when
// a window closes or a signal arrives.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/engine_harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::EngineProcess;

bool SendCloseRequest(const std::string& display, unsigned long window);
unsigned long WindowIconPixel(const std::string& display, unsigned long window, double fx,
                              double fy);

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

std::string ScreenshotDir() {
  std::string dir = fs::path(testsupport::BuiltAppDir()).parent_path().string() + "/screenshots";
  fs::create_directories(dir);
  return dir;
}

// An X server of our own for the whole suite.
class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = ":" + std::to_string(70 + getpid() % 200);
    xvfb_ = fork();
    if (xvfb_ == 0) {
      execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string sock = "/tmp/.X11-unix/X" + display_.substr(1);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(sock); }, 10s)) << "Xvfb did not start";
    // A window manager draws the title bars and icons the screenshots show.
    wm_ = fork();
    if (wm_ == 0) {
      setenv("DISPLAY", display_.c_str(), 1);
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(500ms);
  }
  static void TearDownTestSuite() {
    if (wm_ > 0) {
      kill(wm_, SIGTERM);
      waitpid(wm_, nullptr, 0);
    }
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }

  void SetUp() override {
    testsupport::LayOutAppDir(app_.path());
    fs::create_directories(bin_.path());
    // A stand-in for the desktop's browser launcher: records each URL.
    std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << (bin_ / "opened.log")
                                     << "\n";
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  }

  EngineProcess::Options WindowedOptions() {
    EngineProcess::Options o;
    o.args = {};
    o.app_dir = app_.path();
    o.wait_for_console = false;
    o.unset_env = {"VELKAN_HEADLESS", "WAYLAND_DISPLAY"};
    o.env = {{"DISPLAY", display_},
             {"PATH", bin_.path() + ":" + std::string(getenv("PATH"))},
             {"NO_AT_BRIDGE", "1"},
             {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    return o;
  }

  std::vector<std::string> Opened() {
    std::vector<std::string> lines;
    std::istringstream in(Slurp(bin_ / "opened.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  std::string FindWindow(const std::string& name) {
    std::string id;
    WaitUntil(
        [&] {
          id = Shell("DISPLAY=" + display_ + " xdotool search --onlyvisible --name '" + name +
                   "' 2>/dev/null | head -n1");
          return !id.empty();
        },
        60s);  // a sanitizer build on a busy machine takes its time to map WebKit
    return id;
  }

  void Screenshot(const std::string& name) {
    Shell("DISPLAY=" + display_ + " import -window root '" + ScreenshotDir() + "/" + name + "'");
  }

  void PressCloseBox(const std::string& window_id) {
    ASSERT_TRUE(SendCloseRequest(display_, std::stoul(window_id)));
  }

  static std::string display_;
  static pid_t xvfb_;
  static pid_t wm_;
  testsupport::TempDir app_{"desk"};
  testsupport::TempDir bin_{"bin"};
};
std::string Desktop::display_;
pid_t Desktop::xvfb_ = -1;
pid_t Desktop::wm_ = -1;

bool WalCheckpointed(const std::string& app) {
  std::string wal = app + "/data/tarovelo_fleet.sqlite3-wal";
  return !fs::exists(wal) || fs::file_size(wal) == 0;
}

// The application icon is a white minibus on a green tile: green above the
// bus, white on its side (the points of tests/ui/make_app_icon.py's 64-unit
// drawing at (32, 8) and (40, 40)). Another icon (a theme's default one)
// does not match both; small differences from scaling are allowed.
bool ShowsAppIcon(const std::string& display, const std::string& window) {
  auto near = [](unsigned long argb, int r, int g, int b) {
    auto channel = [&](int shift) { return static_cast<int>((argb >> shift) & 0xFF); };
    return channel(24) > 200 && std::abs(channel(16) - r) < 24 && std::abs(channel(8) - g) < 24 &&
           std::abs(channel(0) - b) < 24;
  };
  const unsigned long id = std::stoul(window);
  return near(WindowIconPixel(display, id, 0.5, 0.125), 4, 120, 87) &&
         near(WindowIconPixel(display, id, 0.625, 0.625), 255, 255, 255);
}

bool ExitedCleanly(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

TEST_F(Desktop, ControllerWindowWhenNativeWindowUnavailable) {
  fs::copy_file(STANDIN_WEBVIEW, app_ / "libvelkan_webview.so", fs::copy_options::overwrite_existing);
  EngineProcess engine(WindowedOptions());
  ASSERT_TRUE(engine.Start());

  std::string win = FindWindow("Engine Running");
  ASSERT_FALSE(win.empty()) << engine.console();
  ASSERT_TRUE(WaitUntil([&] { return Opened().size() == 1; }, 10s));
  const std::string url = Opened()[0];
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_EQ(testsupport::HttpCall(std::stoi(url.substr(17)), "GET", "/").status, 200);
  std::this_thread::sleep_for(300ms);
  Screenshot("controller-window.png");
  EXPECT_EQ(Opened().size(), 1u) << "the browser is opened once at start";
  EXPECT_TRUE(ShowsAppIcon(display_, win)) << "not the application icon";

  // "Open Application Window" opens the same URL again, every time.
  std::string geom = Shell("DISPLAY=" + display_ + " xdotool getwindowgeometry --shell " + win +
                         " | sed -n 's/^HEIGHT=//p'");
  int height = std::stoi(geom);
  for (int press = 0; press < 2; ++press) {
    Shell("DISPLAY=" + display_ + " xdotool mousemove --window " + win + " 110 " +
        std::to_string(height - 36) + " click 1");
    ASSERT_TRUE(WaitUntil([&] { return Opened().size() == 2u + press; }, 5s)) << press;
  }
  EXPECT_EQ(Opened().back(), url);

  // The close box ends the run like "Save & Quit": service stopped, WAL folded back.
  PressCloseBox(win);
  int status = engine.WaitExit(15000);
  EXPECT_TRUE(ExitedCleanly(status)) << engine.console();
  EXPECT_TRUE(WalCheckpointed(app_.path()));
}

TEST_F(Desktop, NativeWindowShowsTheEngineUrl) {
  // The start page, with a marker fetched from a tiny local server added,
  // proves the native window really loaded the engine's page.
  httplib::Server marker;
  std::atomic<bool> seen{false};
  marker.Get("/seen", [&](const httplib::Request&, httplib::Response& res) {
    seen = true;
    res.set_content("ok", "text/plain");
  });
  int marker_port = marker.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { marker.listen_after_bind(); });
  // A failed assertion returns early: the marker must still stop, or the
  // unjoined thread ends the whole binary before the display is torn down.
  struct StopMarker {
    httplib::Server& server;
    std::thread& thread;
    ~StopMarker() {
      server.stop();
      if (thread.joinable()) thread.join();
    }
  } stop_marker{marker, serve};
  std::string page = Slurp(app_ / "ui/index.html");
  auto body_end = page.rfind("</body>");
  ASSERT_NE(body_end, std::string::npos);
  page.insert(body_end, "<img alt='' style='display:none' src='http://127.0.0.1:" +
                            std::to_string(marker_port) + "/seen'>");
  std::ofstream(app_ / "ui/index.html") << page;

  EngineProcess::Options options = WindowedOptions();
  // In an AddressSanitizer build, LeakSanitizer's end-of-run scan cannot stop
  // the threads WebKit's JavaScript engine runs in this process (its tracer
  // crashes); the other window tests keep the leak check.
  if (const char* asan = getenv("ASAN_OPTIONS"))
    options.env.push_back({"ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0"});
  EngineProcess engine(options);
  ASSERT_TRUE(engine.Start());
  std::string win = FindWindow("Owner Payout Suite");
  ASSERT_FALSE(win.empty()) << engine.console();
  EXPECT_TRUE(WaitUntil([&] { return seen.load(); }, 30s)) << engine.console();
  std::this_thread::sleep_for(1s);
  Screenshot("native-window.png");
  EXPECT_TRUE(Opened().empty()) << "no browser when the native window runs";

  PressCloseBox(win);
  int status = engine.WaitExit(15000);
  EXPECT_TRUE(ExitedCleanly(status)) << engine.console();
  EXPECT_TRUE(WalCheckpointed(app_.path()));
}

TEST_F(Desktop, SignalClosesTheWindowAndShutsDownInOrder) {
  fs::copy_file(STANDIN_WEBVIEW, app_ / "libvelkan_webview.so", fs::copy_options::overwrite_existing);
  EngineProcess engine(WindowedOptions());
  ASSERT_TRUE(engine.Start());
  ASSERT_FALSE(FindWindow("Engine Running").empty()) << engine.console();
  int status = engine.Stop(SIGTERM, 15000);
  EXPECT_TRUE(ExitedCleanly(status)) << engine.console();
  EXPECT_TRUE(WalCheckpointed(app_.path()));
}

TEST_F(Desktop, NoDisplayFallsBackToHeadless) {
  EngineProcess::Options o = WindowedOptions();
  o.env.erase(o.env.begin());  // no DISPLAY
  o.unset_env.push_back("DISPLAY");
  o.wait_for_console = true;
  EngineProcess engine(o);
  ASSERT_TRUE(engine.Start()) << engine.console();
  EXPECT_NE(engine.console().find("No desktop window is available"), std::string::npos);
  EXPECT_EQ(engine.Get("/").status, 200);
  EXPECT_TRUE(ExitedCleanly(engine.Stop()));
}

// A shutdown signal that comes while no window can be told to close (here
// the native window library takes its time to report that it cannot run)
// is remembered: no controller window follows, and the engine shuts down
// in order instead of waiting for a second signal.
TEST_F(Desktop, SignalBeforeAnyWindowIsShownStillEndsTheRun) {
  fs::copy_file(STANDIN_WEBVIEW, app_ / "libvelkan_webview.so",
                fs::copy_options::overwrite_existing);
  EngineProcess::Options options = WindowedOptions();
  const std::string entered = bin_ / "webview-entered";
  options.env.push_back({"STANDIN_WEBVIEW_MARKER", entered});
  options.env.push_back({"STANDIN_WEBVIEW_DELAY_MS", "1500"});
  EngineProcess engine(options);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(entered); }, 30s)) << engine.console();

  int status = engine.Stop(SIGTERM, 15000);
  EXPECT_TRUE(ExitedCleanly(status)) << engine.console();
  EXPECT_TRUE(Opened().empty()) << "the controller window started after the signal";
  EXPECT_EQ(engine.console().find("running headless"), std::string::npos) << engine.console();
  EXPECT_TRUE(WalCheckpointed(app_.path()));
}

// The interface's outside links leave the native window for the desktop's
// browser: a target=_blank link the user clicks, and a window.open a page
// makes on its own after a wait (the payment screens do). The window shows
// the application icon.
TEST_F(Desktop, NativeWindowHandsNewWindowsToTheBrowser) {
  const std::string link = "https://pay.example.invalid/checkout?ref=T-1&amount=250";
  const std::string opened = "https://wa.me/254712345678?text=Asante";
  std::string page = Slurp(app_ / "ui/index.html");
  auto body_end = page.rfind("</body>");
  ASSERT_NE(body_end, std::string::npos);
  // The link covers the whole window, above everything the screens draw.
  page.insert(body_end, "<a id='outside' target='_blank' rel='noopener' href='" + link +
                            "' style='position:fixed;inset:0;z-index:2147483647;background:#fff;"
                            "display:block'>outside</a>"
                            "<script>setTimeout(() => window.open('" +
                            opened + "', '_blank', 'noopener'), 300);</script>");
  std::ofstream(app_ / "ui/index.html") << page;

  EngineProcess::Options options = WindowedOptions();
  if (const char* asan = getenv("ASAN_OPTIONS"))
    options.env.push_back({"ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0"});
  EngineProcess engine(options);
  ASSERT_TRUE(engine.Start());
  std::string win = FindWindow("Owner Payout Suite");
  ASSERT_FALSE(win.empty()) << engine.console();
  EXPECT_TRUE(ShowsAppIcon(display_, win)) << "not the application icon";

  // The page's own window.open arrives once the page has run its script;
  // the link is laid out by then.
  auto count = [&](const std::string& url) {
    int n = 0;
    for (const std::string& line : Opened()) n += line == url;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return count(opened) == 1; }, 30s)) << engine.console();
  Shell("DISPLAY=" + display_ + " xdotool mousemove --window " + win + " 400 300 click 1");
  EXPECT_TRUE(WaitUntil([&] { return count(link) == 1; }, 10s)) << engine.console();
  std::this_thread::sleep_for(500ms);
  Screenshot("native-window-outside-links.png");
  EXPECT_EQ(count(link), 1) << "one click, one browser";
  EXPECT_EQ(count(opened), 1);

  PressCloseBox(win);
  int status = engine.WaitExit(15000);
  EXPECT_TRUE(ExitedCleanly(status)) << engine.console();
}
