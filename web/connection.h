// The engine's HTTP server: the library's request handling, with each
// connection read through a stream of our own so that a client cannot hold
// a connection open by trickling bytes, and with open connections counted
// per remote address so that one host on the network cannot take them all.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

struct TConnectionLimits {
  // Time from accepting a connection to the end of its request headers.
  std::chrono::milliseconds HeaderDeadline{10000};
  // Time for the body, counted from the end of the headers.
  std::chrono::milliseconds BodyDeadline{30000};
  // Open connections from one remote address, and in all. Beyond either the
  // connection is answered 503 at once and closed.
  int PerAddress = 128;
  int Total = 512;
};

class TFleetHttpServer : public httplib::Server {
 public:
  explicit TFleetHttpServer(TConnectionLimits Limits = {});

  // Called on a connection's own thread once its request line and headers
  // are in (the pre-routing hook): the body now gets its own deadline.
  // Does nothing on any other thread.
  static void StartBodyDeadline();
  // The same with a budget of its own, for a route that takes a large body
  // (a backup upload) once the caller is known to be allowed to send it.
  static void StartBodyDeadline(std::chrono::milliseconds Budget);

  // Connections being served now (for tests).
  int OpenConnections();

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool Admit(const std::string& Address);
  void Release(const std::string& Address);

  const TConnectionLimits Limits;
  std::mutex CountMutex;
  std::map<std::string, int> PerAddress;  // guarded by CountMutex
  int Total = 0;                          // guarded by CountMutex
};
