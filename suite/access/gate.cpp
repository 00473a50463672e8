// The staff permission gate in front of every API route.
#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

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

constexpr std::array<std::string_view, 10> kFreePaths = {"/api/state",
                                                         "/api/velkan/info",
                                                         "/api/velkan/status",
                                                         "/api/velkan/sync/ping",
                                                         "/api/velkan/error-report",
                                                         "/api/velkan/rbac/config",
                                                         "/api/velkan/rbac/login",
                                                         "/api/velkan/rbac/logout",
                                                         "/api/velkan/rbac/save",
                                                         "/api/velkan/rbac/audit"};

constexpr std::array<std::string_view, 6> kSettingsPaths = {"/api/settings",
                                                            "/api/preset",
                                                            "/api/velkan/integrations",
                                                            "/api/velkan/backup/config",
                                                            "/api/velkan/backup/restore",
                                                            "/api/velkan/backup/run-now"};

constexpr std::array<std::string_view, 3> kExportPaths = {
    "/api/velkan/backup/download", "/api/export-reports", "/api/velkan/sync/export"};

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

}  // namespace

bool IsGateFreePath(const std::string& Path) { return OneOf(Path, kFreePaths); }

bool GateNeedsSession(const std::string& Method, const std::string& Path) {
  return Method != "GET" || StartsWith(Path, "/api/velkan/backup/") ||
         Path == "/api/velkan/sync/export";
}

TGateRule ClassifyGateRequest(const std::string& Method, const std::string& Path) {
  if (Method == "DELETE") return TGateRule::Delete;
  if (OneOf(Path, kSettingsPaths) || (Path == "/api/velkan/business-profile" && Method != "GET"))
    return TGateRule::Settings;
  if (OneOf(Path, kExportPaths)) return TGateRule::Export;
  if ((Method == "POST" || Method == "PUT") &&
      std::none_of(kReadLikeParts.begin(), kReadLikeParts.end(),
                   [&](std::string_view part) { return Contains(Path, part); }))
    return TGateRule::Write;
  return TGateRule::Open;
}

bool TVelkanManager::StaffGateEnabled() {
  // Stamp taken before the read: a save landing in between changes it
  // again, so the next request reads the file anew.
  const platform::TFileStamp stamp = platform::FileStamp(DataPath(kRbacFile));
  {
    std::lock_guard<std::mutex> guard(RbacFlagMutex);
    if (RbacFlag.Known && RbacFlag.Stamp == stamp) return RbacFlag.Enabled;
  }
  bool enabled;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    enabled = JsonBool(LoadRbac(), "enabled", false);
  }
  std::lock_guard<std::mutex> guard(RbacFlagMutex);
  RbacFlag = {true, stamp, enabled};
  return enabled;
}

bool TVelkanManager::RbacGate(const std::string& Method, const std::string& Path,
                              const std::string& Query, const std::string& Body,
                              std::string& ResponseBody, int& Status) {
  Status = 200;
  ResponseBody.clear();
  if (!StartsWith(Path, "/api/") || IsGateFreePath(Path)) return false;
  const std::string method = UpperAscii(Trim(Method));
  if (method == "OPTIONS") return false;

  // With staff access off (the usual case) a request passes without taking
  // Lock or reading and parsing the document.
  if (!StaffGateEnabled()) return false;
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson doc = LoadRbac();
  if (!JsonBool(doc, "enabled", false)) return false;

  std::string token = Trim(QueryParam(Query, "_vlk_tok"));
  if (token.empty()) token = Trim(JsonText(ParseJsonObject(Body), "_vlkToken"));
  const TJson* user = SessionUser(doc, token);

  auto refuse = [&](int status, const char* answer) {
    Status = status;
    ResponseBody = answer;
    return true;
  };
  if (!user) {
    if (GateNeedsSession(method, Path)) return refuse(401, kRbacSignInRequired);
    return false;
  }
  auto can = [&](const char* flag) { return HasPermission(doc, user, flag); };
  switch (ClassifyGateRequest(method, Path)) {
    case TGateRule::Delete:
      return can("canDelete") ? false : refuse(403, kRbacRestricted);
    case TGateRule::Settings:
      return can("canManageSettings") ? false : refuse(403, kRbacRestricted);
    case TGateRule::Export:
      return can("canExport") || can("canManageSettings") ? false : refuse(403, kRbacNoExport);
    case TGateRule::Write:
      return can("canCreate") || can("canEdit") ? false : refuse(403, kRbacReadOnly);
    case TGateRule::Open:
      break;
  }
  return false;
}
