// A manager on a temporary application folder whose "own engine" on
// loopback is a fake (so every replayed action is recorded as it arrived)
// and whose vendor service is a second fake.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "suite/core/json.h"
#include "suite/core/uvelkan.h"
#include "tests/fakes/fake_service.h"

// Sets (or, with nullptr, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline constexpr char kPushPath[] = "/api/suite/tarovelo-fleet/cloud-sync/push";
inline constexpr char kManifestPath[] = "/api/suite/tarovelo-fleet/update-manifest";
inline constexpr char kEngineState[] = R"({"kpis":{"remittanceCount":3},"vehicles":[]})";

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarovelo-sync-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    app_ = root_ + "/app/";
    envs_.push_back(std::make_unique<ScopedEnv>("VELKAN_API_BASE", vendor_.BaseUrl().c_str()));
    envs_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root_ + "/config").c_str()));
    engine_.Route("GET", "/api/state", {.body = kEngineState});
    manager_ = std::make_unique<TVelkanManager>("tarovelo-fleet", "Tarovelo Fleet", root_ + "/app",
                                                static_cast<uint16_t>(engine_.Port()));
  }
  void TearDown() override {
    manager_.reset();
    envs_.clear();
    std::filesystem::remove_all(root_);
  }

  TVelkanManager& M() { return *manager_; }

  TJson Integrations() {
    std::ifstream in(app_ + "data/velkan_integrations.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return TJson::parse(s.str(), nullptr, false);
  }
  std::string IntegrationsText() {
    std::ifstream in(app_ + "data/velkan_integrations.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void SetIntegrations(const TJson& members) {
    TJson doc = TVelkanManager::DefaultIntegrations();
    for (auto it = members.begin(); it != members.end(); ++it) doc[it.key()] = it.value();
    M().SaveIntegrations(doc);
  }

  // Requests the vendor fake received on `path`.
  std::vector<fakes::TFakeRequest> VendorRequests(const std::string& path) const {
    std::vector<fakes::TFakeRequest> found;
    for (auto& r : vendor_.Requests())
      if (r.path == path) found.push_back(r);
    return found;
  }

  // No session bus: notifications of failed runs stay in the log.
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  ScopedEnv no_runtime_{"XDG_RUNTIME_DIR", "/nonexistent-runtime"};
  fakes::FakeService engine_;  // stands in for this engine on loopback
  fakes::FakeService vendor_;
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
  std::string root_;
  std::string app_;
  std::unique_ptr<TVelkanManager> manager_;
};
