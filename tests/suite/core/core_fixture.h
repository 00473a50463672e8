// A manager on a fresh temporary application folder, with the desktop
// notification service out of reach so no test shows anything.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "suite/core/json.h"
#include "suite/core/uvelkan.h"
#include "tests/support/suite_fixture.h"

// Reaches the manager's guarded state the way its own operations would.
struct TVelkanManagerProbe {
  static void SetUpdate(TVelkanManager& m, const std::string& status, const std::string& script) {
    std::lock_guard<std::recursive_mutex> guard(m.Lock);
    m.UpdateStatus = status;
    m.PendingUpdateScript = script;
  }
  static void SetHardwareScanCache(TVelkanManager& m, const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(m.Lock);
    m.HardwareScanCache = text;
  }
  static std::string MachineId(const TVelkanManager& m) { return m.MachineId; }
  static std::string LanIp(const TVelkanManager& m) { return m.LanIp; }
};

using testsupport::ScopedEnv;

class CoreTest : public testsupport::SuiteManagerTest {
 protected:
  CoreTest() : SuiteManagerTest("core") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SuiteManagerTest::SetUp());
    std::filesystem::create_directories(app_);
    // Padded and mixed-case names: the manager trims and lower-cases them.
    MakeManager("  Tarovelo-Fleet ", " Tarovelo Fleet ");
  }

  using Answer = Reply;
  Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& query = "") {
    return Dispatch(method, path, body, query);
  }

  testsupport::NoSessionBus no_bus_;
};
