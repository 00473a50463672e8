#include "suite/core/uvelkan.h"

#include <stdexcept>

#include "platform/files.h"
#include "platform/process.h"
#include "suite/core/helpers.h"

namespace {

std::string WithTrailingSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

}  // namespace

TVelkanManager::TVelkanManager(const std::string& Slug, const std::string& Name,
                               const std::string& BaseDir, uint16_t Port)
    : AppSlug(LowerAscii(Trim(Slug))),
      AppName(Trim(Name)),
      BaseDir(WithTrailingSlash(BaseDir)),
      Port(Port),
      MachineId(::MachineId(this->BaseDir)),
      LanIp(LanIPv4()) {
  // Failures are deliberately not reported here: a later write into a
  // missing folder fails on its own and says which file it was.
  platform::MakeDirectories(DataDir(), platform::kPrivateDirMode, /*tighten=*/true);
  // A save cut short by a crash leaves its temporary file; the store itself
  // is intact, so the leftover is only clutter (possibly holding secrets).
  platform::RemoveStaleTemporaries(DataDir());
  // Older versions stored the interface's session token with the business
  // profile, where anyone could read it back.
  try {
    DropStoredClientMembers();
  } catch (const std::runtime_error&) {
    // A store that cannot be rewritten now cannot be saved later either and
    // says so then; the profile is filtered on every read meanwhile.
  }
  platform::MakeDirectories(this->BaseDir + "updates", platform::kPrivateDirMode);
  platform::MakeDirectories(BackupsDir(), platform::kPrivateDirMode);
  // Last: its checks read the folders and stores prepared above.
  SchedulerThread.Start();
}

TVelkanManager::~TVelkanManager() = default;

TJson TVelkanManager::IdentityAnswer() const {
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["appSlug"] = AppSlug;
  answer["appName"] = AppName;
  answer["version"] = kSuiteVersion;
  answer["machineId"] = MachineId;
  return answer;
}

std::string TVelkanManager::LanPhoneUrl() const {
  return "http://" + LanIp + ":" + std::to_string(Port.load()) + "/";
}

std::string TVelkanManager::DataDir() const { return BaseDir + "data/"; }

std::string TVelkanManager::DataPath(const std::string& FileName) const {
  return DataDir() + FileName;
}

bool TVelkanManager::RunProcessCapture(const std::string& Program,
                                       const std::vector<std::string>& Arguments,
                                       std::string& Output, int LimitMs) {
  return platform::RunProcessCapture(Program, Arguments, Output, LimitMs);
}
