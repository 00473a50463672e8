// HTTP baseline: the engine's fallback answer under 16 concurrent loopback
// clients, beside a bare cpp-httplib server (default thread pool, same
// backlog) answering the same bytes, both in child processes.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench/bench.h"
#include "bench/load.h"
#include "tests/support/engine_harness.h"

namespace {

const char* kEnvelope = R"({"ok":false,"error":"Requested action is not available."})";

// A bare server in a forked child; returns its pid and port.
pid_t StartBareServer(uint16_t& port) {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    prctl(PR_SET_NAME, "bare-httplib");  // its pool threads inherit the name; tells them apart in a profile
    httplib::Server svr;
    svr.set_keep_alive_max_count(1);  // closes after each answer, as the engine does
    svr.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_header("Connection", "close");
      res.set_header("Cache-Control", "no-cache");
      res.set_content(kEnvelope, "application/json; charset=utf-8");
    });
    int p = svr.bind_to_any_port("0.0.0.0");
    uint16_t p16 = static_cast<uint16_t>(p);
    if (write(ready[1], &p16, sizeof p16) != sizeof p16) _exit(1);
    close(ready[1]);
    svr.listen_after_bind();
    _exit(0);
  }
  close(ready[1]);
  if (read(ready[0], &port, sizeof port) != sizeof port) throw std::runtime_error("bare server");
  close(ready[0]);
  return pid;
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

BENCH_CASE("http: unknown path, 16 clients") {
  const int kClients = 16;
  const double kSeconds = 3.0;
  const std::string request = "GET /no/such/route HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  uint16_t barePort = 0;
  pid_t bare = StartBareServer(barePort);
  testsupport::EngineProcess engine;
  if (!engine.Start()) throw std::runtime_error("engine did not start: " + engine.console());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long idleKb = -1;

  std::vector<load::Result> eng, base;
  // Interleaved rounds and their medians: a single round's p99 moves by
  // a tenth from one run to the next on a shared two-core machine.
  for (int round = 0; round < 5; ++round) {
    base.push_back(load::Run(barePort, request, kClients, kSeconds));
    eng.push_back(load::Run(engine.port(), request, kClients, kSeconds));
  }
  // Idle resident memory once the burst's worker threads have retired.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  idleKb = RssKb(engine.pid_for_bench());
  engine.Stop();
  kill(bare, SIGKILL);
  waitpid(bare, nullptr, 0);

  auto median = [](std::vector<load::Result> v, auto field) {
    std::sort(v.begin(), v.end(), [&](auto& a, auto& b) { return a.*field < b.*field; });
    return v[v.size() / 2].*field;
  };
  double engRps = median(eng, &load::Result::rps), baseRps = median(base, &load::Result::rps);
  double engP99 = median(eng, &load::Result::p99_ms), baseP99 = median(base, &load::Result::p99_ms);
  rows.push_back({"GET unknown path, requests/s (16 clients)", engRps, baseRps, ">= 0.90x",
                  engRps >= 0.9 * baseRps, ""});
  rows.push_back({"GET unknown path, p99 latency ms", engP99, baseP99, "<= 1.00x",
                  engP99 <= baseP99 * 1.0, ""});
  rows.push_back({"engine idle resident memory, MB", idleKb / 1024.0, 0, "< 15 MB",
                  idleKb > 0 && idleKb < 15 * 1024, ""});
}
