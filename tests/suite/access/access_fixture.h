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

  // A whole request as the service hands it over: the session header, the
  // peer's address. `handled` false means the suite left it to the fleet
  // routes, with `grant` as the caller's rights.
  struct Exchange {
    bool handled = false;
    int status = 0;
    std::string body;
    TAccessGrant grant;
    TJson json() const { return TJson::parse(body, nullptr, false); }
  };
  Exchange Send(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "", const std::string& address = "",
                const std::string& query = "") {
    TSuiteRequest request{method, path, query, body, token, address};
    Exchange e;
    std::string type;
    e.handled = M().DispatchRequest(request, e.grant, type, e.body, e.status);
    return e;
  }
};
