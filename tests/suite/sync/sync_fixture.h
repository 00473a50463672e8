// A manager on a temporary application folder whose "own engine" on
// loopback is a fake (so every replayed action is recorded as it arrived)
// and whose vendor service is a second fake.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "suite/core/json.h"
#include "suite/core/uvelkan.h"
#include "tests/fakes/fake_service.h"
#include "tests/support/suite_fixture.h"

using testsupport::ScopedEnv;

inline constexpr char kPushPath[] = "/api/suite/tarovelo-fleet/cloud-sync/push";
inline constexpr char kManifestPath[] = "/api/suite/tarovelo-fleet/update-manifest";
inline constexpr char kEngineState[] = R"({"kpis":{"remittanceCount":3},"vehicles":[]})";

class SyncTest : public testsupport::SuiteManagerTest {
 protected:
  SyncTest() : SuiteManagerTest("sync") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SuiteManagerTest::SetUp());
    envs_.push_back(std::make_unique<ScopedEnv>("VELKAN_API_BASE", vendor_.BaseUrl().c_str()));
    envs_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root_ + "/config").c_str()));
    engine_.Route("GET", "/api/state", {.body = kEngineState});
    MakeManager("tarovelo-fleet", "Tarovelo Fleet", static_cast<uint16_t>(engine_.Port()));
  }
  void TearDown() override {
    SuiteManagerTest::TearDown();
    envs_.clear();
  }

  TJson Integrations() { return TJson::parse(IntegrationsText(), nullptr, false); }
  std::string IntegrationsText() { return ReadData("velkan_integrations.json"); }

  // Requests the vendor fake received on `path`.
  std::vector<fakes::TFakeRequest> VendorRequests(const std::string& path) const {
    std::vector<fakes::TFakeRequest> found;
    for (auto& r : vendor_.Requests())
      if (r.path == path) found.push_back(r);
    return found;
  }

  // No session bus: notifications of failed runs stay in the log.
  testsupport::NoSessionBus no_bus_;
  fakes::FakeService engine_;  // stands in for this engine on loopback
  fakes::FakeService vendor_;
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};
