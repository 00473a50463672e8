/*
 * Runs a loopback HTTP load test in which every request uses a new TCP connection. Run starts one
 * thread per client. Each thread calls Exchange repeatedly until a shared atomic flag is raised
 * after the requested time. Each thread writes its latencies and error count only to its own
 * slots, so no locks are needed. The slots are merged only after every thread has joined, then
 * sorted once to read the median, the 99th percentile and the count of slow exchanges.
 */
#include "bench/load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace load {

std::string Exchange(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A partial send counts as a failure, so the function returns an empty answer without reading
  // anything.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means the server closed the connection and a negative value means an error; either
      // one ends the answer with whatever was read so far.
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

Result Run(uint16_t port, const std::string& request, int clients, double seconds) {
  using clock = std::chrono::steady_clock;
  std::atomic<bool> stop{false};
  // Each thread touches only index c, and the main thread reads these vectors only after join.
  std::vector<std::vector<double>> lat(clients);
  std::vector<long> errors(clients, 0);
  std::vector<std::thread> threads;
  auto t0 = clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (!stop.load(std::memory_order_relaxed)) {
        auto s = clock::now();
        std::string a = Exchange(port, request);
        auto e = clock::now();
        // Any answer that does not start with the status line prefix is counted as an error,
        // including the empty answer from a failed connect; the status code itself is not checked.
        if (a.rfind("HTTP/1.1 ", 0) != 0) {
          ++errors[c];
          continue;
        }
        lat[c].push_back(std::chrono::duration<double, std::milli>(e - s).count());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Elapsed time is measured after join, so it includes exchanges that were still running when
  // stop was set.
  double elapsed = std::chrono::duration<double>(clock::now() - t0).count();
  std::vector<double> all;
  Result r;
  for (int c = 0; c < clients; ++c) {
    all.insert(all.end(), lat[c].begin(), lat[c].end());
    r.errors += errors[c];
  }
  std::sort(all.begin(), all.end());
  r.requests = static_cast<long>(all.size());
  r.rps = all.size() / elapsed;
  if (!all.empty()) {
    r.p50_ms = all[all.size() / 2];
    // With 1000 samples the index is 990; with a single sample both terms are 0.
    r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    // lower_bound finds the first latency of at least 500 ms, so this counts the exchanges at or
    // above 500.
    r.over_500ms = static_cast<long>(all.end() - std::lower_bound(all.begin(), all.end(), 500.0));
  }
  return r;
}

}  // namespace load
