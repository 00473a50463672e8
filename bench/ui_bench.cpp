// The browser interface on a large fleet: the dashboard in headless Chromium,
// from navigation until it shows its tiles and latest remittances, beside the
// dashboard document alone over HTTP in the same run; the size of the
// interface's own files; and the bytes of the dashboard's first load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench.h"
#include "bench/fleet.h"
#include "bench/load.h"
#include "platform/process.h"

namespace {

double MedianOf(std::vector<double> v) {
  if (v.empty()) throw std::runtime_error("no measurements");
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

BENCH_CASE("ui: dashboard in Chromium, 2,000 vehicles, 200,000 remittances") {
  const int kRuns = 7;
  const std::string app = bench::fleet::NewAppDir("ui-load", true);
  bench::fleet::SeedLargeFleet(app);

  testsupport::EngineProcess engine(bench::fleet::EngineIn(app));
  if (!engine.Start()) throw std::runtime_error("engine did not start: " + engine.console());
  const std::string url = "http://127.0.0.1:" + std::to_string(engine.port()) + "/";

  std::vector<double> state;
  const std::string req = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i <= kRuns; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (load::Exchange(engine.port(), req).find(" 200 ") == std::string::npos)
      throw std::runtime_error("the dashboard document failed");
    if (i > 0)
      state.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }

  platform::ProcessResult browser = platform::RunProcess(
      "node", {std::string(TAROVELO_SOURCE_DIR) + "/bench/ui_load.mjs", url, std::to_string(kRuns)},
      180000);
  engine.Stop();
  const size_t json_at = browser.Output.rfind("{\"runs\"");
  if (browser.ExitCode != 0 || json_at == std::string::npos)
    throw std::runtime_error("browser run failed: " + browser.Output.substr(0, 400));
  std::vector<double> shown = nlohmann::json::parse(browser.Output.substr(json_at))["runs"];

  const double shownMs = MedianOf(shown), stateMs = MedianOf(state);
  rows.push_back({"dashboard shown in Chromium after navigation, ms", shownMs, stateMs, "< 1000 ms",
                  shownMs < 1000, "baseline: GET /api/state alone; median of 7"});

  size_t uiBytes = 0;
  // screens/ included: the screens are most of the interface's code. The .ico
  // is the desktop window's icon, which no page asks for (the engine answers
  // /favicon.ico with the PNG).
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(TAROVELO_APP_DIR) + "/ui"))
    if (entry.is_regular_file() && entry.path().filename() != "fontawesome.ttf" &&
        entry.path().extension() != ".ico")
      uiBytes += entry.file_size();
  rows.push_back({"interface files without the font, KB", uiBytes / 1024.0, 0, "< 300 KB",
                  uiBytes < 300 * 1024, ""});
}

// Everything a browser with an empty cache takes for the dashboard, fonts included,
// on a fresh office (so the engine's data is small and the figure is the interface).
// Baseline: every interface file and the whole icon face as they lie on disk, which
// is what the page took when it loaded every screen at start.
BENCH_CASE("ui: first load of the dashboard in Chromium, bytes") {
  const std::string app = bench::fleet::NewAppDir("ui-weight", true);
  testsupport::EngineProcess engine(bench::fleet::EngineIn(app));
  if (!engine.Start()) throw std::runtime_error("engine did not start: " + engine.console());
  const std::string url = "http://127.0.0.1:" + std::to_string(engine.port()) + "/";
  platform::ProcessResult browser = platform::RunProcess(
      "node", {std::string(TAROVELO_SOURCE_DIR) + "/bench/ui_first_load.mjs", url}, 120000);
  engine.Stop();
  const size_t json_at = browser.Output.rfind("{\"bytes\"");
  if (browser.ExitCode != 0 || json_at == std::string::npos)
    throw std::runtime_error("browser run failed: " + browser.Output.substr(0, 400));
  const nlohmann::json load = nlohmann::json::parse(browser.Output.substr(json_at));
  const double bytes = load["bytes"].get<double>();
  double engineData = 0;
  for (const auto& r : load["responses"])
    if (r["path"].get<std::string>().rfind("/api/", 0) == 0) engineData += r["bytes"].get<double>();

  namespace fs = std::filesystem;
  double everything = 0;
  const fs::path ui = fs::path(TAROVELO_APP_DIR) / "ui";
  for (const auto& entry : fs::recursive_directory_iterator(ui))
    if (entry.is_regular_file() && entry.path().filename() != "fontawesome.ttf") everything += entry.file_size();
  everything += fs::file_size(fs::path(TAROVELO_SOURCE_DIR) /
                              "node_modules/@fortawesome/fontawesome-free/webfonts/fa-solid-900.ttf");

  char note[160];
  std::snprintf(note, sizeof note, "%zu responses, %.1f KB engine data; baseline: all of ui/ + whole icon face",
                load["responses"].size(), engineData / 1024.0);
  rows.push_back({"dashboard first load, all responses and fonts, KB", bytes / 1024.0, everything / 1024.0,
                  "< 150 KB", bytes < 150 * 1024, note});
}
