// Load: 64 loopback clients mix dashboard reads, remittance posts and suite
// requests while one of them runs backups into a folder of its own. No
// answer may be missing or a 5xx, every client must come back within a
// generous bound (one that does not is stuck: a deadlock or a lost
// request), the engine must still stop cleanly, and every receipt it
// acknowledged must be stored. Request counts and p50/p99 latencies per kind
// are printed; they are figures to read, not limits.
//
// Length: TAROVELO_LOAD_SECONDS (default 8; `make test-load` runs 60).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/engine_harness.h"

using Json = nlohmann::json;
using testsupport::EngineProcess;
using testsupport::HttpResult;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 64;
constexpr int kVehicles = 8;
// Past the end of the run, a client still inside a request this long is
// stuck. Well above any answer the engine should take under this load, and
// below the 60 s read time-out of the test's HTTP client, so a hang is
// reported as one rather than as a late connection error.
constexpr int kStuckGraceSeconds = 45;
constexpr int kFaultsShown = 20;
// Tries per request. The listen backlog is 5; when 64 clients overrun it,
// Linux answers with SYN cookies, and a request sent in two segments (headers,
// then body) whose first segment is dropped meets a reset before the engine
// ever sees it. The client tries again; the count is printed.
constexpr int kTries = 3;

enum Kind { kState, kRemittance, kSuite, kBackup, kKinds };
const char* const kKindNames[kKinds] = {"dashboard read", "remittance post", "suite request",
                                        "backup run"};
const char* const kSuiteReads[] = {"/api/velkan/info", "/api/velkan/backup/status",
                                   "/api/velkan/business-profile", "/api/velkan/customers",
                                   "/api/velkan/sync/ping"};

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

struct Receipt {
  std::string number;
  std::string code;
  int32_t vehicle = 0;
};

// What one client saw. Written only by its own thread until it is joined,
// except `in_kind` and `since_ms`, which the watcher reads while it runs.
struct ClientLog {
  std::array<std::vector<double>, kKinds> latency_ms;
  std::array<long, kKinds> retried{};  // tries again after no answer
  std::vector<std::string> faults;
  std::vector<Receipt> receipts;
  std::atomic<int> in_kind{-1};      // kind of the request in flight, -1 when none
  std::atomic<int64_t> since_ms{0};  // when that request started (ms since the run began)
  std::atomic<bool> done{false};
};

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineProcess::Options options;
    options.with_ui = false;
    // The backup password is protected with a per-user key; keep it here.
    options.env.push_back({"XDG_CONFIG_HOME", config_.path()});
    engine_ = std::make_unique<EngineProcess>(options);
    ASSERT_TRUE(engine_->Start()) << engine_->console();
  }

  std::unique_ptr<EngineProcess> engine_;
  testsupport::TempDir config_{"load-config"};
  testsupport::TempDir backups_{"load-backups"};
};

Json RemittanceBody(int32_t vehicle, const std::string& code, std::mt19937& rng) {
  return {{"vehicleId", vehicle},
          {"paymentMode", "M-Pesa Paybill"},
          {"refCode", code},
          {"grossKES", 2000 + static_cast<int>(rng() % 3000)},
          {"fuelGarageKES", static_cast<int>(rng() % 500)},
          {"tripsCount", 4},
          {"notes", "load"}};
}

void RunClient(const EngineProcess& engine, int index, const std::vector<int32_t>& vehicles,
               Clock::time_point start, Clock::time_point end, ClientLog& log) {
  std::mt19937 rng(static_cast<uint32_t>(index) * 7919u + 17u);
  int serial = 0;
  auto fault = [&](Kind kind, const HttpResult& r, const std::string& what) {
    log.faults.push_back("client " + std::to_string(index) + " " + kKindNames[kind] + " " + what +
                         ": status " + std::to_string(r.status) + " " + r.body.substr(0, 200));
  };
  while (Clock::now() < end) {
    Kind kind;
    if (index == 0) {
      kind = kBackup;  // one client runs backups back to back
    } else {
      const unsigned pick = rng() % 100;
      kind = pick < 40 ? kState : pick < 75 ? kRemittance : kSuite;
    }
    Json body;
    std::string method = "GET", path;
    std::string code;
    int32_t vehicle = 0;
    switch (kind) {
      case kState:
        path = "/api/state";
        break;
      case kRemittance: {
        vehicle = vehicles[rng() % vehicles.size()];
        char buf[32];
        std::snprintf(buf, sizeof buf, "LD%02d%06d", index, serial++);
        code = buf;
        method = "POST";
        path = "/api/remittance";
        body = RemittanceBody(vehicle, code, rng);
        break;
      }
      case kSuite:
        path = kSuiteReads[rng() % std::size(kSuiteReads)];
        break;
      default:
        method = "POST";
        path = "/api/velkan/backup/run-now";
        body = Json::object();
        break;
    }

    const auto t0 = Clock::now();
    log.since_ms = std::chrono::duration_cast<std::chrono::milliseconds>(t0 - start).count();
    log.in_kind = kind;
    // A connection the kernel reset before the engine read the request is
    // tried again, like a client would; a posting carries its code, so a
    // second try can never store it twice. See kTries.
    std::string failure;
    HttpResult r;
    for (int attempt = 1;; ++attempt) {
      r = testsupport::HttpCall(engine.port(), method, path, method == "GET" ? "" : body.dump(),
                                method == "GET" ? "" : "application/json", &failure);
      if (r.status != 0 || attempt == kTries) break;
      ++log.retried[kind];
    }
    log.in_kind = -1;
    log.latency_ms[kind].push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    if (r.status == 0) {
      fault(kind, r,
            path + " got no answer in " + std::to_string(kTries) + " tries (" + failure + ")");
      continue;
    }
    if (r.status >= 500) {
      fault(kind, r, path + " answered 5xx");
      continue;
    }
    if (kind == kRemittance && r.status == 400) {
      // The duplicate refusal on a second try: the first one was stored but
      // its answer never came, which no reset before the read explains.
      const std::string error = Json::parse(r.body, nullptr, false).value("error", "");
      const size_t on = error.rfind(" on ");
      if (error.rfind("DUPLICATE BLOCKED", 0) == 0 && on != std::string::npos) {
        log.receipts.push_back({error.substr(on + 4, error.size() - on - 5), code, vehicle});
        fault(kind, r, "was stored but its answer was lost");
        continue;
      }
    }
    if (r.status != 200) {
      fault(kind, r, path + " was refused");
      continue;
    }
    if (kind == kRemittance) {
      Json j = Json::parse(r.body, nullptr, false);
      const std::string number = j.is_object() ? j.value("receiptNo", "") : "";
      if (number.empty()) {
        fault(kind, r, "answered without a receipt number");
      } else {
        log.receipts.push_back({number, code, vehicle});
      }
    } else if (kind == kBackup) {
      Json j = Json::parse(r.body, nullptr, false);
      if (!j.is_object() || j.value("ok", false) != true || j.value("status", "") != "ok")
        fault(kind, r, "did not save cleanly");
      // Leave room for the others between runs; the run itself is the load.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else if (r.body.empty() || r.body.front() != '{') {
      fault(kind, r, path + " answered something that is not a JSON object");
    }
  }
  log.done = true;
}

// The value below which `share` of the sorted samples lie.
double Percentile(const std::vector<double>& sorted, double share) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(share * static_cast<double>(sorted.size()) + 0.999999);
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

TEST_F(Load, ConcurrentClientsGetAnswersAndEveryReceiptIsStored) {
  const int seconds = std::max(1, EnvInt("TAROVELO_LOAD_SECONDS", 8));

  std::vector<int32_t> vehicles;
  for (int i = 0; i < kVehicles; ++i) {
    const std::string plate = "KLD" + std::to_string(100 + i) + "L";
    HttpResult r = engine_->Post("/api/vehicle", Json{{"plateNo", plate},
                                                      {"ownerName", "Owner " + plate},
                                                      {"crewName", "Crew"},
                                                      {"routeName", "CBD - Thika"},
                                                      {"dailyTargetKES", 3000},
                                                      {"dailySaccoFeeKES", 200},
                                                      {"dailySavingsKES", 300},
                                                      {"insuranceExpiry", "2099-12-31"},
                                                      {"inspectionExpiry", "2099-12-31"}}
                                                     .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    vehicles.push_back(Json::parse(r.body).at("vehicleId").get<int32_t>());
  }
  HttpResult config = engine_->Post(
      "/api/velkan/backup/config",
      Json{{"passphrase", "load-pass-2026"}, {"localFolder", backups_.path()}, {"keepCount", 3}}
          .dump());
  ASSERT_EQ(config.status, 200) << config.body;

  std::vector<std::unique_ptr<ClientLog>> logs;
  for (int i = 0; i < kClients; ++i) logs.push_back(std::make_unique<ClientLog>());
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back(RunClient, std::cref(*engine_), i, std::cref(vehicles), start, end,
                         std::ref(*logs[i]));

  // Watch for clients that never come back.
  const auto bound = end + std::chrono::seconds(kStuckGraceSeconds);
  auto all_done = [&] {
    return std::all_of(logs.begin(), logs.end(), [](const auto& l) { return l->done.load(); });
  };
  while (!all_done() && Clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!all_done()) {
    for (int i = 0; i < kClients; ++i) {
      if (logs[i]->done) continue;
      const int kind = logs[i]->in_kind.load();
      ADD_FAILURE() << "client " << i << " stuck in a "
                    << (kind >= 0 ? kKindNames[kind] : "request") << " started at "
                    << logs[i]->since_ms.load() << " ms, still unanswered " << kStuckGraceSeconds
                    << " s after the run ended: the engine deadlocked or lost the request";
    }
    engine_->Kill();  // unblocks the stuck clients so they can be joined
  }
  for (auto& t : clients) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::array<std::vector<double>, kKinds> latency;
  std::array<long, kKinds> retried{};
  std::vector<std::string> faults;
  std::vector<Receipt> receipts;
  for (auto& log : logs) {
    for (int k = 0; k < kKinds; ++k) {
      latency[k].insert(latency[k].end(), log->latency_ms[k].begin(), log->latency_ms[k].end());
      retried[k] += log->retried[k];
    }
    faults.insert(faults.end(), log->faults.begin(), log->faults.end());
    receipts.insert(receipts.end(), log->receipts.begin(), log->receipts.end());
  }
  long total = 0;
  std::printf("[load] %d clients for %d s (%.1f s with the tail)\n", kClients, seconds, elapsed);
  for (int k = 0; k < kKinds; ++k) {
    std::sort(latency[k].begin(), latency[k].end());
    total += static_cast<long>(latency[k].size());
    std::printf(
        "[load] %-16s %7zu requests  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  %ld tried again\n",
        kKindNames[k], latency[k].size(), Percentile(latency[k], 0.50),
        Percentile(latency[k], 0.99), latency[k].empty() ? 0.0 : latency[k].back(), retried[k]);
  }
  std::printf("[load] %ld requests, %.0f per second, %zu faults\n", total, total / elapsed,
              faults.size());
  std::fflush(stdout);

  for (size_t i = 0; i < faults.size() && i < kFaultsShown; ++i) ADD_FAILURE() << faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " faulty answers in all";
  for (int k = 0; k < kKinds; ++k)
    EXPECT_FALSE(latency[k].empty()) << "no " << kKindNames[k] << " was made";
  ASSERT_TRUE(engine_->running()) << "the engine was killed to free stuck clients";

  // Still serving, then an orderly stop: a deadlocked engine would not end.
  EXPECT_EQ(engine_->Get("/api/state").status, 200);
  const int wait_status = engine_->Stop(SIGTERM, 30000);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
      << "engine did not stop cleanly after the load (wait status " << wait_status << ")\n"
      << engine_->console();

  // Every acknowledged receipt is stored with what was sent for it, and
  // nothing else was stored.
  sqlite3* raw = nullptr;
  const std::string path = engine_->data_dir() + "/tarovelo_fleet.sqlite3";
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  std::map<std::string, std::pair<std::string, int32_t>> stored;  // receipt -> code, vehicle
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(),
                               "SELECT receipt_no, ref_code, vehicle_id FROM daily_remittances;",
                               -1, &st, nullptr),
            SQLITE_OK);
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto text = [&](int c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    stored[text(0)] = {text(1), sqlite3_column_int(st, 2)};
  }
  sqlite3_finalize(st);
  int missing = 0;
  for (const Receipt& r : receipts) {
    auto it = stored.find(r.number);
    if (it == stored.end()) {
      if (++missing <= kFaultsShown) ADD_FAILURE() << r.number << " was acknowledged, not stored";
      continue;
    }
    EXPECT_EQ(it->second, std::make_pair(r.code, r.vehicle)) << r.number;
  }
  EXPECT_EQ(missing, 0) << "acknowledged receipts missing";
  EXPECT_EQ(stored.size(), receipts.size()) << "stored remittances nobody was told about";

  // The runs wrote real backups into their folder, pruned to the kept count.
  int backup_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(backups_.path()))
    if (entry.path().extension() == ".vlkbkp") ++backup_files;
  EXPECT_GE(backup_files, 1);
  EXPECT_LE(backup_files, 3);
}
