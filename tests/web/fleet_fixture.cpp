/*
 * Builds the shared pieces of the fleet API tests: local-date strings from the platform clock, a
 * vehicle registration that turns a failed save into a test failure, an engine started over a
 * database seeded beforehand, and direct route calls. SeededEngine lets `seed` write through its
 * own TFleetDB, which is closed at the end of its block before the engine starts.
 * DirectRoutes::Call turns a Request into a THttpRequest, splitting the query into Params, and
 * hands every call the same database and throttle.
 */
#include "tests/web/fleet_fixture.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/clock.h"

namespace fleettest {

std::string Today() { return platform::LocalDate(); }

std::string Yesterday() {
  return platform::FormatLocal(platform::Now() - std::chrono::hours(24), "%Y-%m-%d");
}

int32_t AddVehicle(TFleetDB& db, const std::string& plate, const std::string& insurance,
                   const std::string& inspection) {
  int32_t id = 0;
  std::string error;
  EXPECT_TRUE(db.SaveVehicle(plate, "", "Town - Rongai", "Owner " + plate, "0712345678",
                             "Crew " + plate, "B1", 3000, 200, 100, insurance, inspection, id,
                             error))
      << error;
  return id;
}

SeededEngine::SeededEngine(const std::function<void(TFleetDB&)>& seed) : dir_("fleetapi") {
  testsupport::LayOutAppDir(dir_.path());
  ::mkdir((dir_.path() + "/data").c_str(), 0700);
  {
    TFleetDB db(dir_.path() + "/data/" + TFleetDB::kDatabaseFileName);
    seed(db);
  }
  EngineProcess::Options opts;
  opts.app_dir = dir_.path();
  engine_ = std::make_unique<EngineProcess>(opts);
  started_ = engine_->Start();
  EXPECT_TRUE(started_) << engine_->console();
}

DirectRoutes::DirectRoutes() : dir_("fleetroutes"), base_(dir_.path() + "/") {
  ::mkdir((base_ + "data").c_str(), 0700);
  db_ = std::make_unique<TFleetDB>(base_ + "data/" + TFleetDB::kDatabaseFileName);
}

THttpReply DirectRoutes::Call(void (*route)(TFleetCall&), const Request& request) {
  THttpRequest req;
  req.Method = request.method;
  req.Query = request.query;
  req.Body = request.body;
  req.RemoteAddr = request.remote_addr;
  // Splits on '&' and then on the first '=': "a=1&b=x" gives a→1 and b→x, a pair without '='
  // becomes a key with an empty value, and nothing is percent-decoded. An empty query adds no
  // Params.
  for (size_t start = 0; start < request.query.size();) {
    size_t end = request.query.find('&', start);
    if (end == std::string::npos) end = request.query.size();
    const std::string pair = request.query.substr(start, end - start);
    const size_t eq = pair.find('=');
    req.Params.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    start = end + 1;
  }
  THttpReply reply;
  TFleetCall call{*db_, base_, req, reply};
  call.Grant = request.grant;
  // The throttle lives on the object, so wrong codes counted in one Call still count in the next.
  call.PickupThrottle = &throttle;
  route(call);
  return reply;
}

Json DirectRoutes::CallJson(void (*route)(TFleetCall&), const Request& request,
                            int expected_status) {
  THttpReply reply = Call(route, request);
  EXPECT_EQ(reply.Status, expected_status) << reply.Body;
  Json j = Json::parse(reply.Body, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << reply.Body;
  return j;
}

TAccessGrant SignedInGrant() {
  TAccessGrant grant;
  grant.GateOn = true;
  grant.SignedIn = true;
  grant.UserId = "usr-test";
  grant.UserName = "Test Clerk";
  return grant;
}

}  // namespace fleettest
