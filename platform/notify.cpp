#include "platform/notify.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/process.h"

namespace platform {
namespace {

constexpr int kDisplayMs = 4000;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

bool HasSessionBus() {
  if (!Env("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  std::string runtime = Env("XDG_RUNTIME_DIR");
  if (runtime.empty()) return false;
  // The socket is not a regular file; ask for any kind of entry.
  return ::access((runtime + "/bus").c_str(), F_OK) == 0;
}

bool ShowDesktopNotification(const std::string& title, const std::string& body,
                             const std::string& app_name, int limit_ms) {
  if (!HasSessionBus()) return false;
  // "--" ends the options, so a title that starts with '-' stays a title.
  std::vector<std::string> args = {"--app-name=" + app_name,
                                   "--icon=dialog-information",
                                   "--expire-time=" + std::to_string(kDisplayMs),
                                   "--",
                                   title,
                                   body};
  std::string output;
  return RunProcessCapture("notify-send", args, output, limit_ms);
}

}  // namespace platform
