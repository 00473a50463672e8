// Shared pieces of the fleet API tests: JSON answers, dates around today,
// and an engine whose database was filled through the ledger before start.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ledger/udb.h"
#include "suite/access/throttle.h"
#include "suite/core/request.h"
#include "tests/support/engine_harness.h"
#include "web/routes.h"

namespace fleettest {

using Json = nlohmann::ordered_json;
using testsupport::EngineProcess;
using testsupport::HttpResult;

inline Json JsonOf(const HttpResult& r) {
  Json j = Json::parse(r.body, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.status << " " << r.body;
  return j;
}

inline std::vector<std::string> KeysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

inline std::string ErrorEnvelope(const std::string& message) {
  return Json{{"ok", false}, {"error", message}}.dump();
}

std::string Today();
std::string Yesterday();

// Registers a vehicle with both expiries (KES 3,000 target, 200 levy,
// 100 savings); returns its id.
int32_t AddVehicle(TFleetDB& db, const std::string& plate,
                   const std::string& insurance = "2099-12-31",
                   const std::string& inspection = "2099-12-31");

// A running engine in a temp application folder whose database `seed`
// filled first. Starting fails the calling test.
class SeededEngine {
 public:
  explicit SeededEngine(const std::function<void(TFleetDB&)>& seed);
  EngineProcess& operator*() { return *engine_; }
  EngineProcess* operator->() { return engine_.get(); }
  bool started() const { return started_; }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<EngineProcess> engine_;
  bool started_ = false;
};

// Fleet routes called directly, without the service, on a database in a
// temporary folder: for what depends on the caller's rights (a hand-made
// grant; none means everything granted, as in the service with staff
// access off) and on the pickup-code throttle, which `Call` passes in.
class DirectRoutes {
 public:
  DirectRoutes();
  TFleetDB& db() { return *db_; }
  const std::string& base_dir() const { return base_; }

  struct Request {
    std::string method = "GET";
    std::string query;  // "a=1&b=x": not decoded
    std::string body;
    const TAccessGrant* grant = nullptr;
    std::string remote_addr = "127.0.0.1";
  };
  THttpReply Call(void (*route)(TFleetCall&), const Request& request);
  Json CallJson(void (*route)(TFleetCall&), const Request& request, int expected_status = 200);

  TSignInThrottle throttle;

 private:
  testsupport::TempDir dir_;
  std::string base_;
  std::unique_ptr<TFleetDB> db_;
};

// The rights of a signed-in account with staff access on; every right
// granted unless changed.
TAccessGrant SignedInGrant();

}  // namespace fleettest
