// A raw-socket load generator for loopback benchmarks: each client opens a
// connection, sends one request, reads the whole answer until the server
// closes, and starts over.
#pragma once

#include <cstdint>
#include <string>

namespace load {

struct Result {
  double rps = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long errors = 0;
  long requests = 0;
  long over_500ms = 0;  // exchanges that waited on a SYN retransmit or worse
};

// `request` is sent verbatim on every connection. Runs `clients` threads
// for `seconds`.
Result Run(uint16_t port, const std::string& request, int clients, double seconds);

// One request over a fresh connection; returns the raw answer (empty on error).
std::string Exchange(uint16_t port, const std::string& request);

}  // namespace load
