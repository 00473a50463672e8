// The backup settings screen (status, configuration, folder chooser, drive
// detection) and the schedule check of the scheduler thread.
#include <filesystem>
#include <set>
#include <stdexcept>

#include "platform/clock.h"
#include "suite/backup/backup_files.h"
#include "suite/core/helpers.h"
#include "suite/core/uvelkan.h"

namespace fs = std::filesystem;

namespace {

// Two minutes, since the dialog stays open until a person chooses or cancels.
constexpr int kPickFolderLimitMs = 120000;  // the dialog waits for a person
// Shown in place of a stored password, so the real value never leaves the configuration.
constexpr char kPasswordMask[] = "********";
constexpr char kPasswordTooShort[] =
    "A backup password needs at least 4 characters; the saved password was kept.";

// Whole seconds since the epoch, the unit nextBackupEpoch is stored in.
long long NowEpoch() { return static_cast<long long>(platform::Clock::to_time_t(platform::Now())); }

// Strips every trailing slash or backslash but keeps a lone root; for example "/a//" becomes "/a"
// and "/" stays "/".
std::string NoTrailingSlash(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// Gives a comparison key for folders, so "backups/" and "./backups" in the same working directory
// map to the same key.
std::string AbsoluteKey(const std::string& folder) {
  std::error_code ec;
  return NoTrailingSlash(fs::absolute(folder, ec).lexically_normal().string());
}

TJson ErrorAnswer(const std::string& message) {
  TJson a = TJson::object();
  a["ok"] = false;
  a["error"] = message;
  return a;
}

}  // namespace

std::string TVelkanManager::BackupsDir() const { return BaseDir + "backups"; }

// An empty or blank localFolder falls back to the folder under BaseDir.
std::string TVelkanManager::DeviceBackupFolder(const TJson& Config) const {
  const std::string folder = Trim(JsonText(Config, "localFolder"));
  return folder.empty() ? BackupsDir() : folder;
}

// Returns each existing drive root once, with a suggested backup path inside it. The suggested
// subfolder is not checked and need not exist yet.
TJson TVelkanManager::DetectDriveFolders() {
  // The synced-drive folders of the desktop clients on Linux, in the order
  // a user is most likely to want them.
  const std::string home = NoTrailingSlash(Trim(EnvText("HOME")));
  std::vector<std::pair<std::string, std::string>> candidates;
  if (!home.empty()) {
    candidates.push_back({"Google Drive", home + "/Google Drive"});
    candidates.push_back({"Google Drive", home + "/GoogleDrive"});
    candidates.push_back({"Google Drive", home + "/My Drive"});
  }
  // These variables may be unset; an empty root is skipped in the loop below.
  candidates.push_back({"OneDrive", EnvText("OneDrive")});
  candidates.push_back({"OneDrive (Work)", EnvText("OneDriveCommercial")});
  if (!home.empty()) {
    candidates.push_back({"OneDrive", home + "/OneDrive"});
    candidates.push_back({"Dropbox", home + "/Dropbox"});
    candidates.push_back({"iCloud Drive", home + "/iCloudDrive"});
    candidates.push_back({"Nextcloud", home + "/Nextcloud"});
    candidates.push_back({"pCloud Drive", home + "/pCloudDrive"});
  }
  TJson found = TJson::array();
  std::set<std::string> seen;
  for (const auto& [label, raw] : candidates) {
    std::string root = NoTrailingSlash(Trim(raw));
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec)) continue;
    // Duplicates are dropped without regard to case, and the first label wins; for example, if the
    // OneDrive variable names home/OneDrive, the later home/OneDrive entry is skipped.
    if (!seen.insert(LowerAscii(root)).second) continue;
    TJson entry = TJson::object();
    entry["name"] = label;
    entry["path"] = root + "/Velkan Backups/" + AppSlug;
    entry["root"] = root;
    found.push_back(std::move(entry));
  }
  return found;
}

// Reads everything under Lock and reports the password's state without ever returning the password
// itself.
std::string TVelkanManager::HandleBackupStatus() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson config = LoadBackupConfig();
  TJson integrations = LoadIntegrations();
  const std::string device = DeviceBackupFolder(config);
  const std::string second = Trim(JsonText(config, "networkFolder"));
  std::string ignored;
  const TPasswordState password = ReadConfiguredPassword(config, ignored);
  const bool password_set = password == TPasswordState::Ready;
  const bool enabled = JsonBool(config, "enabled", false);
  // A missing or non-integer value reads as 0, which shows no next backup time.
  const long long next = JsonInteger(config, "nextBackupEpoch").value_or(0);

  TJson c = TJson::object();
  c["enabled"] = enabled;
  c["interval"] = JsonTextOr(config, "interval", "daily");
  c["localFolder"] = device;
  c["networkFolder"] = second;
  c["remoteCloudEnabled"] = JsonBool(config, "remoteCloudEnabled", false);
  c["cloudEmail"] = Trim(JsonText(config, "cloudEmail"));
  c["lastCloudBackupAt"] = JsonText(config, "lastCloudBackupAt");
  c["passphraseConfigured"] = password_set;
  c["passphraseMask"] = password_set ? kPasswordMask : "";
  c["keepCount"] = KeepCountOf(config);
  c["lastBackupAt"] = JsonText(config, "lastBackupAt");
  c["lastBackupStatus"] = JsonTextOr(config, "lastBackupStatus", "never");
  c["lastBackupMessage"] = JsonText(config, "lastBackupMessage");
  c["lastBackupFile"] = JsonText(config, "lastBackupFile");
  // Shown only when automatic backups are on and a due time exists; otherwise the field is empty.
  c["nextBackupAt"] =
      enabled && next > 0
          ? platform::FormatLocal(platform::Clock::from_time_t(static_cast<time_t>(next)),
                                  "%Y-%m-%d %H:%M:%S")
          : "";
  c["notificationsEnabled"] = JsonBool(integrations, "notificationsEnabled", true);
  // A password stored but unreadable here must not look like "not set": the
  // office would never learn why its backups stopped.
  c["passphraseUnreadable"] = password == TPasswordState::Unreadable;
  c["passphraseProblem"] = password == TPasswordState::Unreadable ? kPasswordUnreadable : "";

  TJson backups = TJson::array();
  ListBackups(device, "On This Device", AppSlug, backups);
  // The second folder is listed only when it resolves to a different folder than the device
  // folder, so the same files never appear twice.
  if (!second.empty() && AbsoluteKey(second) != AbsoluteKey(device))
    ListBackups(second, "Your Drive / Shared Folder", AppSlug, backups);

  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["config"] = std::move(c);
  answer["backups"] = std::move(backups);
  answer["detectedDrives"] = DetectDriveFolders();
  TJson copies = TJson::array();
  ListPreRestoreCopies(DataDir(), copies);
  answer["preRestoreCopies"] = std::move(copies);
  return DumpCompact(answer);
}

// Applies only the keys present in Body, to a copy of the configuration. Every validation failure
// returns before anything is saved, and a success answers with the refreshed status.
std::string TVelkanManager::HandleBackupConfig(const TJson& Body, int& Status) {
  Status = 200;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TJson config = LoadBackupConfig();
    TJson integrations = LoadIntegrations();
    if (JsonHas(Body, "enabled")) config["enabled"] = JsonBool(Body, "enabled", false);
    if (JsonHas(Body, "interval"))
      config["interval"] = NormalizeInterval(JsonTextOr(Body, "interval", "daily"));
    if (JsonHas(Body, "localFolder")) {
      std::string folder = Trim(JsonText(Body, "localFolder"));
      // An empty localFolder stores the default folder path explicitly instead of leaving the key
      // blank.
      config["localFolder"] = folder.empty() ? BackupsDir() : folder;
    }
    if (JsonHas(Body, "networkFolder"))
      config["networkFolder"] = Trim(JsonText(Body, "networkFolder"));
    if (JsonHas(Body, "remoteCloudEnabled"))
      config["remoteCloudEnabled"] = JsonBool(Body, "remoteCloudEnabled", false);
    if (JsonHas(Body, "cloudEmail"))
      config["cloudEmail"] = LowerAscii(Trim(JsonText(Body, "cloudEmail")));
    if (JsonHas(Body, "passphrase")) {
      std::string password = Trim(JsonText(Body, "passphrase"));
      std::string error;
      // An empty passphrase keeps the stored one; a non-empty one that is too short rejects the
      // whole request.
      if (!password.empty() && static_cast<int>(password.size()) < kMinPasswordChars) {
        Status = 422;
        return DumpCompact(ErrorAnswer(kPasswordTooShort));
      }
      if (!password.empty() && !StorePassword(config, password, error)) {
        Status = 500;
        return DumpCompact(ErrorAnswer("Could not protect the backup password: " + error));
      }
    }
    if (JsonHas(Body, "keepCount")) config["keepCount"] = KeepCountOf(Body);
    const bool enabled = JsonBool(config, "enabled", false);
    std::string ignored;
    const TPasswordState password = ReadConfiguredPassword(config, ignored);
    // Checked against the merged configuration, so enabling needs a readable password, whether it
    // was stored earlier or sent in this request. A configuration that is switched off saves
    // regardless.
    if (enabled && password == TPasswordState::Unreadable) {
      Status = 422;
      return DumpCompact(ErrorAnswer(kPasswordUnreadable));
    }
    if (enabled && password != TPasswordState::Ready) {
      Status = 422;
      return DumpCompact(ErrorAnswer(
          "Set a backup password (at least 4 characters) before turning on automatic backups."));
    }
    // Every successful save resets the due time: now plus the interval when enabled (for example
    // one day later for "daily"), or 0 when switched off. Changing any setting therefore restarts
    // the countdown.
    config["nextBackupEpoch"] =
        enabled ? NowEpoch() + IntervalSeconds(JsonTextOr(config, "interval", "daily")) : 0LL;
    ProtectPasswordForSave(config);
    try {
      SaveBackupConfig(config);
      // Integrations are saved after the configuration. If that second save throws, the
      // configuration is already saved but the answer is still 500.
      if (JsonHas(Body, "notificationsEnabled")) {
        integrations["notificationsEnabled"] = JsonBool(Body, "notificationsEnabled", true);
        SaveIntegrations(integrations);
      }
    } catch (const std::exception& e) {
      Status = 500;
      return DumpCompact(ErrorAnswer(e.what()));
    }
  }
  // Returned after the block ends, so the answer reflects what was just saved.
  return HandleBackupStatus();
}

std::string TVelkanManager::PickBackupFolder(const TJson& Body, int& Status) {
  Status = 200;
  // Status stays 200 for a cancel; the caller tells it apart by ok and cancelled.
  static const std::string kCancelled = R"({"ok":false,"cancelled":true})";
  // A chooser needs a desktop; without one the answer is the same as a
  // person pressing Cancel.
  if (Trim(EnvText("DISPLAY")).empty() && Trim(EnvText("WAYLAND_DISPLAY")).empty())
    return kCancelled;
  std::vector<std::string> args = {
      "--file-selection", "--directory",
      "--title=Choose Backup Folder (Google Drive, OneDrive, Dropbox, USB or PC Folder)"};
  const std::string initial = Trim(JsonText(Body, "initialPath"));
  std::error_code ec;
  if (!initial.empty() && fs::is_directory(initial, ec))
    args.push_back("--filename=" + NoTrailingSlash(initial) + "/");
  std::string output;
  // A failed launch, a timeout or an empty selection all give the same answer as Cancel.
  if (!RunProcessCapture("zenity", args, output, kPickFolderLimitMs) || Trim(output).empty())
    return kCancelled;
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["path"] = Trim(output);
  return DumpCompact(answer);
}

// Starts at most one run per due time, and only after the new due time has been saved.
void TVelkanManager::BackupScheduleCheck() {
  const long long now = NowEpoch();
  bool unreadable = false;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TJson config = LoadBackupConfig();
    const long long next = JsonInteger(config, "nextBackupEpoch").value_or(0);
    std::string ignored;
    const TPasswordState password = ReadConfiguredPassword(config, ignored);
    // An unreadable password still counts as due, so the failure is recorded and announced instead
    // of skipped; only a missing password keeps the check quiet. A due time of 0 or less counts as
    // overdue.
    const bool due = JsonBool(config, "enabled", false) && password != TPasswordState::NotSet &&
                     (next <= 0 || next <= now);
    if (!due) return;
    // The next due time is saved before the run starts, so a failing run is
    // retried at the next interval rather than at every check.
    config["nextBackupEpoch"] = now + IntervalSeconds(JsonTextOr(config, "interval", "daily"));
    unreadable = password == TPasswordState::Unreadable;
    if (unreadable) {
      // The run this check would start cannot happen: say so where the
      // office looks, once per due time, instead of skipping quietly.
      config["lastBackupAt"] = platform::LocalTimestamp();
      config["lastBackupStatus"] = "error";
      config["lastBackupMessage"] = kPasswordUnreadable;
    }
    ProtectPasswordForSave(config);
    try {
      SaveBackupConfig(config);
    } catch (const std::exception&) {
      // Without a saved due time every check would start another run.
      return;
    }
  }
  if (unreadable) {
    Notify(AppName + " Backup Failed", kPasswordUnreadable, false, "error");
    return;
  }
  int status = 200;
  // Empty arguments make RunBackup use the saved folders and stored password. Passing false for
  // upload leaves the cloud to remoteCloudEnabled. RunBackup records its own outcome, so the
  // returned JSON and status are not used here.
  RunBackup("", "", "", "", /*Scheduled=*/true, /*IncludeDownload=*/false,
            /*UploadToCloud=*/false, status);
}
