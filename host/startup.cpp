/*
 * Implements the host's start-up helpers: it reads the windowless switch from the remembered
 * arguments and an environment variable, builds and parses engine URLs, finds the live service by
 * connecting to loopback ports, tightens the application folder, and idles on shutdown signals.
 * SetCommandLine must run before IsHeadlessMode() can see any flag. BlockShutdownSignals must run
 * before any thread starts, because RunHeadless only receives SIGINT and SIGTERM through
 * sigtimedwait while every thread keeps them blocked.
 */
#include "host/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ledger/udb.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

std::vector<std::string> g_args;  // set once on the main thread before any other thread

}  // namespace

void SetCommandLine(int argc, char** argv) {
  // Skips the executable path; with argc 0 the list is empty rather than reading past argv.
  g_args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool IsHeadlessMode() { return IsHeadlessMode(g_args, std::getenv("VELKAN_HEADLESS")); }

bool IsHeadlessMode(const std::vector<std::string>& Args, const char* EnvValue) {
  for (const std::string& arg : Args) {
    // So " --Headless " also selects the windowless run.
    const std::string a = platform::LowerAscii(platform::Trim(arg));
    if (a == "--headless" || a == "--headless-server" || a == "--server-only") return true;
  }
  // Deliberately not trimmed: " 1" does not select the windowless run.
  return platform::UpperAscii(EnvValue ? EnvValue : "") == "1";
}

std::string EngineUrl(uint16_t Port) { return "http://127.0.0.1:" + std::to_string(Port) + "/"; }

uint16_t PortFromUrl(const std::string& Url, uint16_t DefaultPort) {
  std::string rest = Url;
  auto scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  auto colon = rest.find(':');
  if (colon == std::string::npos) return DefaultPort;
  rest = rest.substr(colon + 1);
  auto slash = rest.find('/');
  if (slash != std::string::npos) rest = rest.substr(0, slash);
  rest = platform::Trim(rest);
  // At most nine characters, so the digit loop cannot overflow a long.
  if (rest.empty() || rest.size() > 9) return DefaultPort;
  long value = 0;
  size_t i = 0;
  // A leading sign is accepted: "+80" gives 80, while "-80" fails the range check below and gives
  // DefaultPort.
  if (rest[0] == '+' || rest[0] == '-') i = 1;
  if (i == rest.size()) return DefaultPort;
  for (; i < rest.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return DefaultPort;
    value = value * 10 + (rest[i] - '0');
  }
  if (rest[0] == '-') value = -value;
  if (value < 1 || value > 65535) return DefaultPort;
  return static_cast<uint16_t>(value);
}

bool ProbeLocalPort(uint16_t Port) { return platform::ConnectLoopback(Port); }

std::string WaitForEngineUrl(const std::string& Url, int BudgetMs) {
  const uint16_t base = PortFromUrl(Url, kUrlFallbackPort);
  // Only the pauses count against the budget, so the real wait also includes the probes' own time;
  // with 6500 ms and 40 ms pauses that is up to about 163 passes over ports base to base+15.
  for (int elapsed = 0; elapsed < BudgetMs; elapsed += kProbePassPauseMs) {
    for (int i = 0; i < kPortsPerPass; ++i) {
      uint16_t port = static_cast<uint16_t>(base + i);
      if (ProbeLocalPort(port)) return EngineUrl(port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kProbePassPauseMs));
  }
  return Url;
}

void BlockShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Affects only the calling thread, which is why threads started later inherit the mask and none
  // of them takes the signal's default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SecureAppFolder(const std::string& AppDir) {
  platform::RestrictNewFileModes();
  for (const char* folder : {"data", "imports", "exports", "updates", "backups"}) {
    const std::string path = AppDir + folder;
    if (platform::FileExists(path)) continue;  // a file in the way: leave it to the routes
    platform::MakeDirectories(path, platform::kPrivateDirMode, /*tighten=*/true);
  }
  // The suffixes cover the SQLite write-ahead log, its shared-memory file and a rollback journal,
  // when they exist.
  const std::string db = AppDir + "data/" + TFleetDB::kDatabaseFileName;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    platform::TightenMode(db + suffix, platform::kPrivateFileMode);
}

void RunHeadless(const std::string& Url) {
  if (platform::HasConsole()) {
    std::fputs(kConsolePrefix, stdout);
    std::fputs(Url.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // The idle loop of the windowless run; a shutdown signal ends it so the
  // database is checkpointed and closed in order.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  const timespec step{1, 0};
  for (;;) {
    // Returns -1 on each one-second timeout or interruption, so the loop keeps waiting; a signal
    // already pending when the loop starts is taken at once.
    int sig = sigtimedwait(&set, nullptr, &step);
    if (sig == SIGINT || sig == SIGTERM) return;
  }
}
