#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "suite/core/helpers.h"
#include "tests/fakes/fake_service.h"
#include "tests/support/engine_harness.h"

namespace {

namespace fs = std::filesystem;

bool ExitedCleanly(int status) {
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WaitFor(const std::function<bool()>& done, int limit_ms) {
  for (int waited = 0; waited < limit_ms; waited += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The restart route ends the engine even with nothing staged, and through
// the orderly shutdown: exit code 0, not a signal.
TEST(RestartUpdate, EndsTheEngineCleanly) {
  testsupport::EngineProcess engine;
  ASSERT_TRUE(engine.Start());
  // The answer may or may not arrive before the process is gone.
  engine.Post("/api/velkan/restart-update", "{}");
  int status = engine.WaitExit(15000);
  ASSERT_GE(status, 0) << "the engine kept running";
  EXPECT_TRUE(ExitedCleanly(status)) << status;
}

// The real engine checks the (fake) vendor, stages a verified download and,
// when it is stopped, its script swaps the executable and starts the new one
// with the engine's own arguments (still windowless) and on its console.
TEST(RestartUpdate, StagedUpdateReplacesTheEngineAtShutdown) {
  const std::string stand_in =
      "#!/bin/sh\necho \"new engine started with: $*\"\n"
      "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started\"\n";
  fakes::FakeService vendor;
  vendor.Route("GET", "/api/suite/tarovelo-fleet/update-manifest",
               {.body = nlohmann::json{{"latest_version", "1.3.0"},
                                       {"binary_update_url", vendor.BaseUrl() + "/dl/new"},
                                       {"binary_sha256", Sha256Hex(stand_in)}}
                            .dump()});
  vendor.Route("GET", "/dl/new", {.body = stand_in, .content_type = "application/octet-stream"});

  testsupport::EngineProcess engine(
      {.env = {{"VELKAN_API_BASE", vendor.BaseUrl()}}, .with_ui = false});
  ASSERT_TRUE(engine.Start());
  const std::string app = engine.app_dir();
  const std::string old_engine = ReadText(app + "/tarovelo");

  auto asked = engine.Post("/api/velkan/check-update", "{}");
  EXPECT_EQ(asked.status, 200);
  EXPECT_EQ(asked.body,
            R"({"ok":true,"message":"Checking 127.0.0.1 for latest updates in background..."})");
  ASSERT_TRUE(WaitFor(
      [&] {
        auto info = nlohmann::json::parse(engine.Get("/api/velkan/info").body, nullptr, false);
        return info.is_object() && info["update"]["status"] == "ready_to_restart";
      },
      15000))
      << "never staged";

  EXPECT_TRUE(ExitedCleanly(engine.Stop(SIGTERM)));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(app + "/started"); }, 15000))
      << "the new executable was not started";
  EXPECT_EQ(ReadText(app + "/started"), "--headless\n");
  // The console is the harness's pipe, read until every writer is gone:
  // the new engine's line is on it.
  EXPECT_NE(engine.console().find("new engine started with: --headless\n"), std::string::npos)
      << engine.console();
  EXPECT_EQ(ReadText(app + "/tarovelo"), stand_in);
  EXPECT_EQ(ReadText(app + "/tarovelo.bak"), old_engine);
  EXPECT_TRUE(WaitFor([&] { return fs::is_empty(app + "/updates"); }, 3000));
}

}  // namespace
