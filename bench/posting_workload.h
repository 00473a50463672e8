// The remittance posting workload shared by the bench and by the loop that
// is built against an older ledger: the same vehicles, the same payments in
// the same order, so two builds of the store can be compared figure for
// figure. Uses only TFleetDB members every version of the store has.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ledger/udb.h"

namespace posting {

constexpr int kVehicles = 200;
constexpr int kPostings = 50000;

inline std::string PlateOf(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "KD%c%03dM", 'A' + i / 1000, i % 1000);
  return buf;
}

// A store with `kVehicles` road-legal vehicles; returns their ids.
inline std::vector<int32_t> Register(TFleetDB& db) {
  std::vector<int32_t> ids;
  for (int i = 0; i < kVehicles; ++i) {
    int32_t id = 0;
    std::string error;
    if (!db.SaveVehicle(PlateOf(i), "", "Route", "Owner", "0700000001", "Crew", "", 3500, 200, 100,
                        "2099-12-31", "2099-12-31", id, error)) {
      throw std::runtime_error(error);
    }
    ids.push_back(id);
  }
  return ids;
}

// Mixed payments: every third one cash, the rest carry a unique code.
inline bool IsCash(int i) { return i % 3 == 0; }

inline std::string CodeOf(int i, char prefix) {
  return std::string(1, prefix) + std::to_string(100000 + i);
}

// Payment i's working day: every vehicle pays each day in three
// instalments, as crews paying by M-Pesa do, from 2025-01-01 on.
inline std::string WorkDayOf(int i) {
  using namespace std::chrono;
  const year_month_day d{sys_days{2025y / January / 1} + days{i / (kVehicles * 3)}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

// Posts the whole workload through RecordRemittance; postings per second.
inline double PostAll(TFleetDB& db, const std::vector<int32_t>& ids) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPostings; ++i) {
    const bool cash = IsCash(i);
    TRemittanceRecord rec;
    std::string error;
    if (!db.RecordRemittance(ids[i % kVehicles], WorkDayOf(i), 1,
                             cash ? "Stage Cash" : "M-Pesa Paybill", cash ? "" : CodeOf(i, 'P'),
                             3000 + i % 700, 0, "", rec, error)) {
      throw std::runtime_error("posting failed: " + error);
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return kPostings / took.count();
}

}  // namespace posting
