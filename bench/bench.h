// A small benchmark harness: each case measures a figure and the baseline
// it is judged against in the same run, and the harness prints one table.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Row {
  std::string figure;    // what was measured, with its unit
  double value = 0;      // the engine's figure
  double baseline = 0;   // the comparison figure of this run (0 = none)
  std::string target;    // human text of the target, e.g. ">= 0.90x"
  bool holds = false;    // whether the target is met
  std::string note;      // optional remark
};

// Registers a case; `fn` appends its rows. Cases run in registration order
// within a file, files in link order.
struct Case {
  Case(const char* name, std::function<void(std::vector<Row>&)> fn);
};

// Median of `runs` calls of `fn`, each returning a measurement.
double Median(int runs, const std::function<double()>& fn);

// Seconds elapsed while running `fn` once.
double Seconds(const std::function<void()>& fn);

// A fresh empty directory under the system temp folder, removed at exit.
std::string TempDir(const std::string& tag);

}  // namespace bench

#define BENCH_CONCAT2(a, b) a##b
#define BENCH_CONCAT(a, b) BENCH_CONCAT2(a, b)
#define BENCH_CASE(name)                                                          \
  static void BENCH_CONCAT(bench_fn_, __LINE__)(std::vector<bench::Row>&);        \
  static bench::Case BENCH_CONCAT(bench_case_, __LINE__)(name, BENCH_CONCAT(bench_fn_, __LINE__)); \
  static void BENCH_CONCAT(bench_fn_, __LINE__)(std::vector<bench::Row> & rows)
