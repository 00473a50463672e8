// A private CUPS scheduler for tests: its own configuration, spool and
// logs in a temporary folder, listening only on a domain socket there, with
// queues that print into files. Nothing of the system's CUPS is touched.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace devtest {

class CupsServer {
 public:
  CupsServer() = default;
  ~CupsServer();  // stops cupsd and removes its folder
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // Starts cupsd and waits until it answers on its socket. False (with the
  // reason in error()) when cupsd is missing or does not come up.
  // `configured_queues` are written straight into printers.conf first, as an
  // administrator may, so they can have names lpadmin refuses (an
  // apostrophe); they print like AddQueue's.
  bool Start(const std::vector<std::string>& configured_queues = {});
  void Stop();

  const std::string& Socket() const { return socket_; }
  const std::string& error() const { return error_; }

  // Adds an enabled queue that accepts jobs and writes each job's bytes
  // unchanged to OutputOf(name). False when lpadmin refused.
  bool AddQueue(const std::string& name);
  std::string OutputOf(const std::string& name) const;
  // Runs a CUPS admin tool (lpadmin, cupsdisable, cupsreject) against this
  // server; true when it exited 0.
  bool Admin(const std::string& tool, const std::vector<std::string>& args);
  // The queue's output once at least `bytes` bytes have arrived (waits up
  // to 15 s); what is there otherwise.
  std::string WaitForOutput(const std::string& name, size_t bytes) const;

 private:
  std::string dir_;
  std::string socket_;
  std::string error_;
  pid_t pid_ = -1;
};

}  // namespace devtest
