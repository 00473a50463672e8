// Environment variables set for one scope and put back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

// Sets (or, with nullptr, unsets) an environment variable for one scope and
// restores the previous value, or its absence, when the scope ends.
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

// No session bus for the scope: the desktop part of a notification is
// skipped, so no test shows anything on the developer's screen.
struct NoSessionBus {
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", "/nonexistent-runtime"};
};

}  // namespace testsupport
