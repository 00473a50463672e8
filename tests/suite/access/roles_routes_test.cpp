// Every preset role, and a caller without a session, against every write
// route of the engine over HTTP: the gate and the routes must together do
// what the roles table says, no more and no less.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "suite/core/json.h"
#include "suite/core/routes.h"
#include "tests/suite/access/gate_texts.h"
#include "tests/support/engine_harness.h"
#include "web/routes.h"

using testsupport::EngineProcess;
using testsupport::HttpResult;

namespace {

using namespace gatetexts;
constexpr char kSaveDenied[] =
    R"({"ok":false,"rbacDenied":true,"error":"Administrator permission or Admin PIN is required to update users and roles."})";

// The action flags of the preset roles, as the roles table shows them.
struct TRights {
  bool create, edit, remove, exportData, settings, users;
};
struct TCaller {
  const char* user;  // nullptr: no session
  const char* pin;
  TRights rights;
};
const TCaller kCallers[] = {
    {"admin", "2468", {true, true, true, true, true, true}},
    {"boss", "4444", {true, true, false, true, false, false}},
    {"cash", "1111", {true, false, false, false, false, false}},
    {"acct", "3333", {false, false, false, true, false, false}},
    {"view", "5555", {false, false, false, false, false, false}},
    {nullptr, "", {false, false, false, false, false, false}},
};

// What a route needs.
enum class Needs {
  Nothing,   // open to every caller, also without a session
  Session,   // any signed-in account
  Read,      // any signed-in account (the route only reads or asks outside)
  Write,     // canCreate or canEdit
  Create,    // canCreate (a vehicle with a new plate)
  Edit,      // canEdit (a vehicle already registered)
  Delete,    // canDelete
  Settings,  // canManageSettings
  Export,    // canExport or canManageSettings
  Users,     // canManageUsers (checked by the save itself)
};

struct TRouteCase {
  const char* method;
  const char* path;
  Needs needs;
  std::string body = "{}";
};

// A vehicle body the ledger accepts.
std::string VehicleBody(const std::string& plate) {
  return TJson{{"plateNo", plate},
               {"ownerName", "Owner"},
               {"crewName", "Crew"},
               {"dailyTargetKES", 3000},
               {"insuranceExpiry", "2030-01-01"},
               {"inspectionExpiry", "2030-01-01"}}
      .dump();
}
constexpr char kRegistered[] = "KDA 100A";

std::vector<TRouteCase> WriteRoutes() {
  // Bodies that would reach a printer, a folder dialog or another session
  // name none that exists.
  const std::string no_printer = R"({"printerName":"tarovelo-no-such-queue"})";
  return {
      {"POST", "/api/preset", Needs::Settings},
      {"POST", "/api/settings", Needs::Settings},
      {"POST", "/api/vehicle", Needs::Edit, VehicleBody(kRegistered)},
      {"POST", "/api/vehicle", Needs::Create, ""},  // body per caller: a new plate
      {"POST", "/api/remittance", Needs::Write},
      {"POST", "/api/payout", Needs::Write},
      {"POST", "/api/parcel", Needs::Write},
      {"POST", "/api/parcel-collect", Needs::Write},
      {"POST", "/api/parcel-view", Needs::Read},
      {"POST", "/api/service-log", Needs::Write},
      {"POST", "/api/import-mpesa", Needs::Write},
      {"POST", "/api/assign-unmatched", Needs::Write},
      {"POST", "/api/template", Needs::Write},
      {"POST", "/api/export-reports", Needs::Export},
      {"POST", "/api/remittance/void", Needs::Delete},
      {"POST", "/api/payout/void", Needs::Delete},
      {"POST", "/api/vehicle/retire", Needs::Delete},
      {"POST", "/api/vehicle/reactivate", Needs::Write},
      {"POST", "/api/mpesa-unmatched/dismiss", Needs::Delete},
      {"POST", "/api/mpesa-unmatched/restore", Needs::Write},
      {"POST", "/api/velkan/hardware/scan", Needs::Read},
      {"DELETE", "/api/velkan/customers", Needs::Delete},
      {"POST", "/api/velkan/check-update", Needs::Read},
      {"POST", "/api/velkan/restart-update", Needs::Settings},
      {"POST", "/api/velkan/open-url", Needs::Read},
      {"POST", "/api/velkan/support-ticket", Needs::Write},
      {"POST", "/api/velkan/integrations", Needs::Settings},
      {"POST", "/api/velkan/hardware/print", Needs::Write, no_printer},
      {"POST", "/api/velkan/sms/send", Needs::Write},
      {"POST", "/api/velkan/customer-paystack/charge", Needs::Write},
      {"POST", "/api/velkan/customer-paypal/create", Needs::Write},
      {"POST", "/api/velkan/sync/import", Needs::Write},
      {"POST", "/api/velkan/sync/cloud-now", Needs::Write},
      {"POST", "/api/velkan/sync/rejects/retry", Needs::Write, R"({"id":"SR-none"})"},
      // Throws a phone's refused work away for good.
      {"POST", "/api/velkan/sync/rejects/discard", Needs::Delete, R"({"id":"SR-none"})"},
      {"POST", "/api/velkan/notify", Needs::Read},
      {"POST", "/api/velkan/backup/config", Needs::Settings},
      {"POST", "/api/velkan/backup/pick-folder", Needs::Write},
      {"POST", "/api/velkan/backup/run-now", Needs::Settings},
      {"POST", "/api/velkan/backup/restore", Needs::Settings},
      {"POST", "/api/velkan/backup/preview", Needs::Settings},
      {"POST", "/api/velkan/backup/cloud/status", Needs::Read},
      {"POST", "/api/velkan/backup/cloud/restore", Needs::Settings},
      {"POST", "/api/velkan/backup/cloud/delete", Needs::Settings},
      {"POST", "/api/velkan/business-profile", Needs::Settings},
      {"POST", "/api/velkan/customers", Needs::Write},
      {"POST", "/api/velkan/messaging/send", Needs::Write},
      {"POST", "/api/velkan/provider-request", Needs::Write},
      {"POST", "/api/velkan/hardware/cash-drawer", Needs::Write, no_printer},
      {"POST", "/api/velkan/error-report", Needs::Nothing},
      {"POST", "/api/velkan/rbac/login", Needs::Nothing},
      {"POST", "/api/velkan/rbac/logout", Needs::Nothing,
       R"({"token":"VLKSESS-000000000000000000000000"})"},
      {"POST", "/api/velkan/rbac/save", Needs::Users},
      {"POST", "/api/velkan/rbac/audit", Needs::Session, R"({"event":"role check"})"},
      // The registered vehicle's owner has no phone and the test number
      // cannot be read: nothing leaves the engine.
      {"POST", "/api/alerts/settings", Needs::Settings},
      {"POST", "/api/alerts/digest-now", Needs::Settings},
      {"POST", "/api/alerts/test", Needs::Settings, R"({"phone":"12345"})"},
      {"POST", "/api/alerts/preview", Needs::Settings, R"({"ownerPhone":"0700000000"})"},
  };
}

// The refusal the roles table calls for, or nullptr when the request is to
// be carried out.
const char* ExpectedRefusal(const TCaller& c, Needs needs) {
  const TRights& r = c.rights;
  if (needs == Needs::Nothing) return nullptr;
  if (needs == Needs::Users) return r.users ? nullptr : kSaveDenied;
  if (!c.user) return kSignIn;
  switch (needs) {
    case Needs::Session:
    case Needs::Read:
      return nullptr;
    case Needs::Write:
      return r.create || r.edit ? nullptr : kReadOnly;
    case Needs::Create:
      return r.create ? nullptr : r.edit ? kRestricted : kReadOnly;
    case Needs::Edit:
      return r.edit ? nullptr : r.create ? kRestricted : kReadOnly;
    case Needs::Delete:
      return r.remove ? nullptr : kRestricted;
    case Needs::Settings:
      return r.settings ? nullptr : kRestricted;
    case Needs::Export:
      return r.exportData || r.settings ? nullptr : kNoExport;
    default:
      return nullptr;
  }
}

TJson Json(const HttpResult& r) { return TJson::parse(r.body, nullptr, false); }

bool IsAccessRefusal(const HttpResult& r) {
  TJson j = Json(r);
  return j.is_object() && (j.contains("rbacRequired") || j.contains("rbacDenied"));
}

TEST(RolesAgainstWriteRoutes, TheTableCoversEveryWriteRoute) {
  std::set<std::pair<std::string, std::string>> listed;
  for (const TRouteCase& c : WriteRoutes()) listed.insert({c.method, c.path});
  auto is_write = [](const std::string& m) { return m == "POST" || m == "PUT" || m == "DELETE"; };
  for (const TFleetRoute& r : FleetRoutes()) {
    if (!is_write(r.Method)) continue;
    EXPECT_TRUE(listed.count({r.Method, r.Path})) << r.Method << " " << r.Path;
  }
  for (const TSuiteRoute& r : SuiteRoutes()) {
    if (!is_write(r.Method)) continue;
    EXPECT_TRUE(listed.count({r.Method, r.Path})) << r.Method << " " << r.Path;
  }
}

TEST(RolesAgainstWriteRoutes, GateAndRoutesFollowTheRoleTable) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start()) << engine.console();
  TJson users = TJson::parse(R"([
    {"id":"usr-admin","name":"Owner","username":"admin","roleId":"admin","pin":"2468"},
    {"id":"usr-boss","name":"Boss","username":"boss","roleId":"manager","pin":"4444"},
    {"id":"usr-cash","name":"Cashier","username":"cash","roleId":"cashier","pin":"1111"},
    {"id":"usr-acct","name":"Accountant","username":"acct","roleId":"accountant","pin":"3333"},
    {"id":"usr-view","name":"Viewer","username":"view","roleId":"viewer","pin":"5555"}])");
  ASSERT_EQ(engine.Post("/api/velkan/rbac/save", TJson{{"users", users}}.dump()).status, 200);
  ASSERT_EQ(engine.Post("/api/vehicle", VehicleBody(kRegistered)).status, 200);
  ASSERT_EQ(engine.Post("/api/velkan/rbac/save", R"({"enabled":true})").status, 200);

  std::map<std::string, std::string> token;
  for (const TCaller& c : kCallers) {
    if (!c.user) continue;
    auto login =
        engine.Post("/api/velkan/rbac/login", TJson{{"username", c.user}, {"pin", c.pin}}.dump());
    ASSERT_EQ(login.status, 200) << c.user << " " << login.body;
    token[c.user] = Json(login)["token"];
  }

  int plate = 0;
  bool restart_allowed = false;
  for (const TCaller& c : kCallers) {
    const std::string who = c.user ? c.user : "(no session)";
    const std::string query = c.user ? "?_vlk_tok=" + token[c.user] : "";
    for (const TRouteCase& route : WriteRoutes()) {
      const char* refusal = ExpectedRefusal(c, route.needs);
      const std::string what = who + " " + route.method + " " + route.path;
      if (route.path == std::string("/api/velkan/restart-update") && !refusal) {
        restart_allowed = true;  // stops the engine: sent last
        continue;
      }
      std::string body = route.body;
      if (route.needs == Needs::Create) body = VehicleBody("KCA " + std::to_string(++plate) + "0B");
      HttpResult r = engine.Call(route.method, route.path + query, body, "application/json");
      ASSERT_NE(r.status, 0) << what;
      if (refusal) {
        EXPECT_EQ(r.status, route.needs == Needs::Users || c.user ? 403 : 401) << what;
        EXPECT_EQ(r.body, refusal) << what;
      } else {
        EXPECT_FALSE(IsAccessRefusal(r)) << what << " -> " << r.status << " " << r.body;
        // Where the route itself decides, the permitted save really happened.
        if (route.needs == Needs::Create || route.needs == Needs::Edit ||
            route.needs == Needs::Users) {
          EXPECT_EQ(r.status, 200) << what << " " << r.body;
        }
      }
    }
  }

  // The permitted restart goes last: it answers, then the engine stops.
  ASSERT_TRUE(restart_allowed);
  HttpResult restart = engine.Call("POST", "/api/velkan/restart-update?_vlk_tok=" + token["admin"],
                                   "{}", "application/json");
  EXPECT_EQ(restart.status, 200);
  EXPECT_EQ(restart.body, R"({"ok":true,"restarting":true})");
  EXPECT_NE(engine.WaitExit(20000), -1);
}

}  // namespace
