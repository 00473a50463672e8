// Test harness: lays out a temporary application folder (the engine binary
// and ui/), starts the engine headless, learns its URL from the console
// line, talks HTTP to it and stops it with a signal.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// The application folder the build wrote (binary + ui/).
std::string BuiltAppDir();

// A fresh directory under the temp folder, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "t");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Copies the built binary (and ui/ when `with_ui`) into `dir`.
void LayOutAppDir(const std::string& dir, bool with_ui = true);

struct HttpResult {
  int status = 0;  // 0: no answer (connection failed)
  std::string body;
  std::multimap<std::string, std::string> headers;
  std::string header(const std::string& name) const;
};

// Plain HTTP/1.1 exchange with 127.0.0.1:port; one connection per call.
// With no answer, status is 0 and `failure` (when given) says why.
HttpResult HttpCall(uint16_t port, const std::string& method, const std::string& path,
                    const std::string& body = "", const std::string& content_type = "",
                    std::string* failure = nullptr);

// Raw bytes on a loopback socket, the connection left open after them; the
// answer as read until the server closes or `timeout_ms` passes (status 0
// when no complete head came). `source_ip` (e.g. "127.0.0.2") picks the
// client's own loopback address, for rules that count by remote address.
HttpResult RawHttpCall(uint16_t port, const std::string& request, const char* source_ip = nullptr,
                       int timeout_ms = 10000);

class EngineProcess {
 public:
  struct Options {
    std::vector<std::string> args{"--headless"};
    // Added to the engine's environment. Every outside base URL the test
    // does not name here points at a closed loopback port.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset_env{"VELKAN_HEADLESS", "DISPLAY", "WAYLAND_DISPLAY"};
    bool with_ui = true;
    std::string app_dir;  // an existing folder to start in (restart); empty: a new temp folder
    bool wait_for_console =
        true;  // false: Start returns once spawned (windowed runs print no line)
  };

  EngineProcess();
  explicit EngineProcess(Options options);
  ~EngineProcess();  // kills a running engine, removes its own temp folder
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Starts the engine and waits for the console line (unless the options
  // say not to). False on failure or time-out (console() says why).
  bool Start(int timeout_ms = 20000);

  // Sends `sig` and waits for the exit; returns the wait status, or -1 when
  // the engine did not end in time (it is then killed).
  int Stop(int sig = SIGTERM, int timeout_ms = 20000);
  void Kill();
  // Waits up to `timeout_ms` for the engine to exit on its own; the wait
  // status, or -1 when it is still running.
  int WaitExit(int timeout_ms);
  bool running() const { return pid_ > 0; }
  pid_t pid_for_bench() const { return pid_; }

  const std::string& url() const { return url_; }
  uint16_t port() const { return port_; }
  const std::string& app_dir() const { return app_dir_; }
  std::string data_dir() const { return app_dir_ + "/data"; }
  std::string console() const;  // everything the engine wrote so far

  HttpResult Get(const std::string& path) const { return HttpCall(port_, "GET", path); }
  HttpResult Post(const std::string& path, const std::string& body,
                  const std::string& content_type = "application/json") const {
    return HttpCall(port_, "POST", path, body, content_type);
  }
  HttpResult Call(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& content_type = "") const {
    return HttpCall(port_, method, path, body, content_type);
  }

 private:
  void ReadOutput(int fd);

  Options options_;
  std::string own_dir_;  // temp folder created by this object
  std::string app_dir_;
  pid_t pid_ = -1;
  std::string url_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::string output_;  // guarded by mutex_
  bool eof_ = false;    // guarded by mutex_
  std::thread reader_;
};

}  // namespace testsupport
