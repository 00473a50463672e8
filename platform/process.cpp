#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

extern char** environ;

namespace platform {
namespace {

constexpr int kPollStepMs = 25;
constexpr size_t kReadChunk = 4096;

// Closes a descriptor once, on every exit path.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads whatever the pipe holds right now. Returns false at end of file.
bool DrainPipe(int fd, std::string& out) {
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return true;  // EAGAIN: nothing more for now
  }
}

std::vector<std::string>& ProcessOnlyNames() {
  static std::vector<std::string> names;  // written before threads start
  return names;
}

}  // namespace

void SetProcessOnlyVariable(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  if (::setenv(name, value, 0) == 0) ProcessOnlyNames().push_back(std::string(name) + "=");
}

std::vector<char*> ChildEnvironment() {
  std::vector<char*> env;
  for (char** entry = environ; *entry; ++entry) {
    bool ours = false;
    for (const std::string& prefix : ProcessOnlyNames())
      ours = ours || std::string_view(*entry).substr(0, prefix.size()) == prefix;
    if (!ours) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         int limit_ms) {
  ProcessResult result;
  int fds[2];
  // O_CLOEXEC keeps children spawned by other threads from inheriting our
  // write end, which would hold the pipe open after our child exits.
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  TFd read_end(fds[0]);
  TFd write_end(fds[1]);
  // Only our end polls; the child's end must block like any stdout, or a
  // fast writer would see EAGAIN once the pipe is full.
  ::fcntl(read_end.Get(), F_SETFL, ::fcntl(read_end.Get(), F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.Get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own lets a time-out kill grandchildren too (a helper
  // that forks would otherwise keep the pipe open and outlive us).
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  std::vector<char*> env = ChildEnvironment();
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  write_end.Reset();
  if (rc != 0) return result;
  result.Started = true;

  long long start = MonotonicMs();
  int status = 0;
  bool reaped = false;
  bool open = true;
  while (!reaped) {
    if (open) open = DrainPipe(read_end.Get(), result.Output);
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      reaped = true;
      break;
    }
    if (limit_ms >= 1 && MonotonicMs() - start > limit_ms) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.TimedOut = true;
      reaped = true;
      break;
    }
    if (open) {
      pollfd p{read_end.Get(), POLLIN, 0};
      ::poll(&p, 1, kPollStepMs);
    } else {
      ::usleep(kPollStepMs * 1000);
    }
  }
  // Whatever is still buffered; non-blocking, so a grandchild that kept the
  // write end cannot hang us here.
  if (open) DrainPipe(read_end.Get(), result.Output);

  if (!result.TimedOut && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  return result;
}

bool RunProcessCapture(const std::string& program, const std::vector<std::string>& args,
                       std::string& output, int limit_ms) {
  ProcessResult r = RunProcess(program, args, limit_ms);
  if (!r.Started) return false;
  output = platform::Trim(r.Output);
  return !r.TimedOut && r.ExitCode == 0;
}

std::vector<std::string> OwnArguments() {
  std::string raw;
  std::vector<std::string> args;
  if (!ReadWholeFile("/proc/self/cmdline", raw)) return args;
  // NUL-terminated words, the program path first.
  size_t start = raw.find('\0');
  while (start != std::string::npos && start + 1 < raw.size()) {
    size_t end = raw.find('\0', start + 1);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start + 1, end - start - 1));
    start = end;
  }
  return args;
}

bool HasConsole() {
  struct stat out;
  if (::fstat(STDOUT_FILENO, &out) != 0) return false;
  struct stat null;
  const bool is_null =
      ::stat("/dev/null", &null) == 0 && S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev;
  return !is_null;
}

}  // namespace platform
