// A manager on a temporary application folder for the device tests, with
// helpers to call it the way the engine routes requests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "suite/core/json.h"
#include "suite/core/uvelkan.h"
#include "tests/support/suite_fixture.h"

namespace devtest {

class ManagerTest : public testsupport::SuiteManagerTest {
 protected:
  ManagerTest() : SuiteManagerTest("devices") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SuiteManagerTest::SetUp());
    MakeManager();
  }

  Reply Call(const std::string& method, const std::string& path, const TJson& body = nullptr) {
    return Routed(method, path, body.is_null() ? "" : body.dump());
  }

  // What the info document reports as the last scan.
  TJson CachedScan() { return TJson::parse(M().BuildSuiteInfo())["hardware"]; }
};

}  // namespace devtest
