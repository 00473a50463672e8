// The gate's decision table for signed-in accounts, and who needs a session.
#include <gtest/gtest.h>

#include "suite/access/rbac.h"

namespace {

TEST(GateRules, FirstMatchingRuleDecides) {
  using R = TGateRule;
  struct {
    const char* method;
    const char* path;
    TGateRule rule;
  } cases[] = {
      {"DELETE", "/api/vehicle", R::Delete},
      {"DELETE", "/api/settings", R::Delete},  // delete wins over settings
      {"GET", "/api/settings", R::Settings},
      {"POST", "/api/preset", R::Settings},
      {"GET", "/api/velkan/integrations", R::Settings},
      {"POST", "/api/velkan/backup/run-now", R::Settings},
      {"GET", "/api/velkan/backup/restore", R::Settings},
      {"POST", "/api/velkan/business-profile", R::Settings},
      {"GET", "/api/velkan/business-profile", R::Open},
      {"GET", "/api/velkan/backup/download", R::Export},
      {"POST", "/api/export-reports", R::Export},
      {"GET", "/api/export-file", R::Export},
      {"GET", "/api/exports", R::Open},  // the list names files; the download is the export
      {"GET", "/api/velkan/sync/export", R::Export},
      {"GET", "/api/settings/x", R::Open},  // exact paths only
      {"POST", "/api/vehicle", R::Write},
      {"PUT", "/api/remittance", R::Write},
      {"PATCH", "/api/remittance", R::Open},
      {"POST", "/api/parcel-view", R::Open},
      {"POST", "/api/velkan/backup/cloud/status", R::Open},
      {"POST", "/api/receipt-preview", R::Open},
      {"POST", "/api/velkan/hardware/scan", R::Open},
      {"POST", "/api/velkan/check-update", R::Open},
      {"POST", "/api/velkan/customer-paystack/verify", R::Open},
      {"POST", "/api/velkan/open-url", R::Open},
      {"POST", "/api/velkan/notify", R::Open},
      {"POST", "/api/velkan/notifyx", R::Open},  // "contains", not equals
      {"POST", "/api/velkan/sms/send", R::Write},
      {"GET", "/api/vehicles", R::Open},
      // Rolling the books back or stopping every desk is a settings matter.
      {"POST", "/api/velkan/backup/cloud/restore", R::Settings},
      {"POST", "/api/velkan/backup/cloud/delete", R::Settings},
      {"POST", "/api/velkan/restart-update", R::Settings},
      {"POST", "/api/velkan/rbac/audit", R::Open},  // any session may note an event
      {"POST", "/api/velkan/sync/rejects/discard", R::Delete},
      {"POST", "/api/velkan/sync/rejects/retry", R::Write},
  };
  for (auto& c : cases)
    EXPECT_EQ(ClassifyGateRequest(c.method, c.path), c.rule) << c.method << " " << c.path;
}

TEST(GateRules, OnlySignInDiscoveryErrorReportsAndTheReducedDocumentsAreFree) {
  for (const char* p : {"/api/velkan/rbac/login", "/api/velkan/rbac/logout",
                        "/api/velkan/rbac/save", "/api/velkan/rbac/config", "/api/velkan/info",
                        "/api/velkan/error-report", "/api/velkan/sync/ping"})
    EXPECT_TRUE(IsGateFreePath(p)) << p;
  // The dashboard and the audit log were free once; the rest never were.
  for (const char* p : {"/api/state", "/api/velkan/rbac/audit", "/api/velkan/status", "/api/state/",
                        "/api/velkan/rbac/saves", "/api/velkan/sync/export",
                        "/api/velkan/business-profile", "/api/vehicles"})
    EXPECT_FALSE(IsGateFreePath(p)) << p;
}

TEST(PublicUser, DropsThePinAndItsHash) {
  TJson stored = TJson::parse(R"({"id":"u","pinHash":" ab ","pin":"1","hasPin":false,"x":1})");
  TJson shown = PublicUser(stored);
  EXPECT_EQ(shown, TJson::parse(R"({"id":"u","hasPin":true,"x":1})"));
  EXPECT_EQ(PublicUser(TJson::parse(R"({"id":"u","pinHash":"  "})"))["hasPin"], false);
}

}  // namespace
