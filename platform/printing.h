// Printing through CUPS: the queues of the configured server (CUPS_SERVER,
// client.conf, else the local scheduler) and raw job submission. libcups is
// loaded by the first call; without it there are no printers.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct TPrinterInfo {
  std::string Name;
  // Where the queue prints: its device URI with any user name or password
  // removed, else empty.
  std::string Port;
  bool IsDefault = false;
  // Stopped (disabled) or refusing new jobs: a job would not print now.
  bool Offline = false;
};

// Every printer and class queue of the server, in the server's order, the
// user's default destination marked. An unreachable server, or no libcups,
// gives an empty list. Blocks the caller for at most about 8 s.
std::vector<TPrinterInfo> ListPrinters();

// Submits the file at `path` as one job whose document format is raw, so
// the printer receives its bytes unchanged. An empty `queue` means the
// user's default destination. True when the server accepted the job; on
// failure `error` holds the server's own sentence (empty when there was no
// queue to send to; "The printing system (libcups) is not available." when
// libcups cannot be loaded). Blocks the caller for at most about 8 s.
bool PrintFileRaw(const std::string& queue, const std::string& path, const std::string& title,
                  std::string& error);

}  // namespace platform
