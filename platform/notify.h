// Desktop notifications through the session's notification service.
#pragma once

#include <string>

namespace platform {

// True when a desktop session bus is reachable (DBUS_SESSION_BUS_ADDRESS set,
// or the per-user bus socket under XDG_RUNTIME_DIR exists).
bool HasSessionBus();

// Shows a two-line notification (title, body) with the information icon for
// about 4 seconds, under `app_name`, by running notify-send with an argv
// array. Returns true when notify-send exited 0 within `limit_ms`. Without a
// session bus it returns false at once and starts nothing. Blocks the
// calling thread for at most `limit_ms`.
bool ShowDesktopNotification(const std::string& title, const std::string& body,
                             const std::string& app_name, int limit_ms);

}  // namespace platform
