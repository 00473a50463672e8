/*
 * Runs the built engine as a child process for tests and talks HTTP to it. LayOutAppDir copies the
 * binary, its shared libraries and ui/ into a folder, and EngineProcess starts the engine there
 * with a rewritten environment. A reader thread collects everything the engine writes into a
 * shared buffer guarded by a mutex and a condition variable, and Start waits on that buffer for
 * the listening line to learn the URL and port. HttpCall and RawHttpCall both report "no answer"
 * as status 0. Stop, WaitExit and Kill reap the child and then join the reader.
 */
#include "tests/support/engine_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// The parent's own environment, which Start copies and edits for the child.
extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Environment variables for outside base URLs that Start sets for the child whenever the test's
// Options::env does not name them.
const char* const kOutsideBases[] = {
    "VELKAN_API_BASE",
    "VELKAN_MSPACE_URL",
    "VELKAN_CLOUD_BASE",
    "VELKAN_AFRICASTALKING_BASE",
    "VELKAN_AFRICASTALKING_SANDBOX_BASE",
    "VELKAN_TWILIO_BASE",
    "VELKAN_VONAGE_BASE",
    "VELKAN_CLICKSEND_BASE",
    "VELKAN_RESEND_BASE",
    "VELKAN_SENDGRID_BASE",
    "VELKAN_BREVO_BASE",
    "VELKAN_MAILGUN_BASE",
    "VELKAN_POSTMARK_BASE",
    "VELKAN_META_GRAPH_BASE",
    "VELKAN_PAYSTACK_BASE",
    "VELKAN_PAYPAL_LIVE_BASE",
    "VELKAN_PAYPAL_SANDBOX_BASE",
};

}  // namespace

std::string BuiltAppDir() {
  const char* dir = std::getenv("TAROVELO_APP_DIR");
  // An empty value counts as unset.
  if (!dir || !*dir) throw std::runtime_error("TAROVELO_APP_DIR is not set (run through ctest)");
  return dir;
}

TempDir::TempDir(const std::string& tag) {
  std::string tmpl = (fs::temp_directory_path() / ("tarovelo-" + tag + "-XXXXXX")).string();
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
  // instead of the string's own storage.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  fs::remove_all(path_, ec);
}

void LayOutAppDir(const std::string& dir, bool with_ui) {
  const std::string built = BuiltAppDir();
  fs::create_directories(dir);
  // A copy, not a link: the engine finds its folder through /proc/self/exe,
  // which resolves links back to the build folder.
  fs::copy_file(built + "/tarovelo", dir + "/tarovelo", fs::copy_options::overwrite_existing);
  // Adds owner read, write and execute so the copy can be spawned even if the copy did not keep
  // them.
  fs::permissions(dir + "/tarovelo", fs::perms::owner_all, fs::perm_options::add);
  // The desktop front-end libraries, when the build made them.
  for (const auto& entry : fs::directory_iterator(built)) {
    const std::string name = entry.path().filename().string();
    // Matches names ending in ".so"; the length check makes a file named just ".so" fail the test.
    if (entry.is_regular_file() && name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
      fs::copy_file(entry.path(), dir + "/" + name, fs::copy_options::overwrite_existing);
  }
  if (with_ui && fs::exists(built + "/ui"))
    fs::copy(built + "/ui", dir + "/ui",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::string HttpResult::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

HttpResult HttpCall(uint16_t port, const std::string& method, const std::string& path,
                    const std::string& body, const std::string& content_type,
                    std::string* failure) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(5, 0);
  // Reads and writes may take up to 60 s, but a refused connection fails within the 5 s connect
  // limit.
  cli.set_read_timeout(60, 0);
  cli.set_write_timeout(60, 0);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  if (!content_type.empty()) req.set_header("Content-Type", content_type);
  HttpResult out;
  auto res = cli.send(req);
  // On transport failure, status stays 0 and the body and headers stay empty.
  if (!res) {
    if (failure) *failure = httplib::to_string(res.error());
    return out;
  }
  out.status = res->status;
  out.body = res->body;
  for (auto& [k, v] : res->headers) out.headers.emplace(k, v);
  return out;
}

HttpResult RawHttpCall(uint16_t port, const std::string& request, const char* source_ip,
                       int timeout_ms) {
  HttpResult result;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  if (source_ip) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source_ip, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return result;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The limit applies to each recv, not to the whole read. For example, 1500 ms gives {1 s, 500000
  // µs}.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Reads until the server closes, an error occurs, or one recv waits longer than the timeout.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  }
  close(fd);
  const size_t head_end = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/", 0) != 0 || head_end == std::string::npos) return result;
  // Assumes a status line such as "HTTP/1.1 200 OK", where offset 9 is the start of "200".
  result.status = std::atoi(answer.c_str() + 9);
  // Starts after the status line and walks each header line up to the blank line. Lines without a
  // colon are skipped, and spaces after the colon are trimmed.
  for (size_t at = answer.find("\r\n") + 2; at < head_end;) {
    const size_t end = answer.find("\r\n", at);
    const std::string line = answer.substr(at, end - at);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const size_t value = line.find_first_not_of(' ', colon + 1);
      result.headers.emplace(line.substr(0, colon),
                             value == std::string::npos ? "" : line.substr(value));
    }
    at = end + 2;
  }
  result.body = answer.substr(head_end + 4);
  return result;
}

EngineProcess::EngineProcess() : EngineProcess(Options{}) {}

EngineProcess::EngineProcess(Options options) : options_(std::move(options)) {}

EngineProcess::~EngineProcess() {
  // Kill reaps the child, and the join waits for the reader to reach EOF. Only a folder this
  // object created is removed, never Options::app_dir.
  if (pid_ > 0) Kill();
  if (reader_.joinable()) reader_.join();
  if (!own_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(own_dir_, ec);
  }
}

std::string EngineProcess::console() const {
  // Returns a copy taken under the lock, because the reader thread keeps appending.
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

void EngineProcess::ReadOutput(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried instead of being taken as EOF.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(buf, static_cast<size_t>(n));
    // Wakes Start's wait after each chunk so it can check for the listening line.
    cv_.notify_all();
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  // Set last, after the descriptor is closed, so a waiter that sees EOF knows no more output will
  // arrive.
  eof_ = true;
  cv_.notify_all();
}

bool EngineProcess::Start(int timeout_ms) {
  // Joins the reader from any earlier run before output_ is reset and a new reader is started.
  if (reader_.joinable()) reader_.join();
  // app_dir_ is set only on the first Start, so a restart reuses the same folder and its data.
  if (app_dir_.empty()) {
    if (options_.app_dir.empty()) {
      std::string tmpl = (fs::temp_directory_path() / "tarovelo-app-XXXXXX").string();
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (!mkdtemp(buf.data())) return false;
      own_dir_ = app_dir_ = buf.data();
      LayOutAppDir(app_dir_, options_.with_ui);
    } else {
      app_dir_ = options_.app_dir;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.clear();
    eof_ = false;
  }
  url_.clear();
  port_ = 0;

  int fds[2];
  // Both ends close on exec. The child still gets the write end through the dup2 actions below,
  // since duplicated descriptors do not keep the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool drop = false;
    // Variables that are unset or overridden are dropped here, so each key in Options::env appears
    // once, with the test's value.
    for (auto& u : options_.unset_env) drop |= key == u;
    for (auto& [k, v] : options_.env) drop |= key == k;
    if (!drop) env.push_back(kv);
  }
  for (auto& [k, v] : options_.env) env.push_back(k + "=" + v);
  // Outside services point at a closed loopback port unless a test names
  // its own fake, so no engine under test reaches the real services.
  for (const char* key : kOutsideBases) {
    bool named = false;
    for (auto& [k, v] : options_.env) named |= k == key;
    if (!named) env.push_back(std::string(key) + "=http://127.0.0.1:9");
  }
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string exe = app_dir_ + "/tarovelo";
  std::vector<std::string> args{exe};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  // The child starts with no blocked signals, whatever the test runner has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  pid_ = pid;
  reader_ = std::thread(&EngineProcess::ReadOutput, this, fds[0]);

  if (!options_.wait_for_console) return true;
  static const std::string prefix = "[VelkanCode] Local engine listening at ";
  std::unique_lock<std::mutex> lock(mutex_);
  // Stops waiting when a complete line after the prefix has arrived, or at EOF, or when the
  // timeout ends.
  bool found = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    auto at = output_.find(prefix);
    return eof_ || (at != std::string::npos && output_.find('\n', at) != std::string::npos);
  });
  auto at = output_.find(prefix);
  // If the engine exits early or prints no line, Start returns false and the output stays in
  // console().
  if (!found || at == std::string::npos) return false;
  auto end = output_.find('\n', at);
  url_ = output_.substr(at + prefix.size(), end - at - prefix.size());
  auto colon = url_.rfind(':');
  port_ = static_cast<uint16_t>(std::atoi(url_.c_str() + colon + 1));
  return port_ != 0;
}

int EngineProcess::Stop(int sig, int timeout_ms) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, sig);
  int status = WaitExit(timeout_ms);
  // If the engine ignores the signal, it is killed and reaped, but the result is still -1.
  if (status == -1) Kill();
  return status;
}

int EngineProcess::WaitExit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    // With WNOHANG, waitpid returns 0 while the child runs, so the loop polls every 10 ms until
    // the deadline.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Marks the child as reaped before joining, so the destructor does not kill it again.
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  return status;
}

void EngineProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
}

}  // namespace testsupport
