// The staff permission gate in front of every API route.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include <openssl/crypto.h>

#include "platform/files.h"
#include "suite/access/rbac.h"
#include "suite/core/helpers.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

template <size_t N>
bool OneOf(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

constexpr std::array<std::string_view, 7> kFreePaths = {
    "/api/velkan/info",        "/api/velkan/sync/ping",  "/api/velkan/error-report",
    "/api/velkan/rbac/config", "/api/velkan/rbac/login", "/api/velkan/rbac/logout",
    "/api/velkan/rbac/save"};

// Restoring or deleting the owner's cloud backups rolls the books back or
// loses them, and a restart stops every desk: settings rights, not edit.
// A preview opens any backup file the caller names, so it needs the same
// rights as the restore it prepares.
constexpr std::array<std::string_view, 16> kSettingsPaths = {"/api/settings",
                                                             "/api/preset",
                                                             "/api/velkan/integrations",
                                                             "/api/velkan/backup/config",
                                                             "/api/velkan/backup/restore",
                                                             "/api/velkan/backup/restore-upload",
                                                             "/api/velkan/backup/preview",
                                                             "/api/velkan/backup/preview-upload",
                                                             "/api/velkan/backup/run-now",
                                                             "/api/velkan/backup/cloud/restore",
                                                             "/api/velkan/backup/cloud/delete",
                                                             "/api/velkan/restart-update",
                                                             "/api/alerts/settings",
                                                             "/api/alerts/digest-now",
                                                             "/api/alerts/test",
                                                             "/api/alerts/preview"};

// Corrections that take a posting, a vehicle or a paybill item out of the
// books (kept, never erased): the delete right, as deleting would need.
constexpr std::array<std::string_view, 4> kDeletePaths = {
    "/api/remittance/void", "/api/payout/void", "/api/vehicle/retire",
    "/api/mpesa-unmatched/dismiss"};

constexpr std::array<std::string_view, 4> kExportPaths = {
    "/api/velkan/backup/download", "/api/export-reports", "/api/velkan/sync/export",
    "/api/export-file"};

// A write whose path holds one of these only reads, previews or asks
// something of the outside world, so read-only accounts may make it.
constexpr std::array<std::string_view, 8> kReadLikeParts = {"-view",
                                                            "preview",
                                                            "status",
                                                            "scan",
                                                            "check-update",
                                                            "verify",
                                                            "/api/velkan/open-url",
                                                            "/api/velkan/notify"};

// Discarding a refused phone action throws that work away for good.
constexpr char kSyncRejectDiscardPath[] = "/api/velkan/sync/rejects/discard";

// Every signed-in account may note an event in the audit log.
constexpr char kAuditPath[] = "/api/velkan/rbac/audit";
constexpr char kErrorReportPath[] = "/api/velkan/error-report";
constexpr char kStatePath[] = "/api/state";
// Who the engine's own requests are recorded as.
constexpr char kEngineUserName[] = "System";

bool IsLoopback(const std::string& address) {
  return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

// Without an early exit, so the time taken tells nothing of the token.
bool SameToken(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool IsGateFreePath(const std::string& Path) { return OneOf(Path, kFreePaths); }

TGateRule ClassifyGateRequest(const std::string& Method, const std::string& Path) {
  if (Method == "DELETE" || Path == kSyncRejectDiscardPath || OneOf(Path, kDeletePaths))
    return TGateRule::Delete;
  if (OneOf(Path, kSettingsPaths) || (Path == "/api/velkan/business-profile" && Method != "GET"))
    return TGateRule::Settings;
  if (OneOf(Path, kExportPaths)) return TGateRule::Export;
  if (Path == kAuditPath) return TGateRule::Open;
  if ((Method == "POST" || Method == "PUT") &&
      std::none_of(kReadLikeParts.begin(), kReadLikeParts.end(),
                   [&](std::string_view part) { return Contains(Path, part); }))
    return TGateRule::Write;
  return TGateRule::Open;
}

std::shared_ptr<const TJson> TVelkanManager::CachedRbac() {
  // Stamp taken before the read: a save landing in between changes it
  // again, so the next request reads the file anew.
  const platform::TFileStamp stamp = platform::FileStamp(DataPath(kRbacFile));
  {
    std::lock_guard<std::mutex> guard(RbacCacheMutex);
    if (RbacCache.Known && RbacCache.Stamp == stamp) return RbacCache.Document;
  }
  std::shared_ptr<const TJson> doc;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    doc = std::make_shared<const TJson>(LoadRbac());
  }
  std::lock_guard<std::mutex> guard(RbacCacheMutex);
  RbacCache = {true, stamp, doc};
  return doc;
}

bool TVelkanManager::StaffGateEnabled() { return JsonBool(*CachedRbac(), "enabled", false); }

bool TVelkanManager::RbacGate(const std::string& Method, const std::string& Path,
                              const std::string& Query, const std::string& Body,
                              std::string& ResponseBody, int& Status) {
  TSuiteRequest request{Method, Path, Query, Body, "", ""};
  TAccessGrant grant;
  return RbacGate(request, grant, ResponseBody, Status);
}

bool TVelkanManager::RbacGate(const TSuiteRequest& Request, TAccessGrant& Grant,
                              std::string& ResponseBody, int& Status) {
  const std::string& Path = Request.Path;
  Grant = TAccessGrant{};
  Status = 200;
  ResponseBody.clear();
  auto refuse = [&](int status, const char* answer) {
    Status = status;
    ResponseBody = answer;
    return true;
  };
  if (!StartsWith(Path, "/api/")) return false;
  if (Request.AsEngine) {
    // The engine replaying work its own team queued: only in-process calls
    // can ask this way. The team's day-to-day records are its to write;
    // deleting, exporting, settings and users stay with signed-in staff,
    // who can retry such an action from the refused list under their own
    // session.
    Grant.SignedIn = true;
    Grant.UserName = kEngineUserName;
    if (!StaffGateEnabled()) return false;
    Grant.GateOn = true;
    Grant.CanDelete = false;
    Grant.CanExport = false;
    Grant.CanManageSettings = false;
    Grant.CanManageUsers = false;
    const TGateRule rule = ClassifyGateRequest(UpperAscii(Trim(Request.Method)), Path);
    return rule == TGateRule::Write || rule == TGateRule::Open ? false
                                                               : refuse(403, kRbacRestricted);
  }
  // Taken without a session, so bounded before anything reads it.
  if (Path == kErrorReportPath && Request.Body.size() > kMaxErrorReportBytes)
    return refuse(413, kErrorReportTooLarge);

  // Header, then the query form; the body is parsed for its copy only when
  // staff access is on and neither carried one.
  Grant.SessionToken = Trim(Request.SessionToken);
  if (Grant.SessionToken.empty()) Grant.SessionToken = Trim(QueryParam(Request.Query, "_vlk_tok"));

  // With staff access off (the usual case) a request passes without taking
  // Lock; the document is parsed only when its file changed.
  std::shared_ptr<const TJson> doc = CachedRbac();
  if (!JsonBool(*doc, "enabled", false)) return false;

  if (Grant.SessionToken.empty())
    Grant.SessionToken = Trim(JsonText(ParseJsonObject(Request.Body), "_vlkToken"));
  // The document is shared and never changed, so the user found in it stays
  // valid after SessionUser has released Lock.
  const TJson* user = SessionUser(*doc, Grant.SessionToken);
  auto can = [&](const char* flag) { return HasPermission(*doc, user, flag); };
  Grant.GateOn = true;
  Grant.SignedIn = user != nullptr;
  Grant.UserId = user ? JsonText(*user, "id") : "";
  Grant.UserName = user ? JsonText(*user, "name") : "";
  Grant.CanCreate = can("canCreate");
  Grant.CanEdit = can("canEdit");
  Grant.CanDelete = can("canDelete");
  Grant.CanExport = can("canExport");
  Grant.CanViewFinancials = can("canViewFinancials");
  Grant.CanManageSettings = can("canManageSettings");
  Grant.CanManageUsers = can("canManageUsers");

  const std::string method = UpperAscii(Trim(Request.Method));
  if (method == "OPTIONS" || IsGateFreePath(Path)) return false;
  if (!user && method == "GET" && Path == kStatePath && IsLoopback(Request.RemoteAddr) &&
      SameToken(Grant.SessionToken, EngineStateToken())) {
    // The engine reading its own state for a background push: the state
    // as the owner sees it, and nothing else.
    Grant = TAccessGrant{};
    Grant.GateOn = true;
    Grant.SignedIn = true;
    Grant.UserName = kEngineUserName;
    return false;
  }
  if (!user) return refuse(401, kRbacSignInRequired);
  switch (ClassifyGateRequest(method, Path)) {
    case TGateRule::Delete:
      return Grant.CanDelete ? false : refuse(403, kRbacRestricted);
    case TGateRule::Settings:
      return Grant.CanManageSettings ? false : refuse(403, kRbacRestricted);
    case TGateRule::Export:
      return Grant.CanExport || Grant.CanManageSettings ? false : refuse(403, kRbacNoExport);
    case TGateRule::Write:
      return Grant.CanCreate || Grant.CanEdit ? false : refuse(403, kRbacReadOnly);
    case TGateRule::Open:
      break;
  }
  return false;
}
