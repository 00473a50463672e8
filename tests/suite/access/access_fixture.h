// A manager on a fresh temporary application folder, for the staff access
// operations that need no HTTP.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "suite/core/json.h"
#include "suite/core/uvelkan.h"
#include "tests/support/suite_fixture.h"

class AccessTest : public testsupport::SuiteManagerTest {
 protected:
  AccessTest() : SuiteManagerTest("access") {}
  // The data folder sits right under root_ here, not under app_.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SuiteManagerTest::SetUp());
    manager_ = std::make_unique<TVelkanManager>("tarovelo-fleet", "Tarovelo", root_, 19015);
  }

  std::string RbacPath() const { return root_ + "/data/velkan_rbac.json"; }

  struct Answer {
    int status = 0;
    TJson json;
  };
  // A suite route through the dispatcher, as the HTTP layer calls it.
  Answer Call(const std::string& method, const std::string& path, const TJson& body) {
    Reply r = Routed(method, path, body.dump());
    return {r.status, r.json()};
  }
};
