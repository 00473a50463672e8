/*
 * Routes every API request of the suite. SuiteRoutes builds a fixed table of method, path,
 * description and handler once, and FindSuiteRoute scans it for an exact match. DispatchRequest
 * first resets its outputs and serves shell assets. It then lets the staff gate answer or fill the
 * grant, and hands requests under the suite prefix to the matching row with the body parsed into
 * an object cleaned of client members. A false return means the request is not the suite's and the
 * caller must answer it; every other path is answered here, 404 included.
 */
#include "suite/core/helpers.h"
#include "suite/core/routes.h"
#include "suite/core/uvelkan.h"

namespace {

// Every answer starts with this type; only a shell asset replaces it.
constexpr char kJsonType[] = "application/json; charset=utf-8";
// Paths outside this prefix are left to the caller once the gate has let them through.
constexpr char kSuitePrefix[] = "/api/velkan/";

// A route's operation is named in the third column. A row whose operation
// has not been written yet has nullptr in the fourth and answers 404 like an
// unknown path; its folder fills the row in when it lands.
std::vector<TSuiteRoute> BuildRoutes() {
  // Rows are matched in order and the first exact method and path wins, so a later row with the
  // same pair would never run. One path may appear under several methods, each with its own row,
  // as hardware/scan and customers do. Each lambda passes on only what its operation needs.
  return {
      {"GET", "/api/velkan/rbac/config", "HandleRbacConfig(query)",
       [](TSuiteCall& c) { return c.Manager.HandleRbacConfig(c.Query, c.Grant.SessionToken); }},
      {"GET", "/api/velkan/info", "BuildSuiteInfo()",
       [](TSuiteCall& c) { return c.Manager.BuildSuiteInfo(c.Grant); }},
      {"GET", "/api/velkan/customer-paystack/verify", "HandlePaystackVerify(query reference)",
       [](TSuiteCall& c) {
         // The parameter name is matched without regard to case, and an absent parameter arrives
         // as an empty string.
         return c.Manager.HandlePaystackVerify(QueryParam(c.Query, "reference"), c.Status);
       }},
      {"GET", "/api/velkan/customer-paypal/verify", "HandlePayPalVerify(query orderId)",
       [](TSuiteCall& c) {
         return c.Manager.HandlePayPalVerify(QueryParam(c.Query, "orderId"), c.Status);
       }},
      {"GET", "/api/velkan/hardware/scan", "ScanHardware()",
       [](TSuiteCall& c) { return c.Manager.ScanHardware(); }},
      {"POST", "/api/velkan/hardware/scan", "ScanHardware()",
       [](TSuiteCall& c) { return c.Manager.ScanHardware(); }},
      {"GET", "/api/velkan/sync/ping", "HandleSyncPing()",
       [](TSuiteCall& c) { return c.Manager.HandleSyncPing(); }},
      {"GET", "/api/velkan/sync/export", "HandleSyncExport()",
       [](TSuiteCall& c) { return c.Manager.HandleSyncExport(c.Grant.SessionToken); }},
      {"GET", "/api/velkan/sync/rejects", "HandleSyncRejects()",
       [](TSuiteCall& c) { return c.Manager.HandleSyncRejects(); }},
      {"GET", "/api/velkan/customer-payments", "HandleCustomerPayments()",
       [](TSuiteCall& c) { return c.Manager.HandleCustomerPayments(c.Grant, c.Status); }},
      {"GET", "/api/velkan/backup/status", "HandleBackupStatus()",
       [](TSuiteCall& c) { return c.Manager.HandleBackupStatus(); }},
      {"GET", "/api/velkan/backup/download", "HandleBackupDownload(query file, query source)",
       [](TSuiteCall& c) {
         return c.Manager.HandleBackupDownload(QueryParam(c.Query, "file"),
                                               QueryParam(c.Query, "source"), c.Status);
       }},
      {"GET", "/api/velkan/business-profile", "HandleBusinessProfile(GET)",
       [](TSuiteCall& c) {
         // A GET is given an empty object, so the handler only reads the profile and saves
         // nothing.
         return c.Manager.HandleBusinessProfile("GET", TJson::object(), c.Status);
       }},
      {"GET", "/api/velkan/customers", "HandleCustomers(GET, query)",
       [](TSuiteCall& c) {
         return c.Manager.HandleCustomers("GET", c.Query, TJson::object(), c.Status);
       }},
      {"DELETE", "/api/velkan/customers", "HandleCustomers(DELETE, query)",
       [](TSuiteCall& c) {
         // The id comes from the query here; the body is an empty object, so the handler's
         // fallback to a body id finds nothing.
         return c.Manager.HandleCustomers("DELETE", c.Query, TJson::object(), c.Status);
       }},
      {"POST", "/api/velkan/check-update", "StartBackgroundPass()",
       [](TSuiteCall& c) { return c.Manager.HandleCheckUpdate(); }},
      {"POST", "/api/velkan/restart-update", "LaunchPendingUpdate()",
       [](TSuiteCall& c) { return c.Manager.HandleRestartUpdate(); }},
      {"POST", "/api/velkan/open-url", "OpenUrl(body)",
       [](TSuiteCall& c) { return TVelkanManager::HandleOpenUrl(c.Body, c.Status); }},
      {"POST", "/api/velkan/support-ticket", "HandleSupportTicket(body)",
       [](TSuiteCall& c) { return c.Manager.HandleSupportTicket(c.Body); }},
      {"POST", "/api/velkan/integrations", "HandleIntegrationsSave(body)",
       [](TSuiteCall& c) { return c.Manager.HandleIntegrationsSave(c.Body); }},
      {"POST", "/api/velkan/hardware/print", "PrintJob(body)",
       [](TSuiteCall& c) { return c.Manager.PrintJob(c.Body, c.Status); }},
      {"POST", "/api/velkan/sms/send", "HandleSmsSend(body)",
       [](TSuiteCall& c) { return c.Manager.HandleSmsSend(c.Body, c.Status); }},
      {"POST", "/api/velkan/customer-paystack/charge", "HandlePaystackCharge(body)",
       [](TSuiteCall& c) { return c.Manager.HandlePaystackCharge(c.Body, c.Status); }},
      {"POST", "/api/velkan/customer-paypal/create", "HandlePayPalCreate(body)",
       [](TSuiteCall& c) { return c.Manager.HandlePayPalCreate(c.Body, c.Status); }},
      {"POST", "/api/velkan/sync/import", "HandleSyncImport(body)",
       [](TSuiteCall& c) { return c.Manager.HandleSyncImport(c.Body, c.Grant.SessionToken); }},
      {"POST", "/api/velkan/sync/cloud-now", "CloudSyncPush(syncRoomCode, syncPasskey)",
       [](TSuiteCall& c) {
         // Only these two body members reach the push, together with the session token the gate
         // recorded in the grant.
         return c.Manager.CloudSyncPush(JsonText(c.Body, "syncRoomCode"),
                                        JsonText(c.Body, "syncPasskey"), c.Status,
                                        c.Grant.SessionToken);
       }},
      {"POST", "/api/velkan/sync/rejects/retry", "HandleSyncRejectRetry(body id)",
       [](TSuiteCall& c) {
         return c.Manager.HandleSyncRejectRetry(c.Body, c.Status, c.Grant.SessionToken);
       }},
      {"POST", "/api/velkan/sync/rejects/discard", "HandleSyncRejectDiscard(body id)",
       [](TSuiteCall& c) { return c.Manager.HandleSyncRejectDiscard(c.Body, c.Status); }},
      {"POST", "/api/velkan/notify", "HandleNotify(body)",
       [](TSuiteCall& c) { return c.Manager.HandleNotify(c.Body); }},
      {"POST", "/api/velkan/backup/config", "HandleBackupConfig(body)",
       [](TSuiteCall& c) { return c.Manager.HandleBackupConfig(c.Body, c.Status); }},
      {"POST", "/api/velkan/backup/pick-folder", "PickBackupFolder(body)",
       [](TSuiteCall& c) { return c.Manager.PickBackupFolder(c.Body, c.Status); }},
      {"POST", "/api/velkan/backup/run-now", "RunBackup(body fields, scheduled false)",
       [](TSuiteCall& c) {
         // A scheduled run is never started from this route; both switches stay off unless the
         // body sets them.
         return c.Manager.RunBackup(JsonText(c.Body, "passphrase"), JsonText(c.Body, "localFolder"),
                                    JsonText(c.Body, "networkFolder"),
                                    JsonText(c.Body, "cloudEmail"),
                                    /*Scheduled=*/false, JsonBool(c.Body, "downloadBase64", false),
                                    JsonBool(c.Body, "uploadToCloud", false), c.Status);
       }},
      {"POST", "/api/velkan/backup/restore", "HandleBackupRestore(body)",
       [](TSuiteCall& c) { return c.Manager.HandleBackupRestore(c.Body, c.Status); }},
      {"POST", "/api/velkan/backup/preview", "HandleBackupPreview(body)",
       [](TSuiteCall& c) { return c.Manager.HandleBackupPreview(c.Body, c.Status); }},
      {"POST", "/api/velkan/backup/cloud/status", "HandleCloudStatus(body)",
       [](TSuiteCall& c) { return c.Manager.HandleCloudStatus(c.Body, c.Status); }},
      {"POST", "/api/velkan/backup/cloud/restore", "HandleCloudRestore(body)",
       [](TSuiteCall& c) { return c.Manager.HandleCloudRestore(c.Body, c.Status); }},
      {"POST", "/api/velkan/backup/cloud/delete", "HandleCloudDelete(body)",
       [](TSuiteCall& c) { return c.Manager.HandleCloudDelete(c.Body, c.Status); }},
      {"POST", "/api/velkan/business-profile", "HandleBusinessProfile(POST, body)",
       [](TSuiteCall& c) { return c.Manager.HandleBusinessProfile("POST", c.Body, c.Status); }},
      {"POST", "/api/velkan/customers", "HandleCustomers(POST, query, body)",
       [](TSuiteCall& c) { return c.Manager.HandleCustomers("POST", c.Query, c.Body, c.Status); }},
      {"POST", "/api/velkan/messaging/send", "HandleMessagingSend(body)",
       [](TSuiteCall& c) { return c.Manager.HandleMessagingSend(c.Body, c.Status); }},
      {"POST", "/api/velkan/provider-request", "HandleProviderRequest(body)",
       [](TSuiteCall& c) { return c.Manager.HandleProviderRequest(c.Body, c.Status); }},
      {"POST", "/api/velkan/hardware/cash-drawer", "OpenCashDrawer(body)",
       [](TSuiteCall& c) { return c.Manager.OpenCashDrawer(c.Body, c.Status); }},
      {"POST", "/api/velkan/error-report", "HandleErrorReport(body)",
       [](TSuiteCall& c) { return c.Manager.HandleErrorReport(c.Body); }},
      {"POST", "/api/velkan/rbac/login", "HandleRbacLogin(body)",
       [](TSuiteCall& c) {
         return c.Manager.HandleRbacLogin(c.Body, c.Status, c.Request.RemoteAddr);
       }},
      {"POST", "/api/velkan/rbac/logout", "HandleRbacLogout(body)",
       [](TSuiteCall& c) { return c.Manager.HandleRbacLogout(c.Body, c.Grant.SessionToken); }},
      {"POST", "/api/velkan/rbac/save", "HandleRbacSave(body)",
       [](TSuiteCall& c) {
         return c.Manager.HandleRbacSave(c.Body, c.Status, c.Request.RemoteAddr,
                                         c.Grant.SessionToken);
       }},
      {"POST", "/api/velkan/rbac/audit", "HandleRbacAudit(body)",
       [](TSuiteCall& c) {
         return c.Manager.HandleRbacAudit(c.Body, c.Status, c.Grant.SessionToken);
       }},
  };
}

}  // namespace

const std::vector<TSuiteRoute>& SuiteRoutes() {
  // A function-local static is built on the first call, and C++ makes that first build
  // thread-safe. Later calls share the same vector, so the pointers FindSuiteRoute returns stay
  // valid.
  static const std::vector<TSuiteRoute> routes = BuildRoutes();
  return routes;
}

const TSuiteRoute* FindSuiteRoute(const std::string& Method, const std::string& Path) {
  // Method and path must equal a row exactly, letter case included; the result is null when no row
  // does.
  for (const TSuiteRoute& route : SuiteRoutes())
    if (Method == route.Method && Path == route.Path) return &route;
  return nullptr;
}

bool TVelkanManager::DispatchRequest(const std::string& Method, const std::string& Path,
                                     const std::string& Query, const std::string& Body,
                                     std::string& ContentType, std::string& ResponseBody,
                                     int& Status) {
  // The two trailing request fields stay empty, and the fresh grant is dropped after the call, so
  // this form suits callers that need only the response.
  TSuiteRequest request{Method, Path, Query, Body, "", ""};
  TAccessGrant grant;
  return DispatchRequest(request, grant, ContentType, ResponseBody, Status);
}

bool TVelkanManager::DispatchRequest(const TSuiteRequest& Request, TAccessGrant& Grant,
                                     std::string& ContentType, std::string& ResponseBody,
                                     int& Status) {
  const std::string& Method = Request.Method;
  const std::string& Path = Request.Path;
  const std::string& Query = Request.Query;
  const std::string& Body = Request.Body;
  // Every output is reset first, so nothing from an earlier request on the same variables reaches
  // this answer, and a route that never sets Status answers 200.
  Grant = TAccessGrant{};
  ContentType = kJsonType;
  ResponseBody.clear();
  Status = 200;

  // Shell assets are checked before the gate, so they are served without any staff check.
  if (ServeShellAsset(Method, Path, ContentType, ResponseBody, Status)) return true;

  // The staff gate sees every request that is not a shell asset, the fleet
  // routes included; when it answers, that answer stands. Otherwise Grant
  // tells the route (and the fleet routes) what the caller may do.
  if (RbacGate(Request, Grant, ResponseBody, Status)) {
    // A gate answer always goes out as JSON.
    ContentType = kJsonType;
    return true;
  }

  // rfind from position 0 is a prefix test, since a match may only start at the first character.
  if (Path.rfind(kSuitePrefix, 0) != 0) return false;

  const TSuiteRoute* route = FindSuiteRoute(Method, Path);
  // An unknown method and path and a row without an operation give the same 404 answer.
  if (!route || !route->Run) {
    Status = 404;
    ResponseBody = kSuiteNotAvailable;
    return true;
  }
  // Every route receives an object, so a body that is empty, not JSON or
  // not an object simply shows up as missing fields.
  TJson body = ParseJsonObject(Body);
  // The gate has read any session token the body carried; no operation
  // sees, stores or echoes it.
  DropClientMembers(body);
  TSuiteCall call{*this, Method, Path, Query, body, Status, Request, Grant};
  // The operation's returned text becomes the whole body, and the type stays JSON.
  ResponseBody = route->Run(call);
  return true;
}

// Builds the identity answer and adds the port, read once with load(), and the text of
// LanPhoneUrl().
std::string TVelkanManager::HandleSyncPing() {
  TJson answer = IdentityAnswer();
  answer["port"] = Port.load();
  answer["lanPhoneURL"] = LanPhoneUrl();
  return DumpCompact(answer);
}
