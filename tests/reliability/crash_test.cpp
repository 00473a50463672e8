// Crash safety: clients post vehicles, remittances and payouts over HTTP,
// and void some of them, while the engine is killed with SIGKILL at random
// moments and restarted on the same application folder. After every kill
// the balances add up to the live (non-void) postings behind them; at the
// end the database holds every document the engine acknowledged, every
// void it acknowledged, and no payment code twice.
//
// Rounds: TAROVELO_CRASH_ROUNDS (default 5, `make test-crash` runs more);
// TAROVELO_CRASH_SEED repeats a run (the seed is printed on failure).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/engine_harness.h"

using Json = nlohmann::json;
using testsupport::EngineProcess;
using testsupport::HttpResult;

namespace {

constexpr int kVehicles = 3;
constexpr int kClients = 3;
const char* kPlates[kVehicles] = {"KDA101A", "KDB202B", "KDC303C"};

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// One request a client sent. Amounts are whole shillings for remittances
// and quarter shillings for payouts, so every sum below is exact in a
// double and the payout rounding rule (a remainder under one cent becomes
// 0) can only ever round an exact 0.
struct Posting {
  bool payout = false;
  int vehicle = 0;  // index into the plates
  std::string mode;
  std::string code;   // as sent; empty for cash without a code
  double amount = 0;  // gross or payout amount
  double fuel = 0;
  std::string number;  // receipt or voucher number once acknowledged
};

// What the clients learned, shared between them and the rounds.
struct Ledger {
  std::mutex mutex;
  std::vector<int32_t> vehicle_ids;   // set up before the first kill
  std::vector<Posting> acknowledged;  // 200 with a number, or named by a duplicate refusal
  std::vector<Posting> unanswered;    // no answer: the engine died under the request
  std::vector<std::string> faults;    // answers that must never happen
  int refused = 0;
  // Documents a void was sent for (its code may be free again, so it is
  // never sent as a reused code), and those the engine said it voided.
  std::set<std::string> void_sent;
  std::set<std::string> voided;
  int voids_refused = 0;
};

std::string CodeFor(uint64_t serial, uint32_t seed) {
  static const char* kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string code = "Q";
  for (uint64_t v = (uint64_t{seed} << 20) ^ serial; code.size() < 10; v /= 36)
    code += kAlnum[v % 36];
  return code;
}

Json BodyOf(const Posting& p, int32_t vehicle_id) {
  Json body = {{"vehicleId", vehicle_id}, {"paymentMode", p.mode}, {"refCode", p.code}};
  if (p.payout) {
    body["amountKES"] = p.amount;
  } else {
    body["grossKES"] = p.amount;
    body["fuelGarageKES"] = p.fuel;
    body["tripsCount"] = 3;
    body["notes"] = "crash round";
  }
  return body;
}

// Sends one posting and files the answer. Returns false when the engine
// gave no answer (it is gone).
bool Send(const EngineProcess& engine, Ledger& ledger, Posting p) {
  int32_t vid;
  {
    std::lock_guard<std::mutex> lock(ledger.mutex);
    vid = ledger.vehicle_ids[p.vehicle];
  }
  HttpResult r = engine.Post(p.payout ? "/api/payout" : "/api/remittance", BodyOf(p, vid).dump());
  std::lock_guard<std::mutex> lock(ledger.mutex);
  if (r.status == 0) {
    ledger.unanswered.push_back(p);
    return false;
  }
  Json j = Json::parse(r.body, nullptr, false);
  const char* number_key = p.payout ? "voucherNo" : "receiptNo";
  if (r.status == 200 && j.is_object() && j.value(number_key, "") != "") {
    p.number = j[number_key];
    ledger.acknowledged.push_back(p);
    return true;
  }
  const std::string error = j.is_object() ? j.value("error", "") : "";
  // A refusal that names the document holding the code: the engine says it
  // stored this posting before.
  const std::string dup = "DUPLICATE BLOCKED: Code \"";
  if (r.status == 400 && error.rfind(dup, 0) == 0) {
    size_t on = error.rfind(" on ");
    if (on != std::string::npos && error.back() == '!') {
      p.number = error.substr(on + 4, error.size() - on - 5);
      ledger.acknowledged.push_back(p);
    }
    return true;
  }
  if (r.status == 400 && p.payout && error.rfind("OVER-PAYOUT BLOCKED", 0) == 0) {
    ++ledger.refused;
    return true;
  }
  ledger.faults.push_back(std::to_string(r.status) + " " + r.body + " for " +
                          BodyOf(p, vid).dump());
  return true;
}

// A payment code already acknowledged, sent again in lower case: the engine
// must refuse it whatever crashes came between.
void SendReusedCode(const EngineProcess& engine, Ledger& ledger, std::mt19937& rng) {
  Posting original;
  int32_t vid;
  {
    std::lock_guard<std::mutex> lock(ledger.mutex);
    std::vector<const Posting*> coded;
    for (auto& p : ledger.acknowledged)
      if (!p.code.empty() && !ledger.void_sent.count(p.number)) coded.push_back(&p);
    if (coded.empty()) return;
    original = *coded[rng() % coded.size()];
    vid = ledger.vehicle_ids[original.vehicle];
  }
  Posting again = original;
  for (auto& c : again.code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Fits any balance and passes the amount checks, so only the code can refuse it.
  again.amount = 10.25;
  again.fuel = 0;
  HttpResult r =
      engine.Post(again.payout ? "/api/payout" : "/api/remittance", BodyOf(again, vid).dump());
  if (r.status == 0) return;  // died first: nothing to judge
  std::lock_guard<std::mutex> lock(ledger.mutex);
  if (r.status != 400 || r.body.find("DUPLICATE BLOCKED") == std::string::npos)
    ledger.faults.push_back("reused code " + original.code + " got " + std::to_string(r.status) +
                            " " + r.body);
}

// Voids an acknowledged document no void was sent for yet. Returns false
// when the engine gave no answer.
bool SendVoid(const EngineProcess& engine, Ledger& ledger, std::mt19937& rng) {
  Posting target;
  {
    std::lock_guard<std::mutex> lock(ledger.mutex);
    std::vector<const Posting*> open;
    for (auto& p : ledger.acknowledged)
      if (!ledger.void_sent.count(p.number)) open.push_back(&p);
    if (open.empty()) return true;
    target = *open[rng() % open.size()];
    ledger.void_sent.insert(target.number);
  }
  const Json body = {{target.payout ? "voucherNo" : "receiptNo", target.number},
                     {"reason", "crash round"}};
  HttpResult r =
      engine.Post(target.payout ? "/api/payout/void" : "/api/remittance/void", body.dump());
  if (r.status == 0) return false;
  std::lock_guard<std::mutex> lock(ledger.mutex);
  if (r.status == 200) {
    ledger.voided.insert(target.number);
  } else if (r.status == 400 && r.body.find("VOID BLOCKED") != std::string::npos) {
    ++ledger.voids_refused;  // the owner's share was paid out already
  } else {
    ledger.faults.push_back("void of " + target.number + " got " + std::to_string(r.status) +
                            " " + r.body);
  }
  return true;
}

Posting RandomPosting(std::mt19937& rng, std::atomic<uint64_t>& serial, uint32_t seed) {
  Posting p;
  p.vehicle = static_cast<int>(rng() % kVehicles);
  const unsigned kind = rng() % 100;
  if (kind < 60) {
    p.mode = "M-Pesa Paybill";
    p.code = CodeFor(serial++, seed);
  } else if (kind < 70) {
    p.mode = "Stage Cash";
  } else if (kind < 90) {
    p.payout = true;
    p.mode = "M-Pesa B2C";
    p.code = CodeFor(serial++, seed);
  } else {
    p.payout = true;
    p.mode = "Cash";
  }
  if (p.payout) {
    // Now and then more than any balance holds, to exercise the refusal.
    p.amount = (rng() % 20 == 0) ? 900000.25 : 10 + (rng() % 2400) * 0.25;
  } else {
    p.amount = 800 + rng() % 3700;
    p.fuel = rng() % 400;
  }
  return p;
}

Json VehicleBody(int index, std::mt19937& rng) {
  // Whole-shilling deductions, changed on every re-save: each posting is
  // split with the values of its moment, and the sums must still hold.
  return {{"plateNo", kPlates[index]},
          {"ownerName", "Owner " + std::to_string(index)},
          {"ownerPhone", "0712345678"},
          {"crewName", "Crew " + std::to_string(rng() % 100)},
          {"routeName", "Town - Rongai"},
          {"dailyTargetKES", 2500 + rng() % 1500},
          {"dailySaccoFeeKES", 100 + rng() % 200},
          {"dailySavingsKES", 50 + rng() % 150},
          {"insuranceExpiry", "2099-12-31"},
          {"inspectionExpiry", "2099-12-31"}};
}

void ClientLoop(const EngineProcess& engine, Ledger& ledger, const std::atomic<bool>& stop,
                uint32_t seed, std::atomic<uint64_t>& serial) {
  std::mt19937 rng(seed);
  while (!stop) {
    const unsigned pick = rng() % 100;
    if (pick < 4) {
      const int index = static_cast<int>(rng() % kVehicles);
      HttpResult r = engine.Post("/api/vehicle", VehicleBody(index, rng).dump());
      if (r.status == 0) return;
      Json j = Json::parse(r.body, nullptr, false);
      std::lock_guard<std::mutex> lock(ledger.mutex);
      if (r.status != 200 || !j.is_object() || j.value("vehicleId", 0) != ledger.vehicle_ids[index])
        ledger.faults.push_back("vehicle re-save: " + std::to_string(r.status) + " " + r.body);
    } else if (pick < 8) {
      SendReusedCode(engine, ledger, rng);
    } else if (pick < 14) {
      if (!SendVoid(engine, ledger, rng)) return;
    } else if (!Send(engine, ledger, RandomPosting(rng, serial, seed))) {
      return;
    }
  }
}

// Every row of a query, each column as text (NULL: "<null>").
std::vector<std::vector<std::string>> Rows(sqlite3* db, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return rows;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      auto text = sqlite3_column_text(st, c);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows;
}

double Num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// Each vehicle's savings, payable and crew balances against the sums of
// its live postings and payouts, read from the file as the kill left it.
void ExpectBalancedVehicles(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> close(db, sqlite3_close);
  sqlite3_busy_timeout(db, 5000);
  auto balances = Rows(db,
                       "SELECT v.plate_no, v.owner_savings_kes, v.owner_payable_kes,"
                       " v.crew_shortfall_kes,"
                       " (SELECT COALESCE(SUM(savings_kes), 0) FROM daily_remittances r"
                       "   WHERE r.vehicle_id = v.id AND r.voided_at = ''),"
                       " (SELECT COALESCE(SUM(net_owner_kes), 0) FROM daily_remittances r"
                       "   WHERE r.vehicle_id = v.id AND r.voided_at = '')"
                       " - (SELECT COALESCE(SUM(amount_kes), 0) FROM owner_payouts p"
                       "   WHERE p.vehicle_id = v.id AND p.voided_at = ''),"
                       " (SELECT COALESCE(SUM(shortfall_kes), 0) FROM daily_remittances r"
                       "   WHERE r.vehicle_id = v.id AND r.voided_at = '')"
                       " FROM vehicles v ORDER BY v.id;");
  ASSERT_EQ(balances.size(), static_cast<size_t>(kVehicles));
  for (auto& b : balances) {
    EXPECT_NEAR(Num(b[1]), Num(b[4]), 0.01) << b[0] << " savings";
    EXPECT_NEAR(Num(b[2]), Num(b[5]), 0.01) << b[0] << " payable";
    EXPECT_NEAR(Num(b[3]), Num(b[6]), 0.01) << b[0] << " shortfall";
    EXPECT_GE(Num(b[2]), 0) << b[0] << " payable";
  }
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(CrashSafety, KilledUnderLoadKeepsEveryAcknowledgedPostingAndBalancedVehicles) {
  const int rounds = EnvInt("TAROVELO_CRASH_ROUNDS", 5);
  const uint32_t seed = static_cast<uint32_t>(
      EnvInt("TAROVELO_CRASH_SEED", static_cast<int>(std::random_device{}() & 0x7fffffff)));
  SCOPED_TRACE("TAROVELO_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);

  testsupport::TempDir dir("crash");
  testsupport::LayOutAppDir(dir.path(), /*with_ui=*/false);
  EngineProcess::Options opts;
  opts.app_dir = dir.path();
  opts.with_ui = false;
  EngineProcess engine(opts);

  Ledger ledger;
  std::atomic<uint64_t> serial{0};
  int unanswered_total = 0;

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(engine.Start()) << engine.console();

    if (round == 0) {
      for (int i = 0; i < kVehicles; ++i) {
        HttpResult r = engine.Post("/api/vehicle", VehicleBody(i, rng).dump());
        ASSERT_EQ(r.status, 200) << r.body;
        ledger.vehicle_ids.push_back(Json::parse(r.body).at("vehicleId").get<int32_t>());
      }
    }

    // Postings that died with the engine go again with the same code: the
    // answer is a new document when the first try was lost, or the
    // duplicate refusal naming the document when it was stored. Cash
    // without a code cannot be told apart from a new posting, so it is
    // not repeated.
    std::vector<Posting> retry;
    {
      std::lock_guard<std::mutex> lock(ledger.mutex);
      unanswered_total += static_cast<int>(ledger.unanswered.size());
      retry.swap(ledger.unanswered);
    }
    for (auto& p : retry) {
      if (p.code.empty()) continue;
      ASSERT_TRUE(Send(engine, ledger, p)) << "engine gone during retries";
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back(ClientLoop, std::cref(engine), std::ref(ledger), std::cref(stop),
                           static_cast<uint32_t>(rng()), std::ref(serial));
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 700));
    engine.Kill();
    stop = true;
    for (auto& t : clients) t.join();
    ExpectBalancedVehicles(dir.path() + "/data/tarovelo_fleet.sqlite3");
  }

  std::lock_guard<std::mutex> lock(ledger.mutex);
  unanswered_total += static_cast<int>(ledger.unanswered.size());
  for (auto& f : ledger.faults) ADD_FAILURE() << f;
  ASSERT_FALSE(ledger.acknowledged.empty()) << "no posting got through in " << rounds << " rounds";

  sqlite3* db = nullptr;
  const std::string path = dir.path() + "/data/tarovelo_fleet.sqlite3";
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> close(db, sqlite3_close);

  EXPECT_EQ(Rows(db, "PRAGMA integrity_check;"), (std::vector<std::vector<std::string>>{{"ok"}}));

  // Every acknowledged document, with what was sent for it.
  for (const auto& p : ledger.acknowledged) {
    const std::string sql =
        p.payout ? "SELECT vehicle_id, COALESCE(ref_code, void_ref_code), amount_kes, voided_at "
                   "FROM owner_payouts WHERE voucher_no = '" +
                       p.number + "';"
                 : "SELECT vehicle_id, COALESCE(ref_code, void_ref_code), gross_kes, voided_at "
                   "FROM daily_remittances WHERE receipt_no = '" +
                       p.number + "';";
    auto rows = Rows(db, sql);
    ASSERT_EQ(rows.size(), 1u) << p.number << " was acknowledged but is not stored";
    EXPECT_EQ(rows[0][0], std::to_string(ledger.vehicle_ids[p.vehicle])) << p.number;
    EXPECT_EQ(rows[0][1], Upper(p.code)) << p.number;
    EXPECT_DOUBLE_EQ(Num(rows[0][2]), p.amount) << p.number;
    if (ledger.voided.count(p.number)) EXPECT_NE(rows[0][3], "") << p.number << " void was lost";
  }

  // No code twice, in any table or letter case.
  auto doubles = Rows(db,
                      "SELECT UPPER(c), COUNT(*) FROM ("
                      " SELECT ref_code AS c FROM daily_remittances WHERE ref_code IS NOT NULL"
                      " UNION ALL SELECT ref_code FROM owner_payouts WHERE ref_code IS NOT NULL"
                      " UNION ALL SELECT ref_code FROM mpesa_unmatched)"
                      " GROUP BY UPPER(c) HAVING COUNT(*) > 1;");
  for (auto& row : doubles) ADD_FAILURE() << "code " << row[0] << " stored " << row[1] << " times";

  // Each split adds back up to its gross.
  for (auto& row : Rows(db,
                        "SELECT receipt_no FROM daily_remittances WHERE ABS(fuel_garage_kes + "
                        "sacco_fee_kes + savings_kes + net_owner_kes - gross_kes) > 0.01;"))
    ADD_FAILURE() << row[0] << " does not split its gross";

  ExpectBalancedVehicles(path);

  auto counts = Rows(db,
                     "SELECT (SELECT COUNT(*) FROM daily_remittances),"
                     " (SELECT COUNT(*) FROM owner_payouts);");
  std::printf(
      "[crash] %d rounds, %zu acknowledged, %d unanswered, %d over-payouts refused, %zu voided, "
      "%d voids refused, stored %s remittances and %s payouts\n",
      rounds, ledger.acknowledged.size(), unanswered_total, ledger.refused, ledger.voided.size(),
      ledger.voids_refused, counts[0][0].c_str(), counts[0][1].c_str());
}
