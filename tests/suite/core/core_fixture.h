// A manager on a fresh temporary application folder, with the desktop
// notification service out of reach so no test shows anything.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "suite/core/json.h"
#include "suite/core/uvelkan.h"

// Reaches the manager's guarded state the way its own operations would.
struct TVelkanManagerProbe {
  static void SetUpdate(TVelkanManager& m, const std::string& status, const std::string& script) {
    std::lock_guard<std::recursive_mutex> guard(m.Lock);
    m.UpdateStatus = status;
    m.PendingUpdateScript = script;
  }
  static void SetHardwareScanCache(TVelkanManager& m, const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(m.Lock);
    m.HardwareScanCache = text;
  }
  static std::string MachineId(const TVelkanManager& m) { return m.MachineId; }
  static std::string LanIp(const TVelkanManager& m) { return m.LanIp; }
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarovelo-core-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    app_ = root_ + "/app/";
    std::filesystem::create_directories(app_);
    manager_ = std::make_unique<TVelkanManager>("  Tarovelo-Fleet ", " Tarovelo Fleet ",
                                                root_ + "/app", 19015);
  }
  void TearDown() override {
    manager_.reset();
    std::filesystem::remove_all(root_);
  }

  TVelkanManager& M() { return *manager_; }

  struct Answer {
    bool handled = false;
    int status = 0;
    std::string type;
    std::string body;
    TJson json() const { return TJson::parse(body, nullptr, false); }
  };
  Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& query = "") {
    Answer a;
    a.handled = M().DispatchRequest(method, path, query, body, a.type, a.body, a.status);
    return a;
  }

  void WriteData(const std::string& name, const std::string& text) {
    std::ofstream(app_ + "data/" + name, std::ios::binary) << text;
  }
  std::string ReadData(const std::string& name) {
    std::ifstream in(app_ + "data/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // No session bus: the desktop part of a notification is skipped.
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  ScopedEnv no_runtime_{"XDG_RUNTIME_DIR", "/nonexistent-runtime"};
  std::string root_;
  std::string app_;
  std::unique_ptr<TVelkanManager> manager_;
};
