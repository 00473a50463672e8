/*
 * Runs the benchmark cases that BENCH_CASE registers during static initialisation, in registration
 * order, optionally only those whose name contains the first argument. Every case appends rows to
 * one shared list; a case that throws adds a failed row instead and makes the exit status 1. The
 * table is printed at the end, then the temporary directories are removed unless
 * TAROVELO_BENCH_KEEP is set and non-empty.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>

#include "bench/bench.h"

namespace bench {
namespace {

struct Registered {
  const char* name;
  std::function<void(std::vector<Row>&)> fn;
};

// Constructed on first use, so Case objects built by other files' static initialisers find it
// ready.
std::vector<Registered>& Cases() {
  static std::vector<Registered> cases;
  return cases;
}

std::vector<std::string>& TempDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

}  // namespace

Case::Case(const char* name, std::function<void(std::vector<Row>&)> fn) {
  Cases().push_back({name, std::move(fn)});
}

// Takes the upper middle after sorting: 5 runs give index 2, and 4 runs index 2 as well.
double Median(int runs, const std::function<double()>& fn) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) v.push_back(fn());
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Seconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string TempDir(const std::string& tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("tarovelo-bench-" + tag + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated buffer.
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  TempDirs().push_back(buf.data());
  return buf.data();
}

}  // namespace bench

int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;  // substring filter on case names
  // Cases that start the engine lay out its application folder from this build.
  setenv("TAROVELO_APP_DIR", TAROVELO_APP_DIR, 0);
  std::vector<bench::Row> all;
  int failures = 0;
  for (auto& c : bench::Cases()) {
    // A filter such as "api:" selects every api case.
    if (only && !std::strstr(c.name, only)) continue;
    std::fprintf(stderr, "running %s ...\n", c.name);
    try {
      c.fn(all);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "  %s failed: %s\n", c.name, e.what());
      all.push_back({std::string(c.name) + " (failed: " + e.what() + ")", 0, 0, "", false, ""});
      ++failures;
    }
  }
  std::printf("\n%-58s %14s %14s %8s %-12s %s\n", "figure", "value", "baseline", "ratio", "target",
              "holds");
  for (auto& r : all) {
    // A baseline of 0 prints a ratio of 0.
    double ratio = r.baseline != 0 ? r.value / r.baseline : 0;
    std::printf("%-58s %14.3f %14.3f %8.3f %-12s %s%s%s\n", r.figure.c_str(), r.value, r.baseline,
                ratio, r.target.c_str(), r.holds ? "yes" : "NO", r.note.empty() ? "" : "  ",
                r.note.c_str());
  }
  // A profiler resolves symbols after the run; it needs the engine copies kept.
  const char* keep = std::getenv("TAROVELO_BENCH_KEEP");
  for (auto& d : bench::TempDirs()) {
    if (keep && *keep) {
      std::printf("kept %s\n", d.c_str());
      continue;
    }
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing.
    std::filesystem::remove_all(d, ec);
  }
  return failures ? 1 : 0;
}
