// A manager on a temporary application folder for the device tests, with
// helpers to call it the way the engine routes requests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "suite/core/json.h"
#include "suite/core/uvelkan.h"

namespace devtest {

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarovelo-devices-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    app_ = root_ + "/app/";
    manager_ = std::make_unique<TVelkanManager>("tarovelo-fleet", "Tarovelo Fleet", app_, 19015);
  }
  void TearDown() override {
    manager_.reset();
    std::filesystem::remove_all(root_);
  }

  TVelkanManager& M() { return *manager_; }

  void Store(const TJson& changes) {
    TJson doc = TVelkanManager::DefaultIntegrations();
    for (auto& [key, value] : changes.items()) doc[key] = value;
    M().SaveIntegrations(doc);
  }

  struct Reply {
    int status = 0;
    std::string body;
    TJson json() const { return TJson::parse(body, nullptr, false); }
  };
  Reply Call(const std::string& method, const std::string& path, const TJson& body = nullptr) {
    Reply r;
    std::string type;
    EXPECT_TRUE(M().DispatchRequest(method, path, "", body.is_null() ? "" : body.dump(), type,
                                    r.body, r.status));
    return r;
  }

  // What the info document reports as the last scan.
  TJson CachedScan() { return TJson::parse(M().BuildSuiteInfo())["hardware"]; }

  std::string root_;
  std::string app_;
  std::unique_ptr<TVelkanManager> manager_;
};

}  // namespace devtest
