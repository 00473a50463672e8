/*
 * Runs a private cupsd out of a temporary folder. Start lays out the folder tree and writes
 * cupsd.conf, cups-files.conf, a pass-through driver and, for any queues given, printers.conf. It
 * then spawns cupsd in the foreground and polls its domain socket until a connection succeeds, the
 * process exits, or 15 s pass. Admin and AddQueue later reach the same socket, and each queue's
 * file: device writes into out/, which WaitForOutput polls. Stop, which the destructor also runs,
 * ends cupsd and deletes the folder; the other calls depend on the folder and socket that Start
 * sets.
 */
#include "tests/suite/devices/cups_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"

// Passed to posix_spawn so cupsd inherits the test process's environment.
extern char** environ;

namespace devtest {
namespace {

constexpr char kCupsd[] = "/usr/sbin/cupsd";
// Start waits up to 15000 ms for the socket, checking every 20 ms.
constexpr int kStartWaitMs = 15000;
constexpr int kStepMs = 20;

// cupsd starts no process at all for a raw job on a queue without a
// driver and a file: device, so nothing would reach the file. This driver
// names one filter for raw jobs, gziptoany, which hands data that is not
// gzip-compressed through unchanged.
constexpr char kPassThroughPpd[] = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TESTRAW.PPD"
*Manufacturer: "Test"
*Product: "(Receipt)"
*ModelName: "Receipt Printer"
*ShortNickName: "Receipt Printer"
*NickName: "Receipt Printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/vnd.cups-raw 0 gziptoany"
*OpenUI *PageSize: PickOne
*DefaultPageSize: X80
*PageSize X80/80mm: ""
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*DefaultPageRegion: X80
*PageRegion X80/80mm: ""
*CloseUI: *PageRegion
*DefaultImageableArea: X80
*ImageableArea X80/80mm: "0 0 226 800"
*DefaultPaperDimension: X80
*PaperDimension X80/80mm: "226 800"
)ppd";

void WriteText(const std::string& path, const std::string& text) {
  // Binary mode writes the text byte for byte; failures to write are not reported.
  std::ofstream(path, std::ios::binary) << text;
}

// True once something accepts a connection on the path, which Start uses as the sign that cupsd is
// ready. A path longer than sun_path is cut short, and the final byte stays zero.
bool SocketAnswers(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

CupsServer::~CupsServer() { Stop(); }

bool CupsServer::Start(const std::vector<std::string>& configured_queues) {
  // Without an executable cupsd, Start fails with a readable reason before creating any folder.
  if (::access(kCupsd, X_OK) != 0) {
    error_ = "cupsd is not installed (scripts/setup installs it)";
    return false;
  }
  // mkdtemp replaces the six X characters in place and creates the folder with owner-only access.
  char tmpl[] = "/tmp/tarovelo-cups-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return false;
  }
  dir_ = tmpl;
  // When the tests run as root, cupsd runs its filters as the lp user, who
  // must reach the folders and write the output files.
  ::chmod(dir_.c_str(), 0755);
  // tmp and out are made world-writable with the sticky bit, so the lp user can create files
  // there.
  for (const char* sub : {"spool", "tmp", "cache", "state", "log", "out"})
    std::filesystem::create_directories(dir_ + "/" + sub);
  ::chmod((dir_ + "/tmp").c_str(), 01777);
  ::chmod((dir_ + "/out").c_str(), 01777);
  // The socket lives inside the folder, so no system CUPS socket or port is used.
  socket_ = dir_ + "/cups.sock";

  // Listens only on that socket, with browsing and the web interface off and every location open
  // to anonymous requests.
  WriteText(dir_ + "/cupsd.conf",
            "Listen " + socket_ +
                "\n"
                "Browsing No\nWebInterface No\nLogLevel warn\nDefaultAuthType None\n"
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  // Every path cupsd writes points into the folder; FileDevice Yes lets queues use file: device
  // URIs.
  WriteText(dir_ + "/cups-files.conf",
            "ServerRoot " + dir_ + "\nRequestRoot " + dir_ + "/spool\nTempDir " + dir_ +
                "/tmp\nCacheDir " + dir_ + "/cache\nStateDir " + dir_ + "/state\nAccessLog " +
                dir_ + "/log/access_log\nErrorLog " + dir_ + "/log/error_log\nPageLog " + dir_ +
                "/log/page_log\nPrintcap " + dir_ + "/printcap\nFileDevice Yes\n");
  WriteText(dir_ + "/passthrough.ppd", kPassThroughPpd);
  std::string printers;
  std::filesystem::create_directories(dir_ + "/ppd");
  for (const std::string& name : configured_queues) {
    // The queue name goes into printers.conf as given; only its output path is made file-safe, by
    // OutputOf.
    printers += "<Printer " + name + ">\nInfo " + name + "\nDeviceURI file://" + OutputOf(name) +
                "\nState Idle\nAccepting Yes\nShared No\n</Printer>\n";
    // Each configured queue gets its own copy of the driver under ppd/<name>.ppd.
    WriteText(dir_ + "/ppd/" + name + ".ppd", kPassThroughPpd);
  }
  // printers.conf is written only when at least one queue was given.
  if (!printers.empty()) WriteText(dir_ + "/printers.conf", printers);

  const std::string conf = dir_ + "/cupsd.conf";
  const std::string files = dir_ + "/cups-files.conf";
  const std::string out = dir_ + "/log/cupsd.out";
  // -f keeps cupsd in the foreground, so pid_ is the scheduler itself and waitpid can see it exit;
  // -c and -s name the two files just written.
  std::vector<std::string> args = {kCupsd, "-f", "-c", conf, "-s", files};
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must stay alive until posix_spawn returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null; stdout goes to cupsd.out and stderr is duplicated onto it, so startup
  // errors end up in the text read at exit.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawn(&pid_, kCupsd, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) {
    pid_ = -1;
    error_ = std::string("cannot start cupsd: ") + std::strerror(rc);
    return false;
  }
  for (int waited = 0; waited < kStartWaitMs; waited += kStepMs) {
    if (SocketAnswers(socket_)) return true;
    int status = 0;
    // cupsd exited before answering: the process is reaped and its output becomes the error text.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream log(out);
      std::stringstream text;
      text << log.rdbuf();
      error_ = "cupsd exited: " + text.str();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
  // cupsd may still be running here; Stop, or the destructor, ends it and removes the folder.
  error_ = "cupsd did not answer on " + socket_;
  return false;
}

void CupsServer::Stop() {
  // Sends SIGTERM and waits up to 10 s in 20 ms steps, then falls back to SIGKILL and a blocking
  // wait.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 10000 && !ended; waited += kStepMs) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  // The folder is removed even when cupsd never started, and errors are ignored; clearing dir_
  // makes a second Stop do nothing.
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
}

bool CupsServer::Admin(const std::string& tool, const std::vector<std::string>& args) {
  // "-h" and the socket come before the caller's arguments, so the tool talks to this server.
  std::vector<std::string> all = {"-h", socket_};
  all.insert(all.end(), args.begin(), args.end());
  std::string output;
  // The tool gets a 15 s time limit, and its captured output becomes the error text on failure.
  bool ok = platform::RunProcessCapture(tool, all, output, 15000);
  if (!ok) error_ = tool + ": " + output;
  return ok;
}

bool CupsServer::AddQueue(const std::string& name) {
  // -E enables the queue and makes it accept jobs, -v gives it the file: device, and -P gives it
  // the pass-through driver.
  return Admin("lpadmin", {"-p", name, "-E", "-v", "file://" + OutputOf(name), "-P",
                           dir_ + "/passthrough.ppd"});
}

std::string CupsServer::OutputOf(const std::string& name) const {
  // Queue names may hold characters a file name should not.
  std::string safe;
  // Every character that is not a letter or a digit becomes '_', so a queue named "Bar's Q" prints
  // into out/Bar_s_Q.out.
  for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return dir_ + "/out/" + safe + ".out";
}

std::string CupsServer::WaitForOutput(const std::string& name, size_t bytes) const {
  const std::string path = OutputOf(name);
  std::string data;
  // Reopens and rereads the whole file every 20 ms for up to 15 s, because the filter writes it
  // from another process.
  for (int waited = 0; waited <= 15000; waited += kStepMs) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    data = text.str();
    // The stream is false while the file does not exist yet, so a missing file never counts as
    // output, even when bytes is 0.
    if (in && data.size() >= bytes) return data;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
  // After the time runs out, returns whatever was read last, which may be empty.
  return data;
}

}  // namespace devtest
