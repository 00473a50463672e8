// Backup runs: pack the data directory into the archive, seal it, write it
// to the device folder, the second folder and the cloud vault, prune, and
// record the outcome.
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "suite/backup/backup_files.h"
#include "suite/backup/container.h"
#include "suite/backup/snapshot.h"
#include "suite/core/helpers.h"
#include "suite/core/labels.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"

namespace fs = std::filesystem;

namespace {

// True when text ends with tail. A tail longer than text fails the size test first, so the
// subtraction in compare never wraps; for example EndsWith("a.db", ".db") compares only the last
// three characters.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Files of the data directory that never enter a backup: SQLite's side
// files, the pre-restore copies, this computer's own backup settings and its
// notification history.
bool SkippedFromArchive(const std::string& lower) {
  // Callers pass the lowered name, so these suffixes match in any case; for example
  // "x.sqlite3-wal" and "OLD.BAK" are both left out of the archive.
  for (const char* tail : {"-wal", "-shm", "-journal", ".bak"})
    if (EndsWith(lower, tail)) return true;
  return lower == kBackupConfigFile || lower == kNotificationsFile;
}

// A database name sends the file through the online snapshot in the packing loop instead of a raw
// read.
bool IsDatabaseName(const std::string& lower) {
  return EndsWith(lower, ".sqlite3") || EndsWith(lower, ".db");
}

// Names of the entries directly inside `dir`, sorted, folders left out.
std::vector<std::string> DataFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // If the folder cannot be opened, or iteration fails partway, the loop ends and returns the
  // names gathered so far; with the error_code overloads no exception escapes.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // An entry whose type cannot be read is treated as not a folder and is kept.
    if (it->is_directory(type_ec)) continue;
    names.push_back(it->path().filename().string());
  }
  // Sorting gives the archive the same file order on every run, whatever order the directory lists
  // them in.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the shared failure shape {"ok":false,"error":message}; the caller sets Status separately.
TJson ErrorAnswer(const std::string& message) {
  TJson a = TJson::object();
  a["ok"] = false;
  a["error"] = message;
  return a;
}

}  // namespace

std::string TVelkanManager::VaultProof(const std::string& Identity,
                                       const std::string& Password) const {
  return Sha256Hex(std::string(kVaultProofLabel) + AppSlug + "|" + LowerAscii(Trim(Identity)) +
                   "|" + Trim(Password));
}

// Returns compact JSON and sets Status to 422 for an unreadable or too short password and 500 when
// the device write fails. Otherwise Status stays 200, even when the second folder or the cloud
// fails; those only turn the status field to "warning". Each empty argument falls back to the
// saved configuration.
std::string TVelkanManager::RunBackup(const std::string& Password, const std::string& DeviceFolder,
                                      const std::string& SecondFolder,
                                      const std::string& CloudEmail, bool Scheduled,
                                      bool IncludeDownload, bool UploadToCloud, int& Status) {
  Status = 200;
  std::string password, device, second, email;
  bool upload = UploadToCloud;
  int keep = kDefaultKeepCount;
  TPasswordState stored = TPasswordState::NotSet;
  {
    // Settings are copied out under Lock and the lock is released, so packing, sealing and writing
    // run without holding it.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TJson config = LoadBackupConfig();
    password = Trim(Password);
    // Only an empty argument reads the stored password; when one is passed, stored stays NotSet
    // and the unreadable check below cannot fire.
    if (password.empty()) stored = ReadConfiguredPassword(config, password);
    device = Trim(DeviceFolder).empty() ? DeviceBackupFolder(config) : Trim(DeviceFolder);
    second = Trim(Trim(SecondFolder).empty() ? JsonText(config, "networkFolder") : SecondFolder);
    email =
        LowerAscii(Trim(Trim(CloudEmail).empty() ? JsonText(config, "cloudEmail") : CloudEmail));
    // Upload runs if the caller asks or the configuration enables it. The scheduler passes false,
    // so for scheduled runs the configuration alone decides.
    upload = UploadToCloud || JsonBool(config, "remoteCloudEnabled", false);
    keep = KeepCountOf(config);
  }
  if (stored == TPasswordState::Unreadable) {
    Status = 422;
    return DumpCompact(ErrorAnswer(kPasswordUnreadable));
  }
  // This check covers a passed password and a stored one alike.
  if (static_cast<int>(password.size()) < kMinPasswordChars) {
    Status = 422;
    return DumpCompact(ErrorAnswer("Enter a backup password of at least 4 characters."));
  }

  const platform::Clock::time_point started = platform::Now();
  // The name has one-second resolution, so two runs within the same second produce the same name
  // and the later write replaces the earlier file.
  const std::string file_name =
      AppSlug + "_" + platform::FormatLocal(started, "%Y%m%d_%H%M%S") + kBackupExtension;

  TJson archive = TJson::object();
  archive["magic"] = kArchiveMagic;
  archive["appSlug"] = AppSlug;
  archive["appName"] = AppName;
  archive["version"] = kSuiteVersion;
  archive["createdAt"] = platform::FormatLocal(started, "%Y-%m-%d %H:%M:%S");
  archive["machineId"] = MachineId;
  archive["files"] = TJson::array();
  int packed = 0;
  // Only database and .json files are packed. Other files, and files whose snapshot or read fails,
  // are skipped without error, so packed counts only what entered the archive.
  for (const std::string& name : DataFiles(DataDir())) {
    const std::string lower = LowerAscii(name);
    if (SkippedFromArchive(lower)) continue;
    TBytes bytes;
    std::string kind;
    if (IsDatabaseName(lower)) {
      // The updates folder under BaseDir serves as scratch space for the snapshot's temporary
      // file.
      if (!SnapshotDatabase(DataPath(name), BaseDir + "updates", bytes)) continue;
      kind = "sqlite";
    } else if (EndsWith(lower, ".json")) {
      if (!ReadFileBytes(DataPath(name), bytes)) continue;
      kind = "json";
    } else {
      continue;
    }
    TJson entry = TJson::object();
    entry["name"] = name;
    entry["kind"] = kind;
    // Size and hash are taken from the raw bytes, not from the Base64 text stored beside them.
    entry["size"] = bytes.size();
    entry["sha256"] = Sha256Hex(bytes);
    entry["dataBase64"] = platform::Base64Encode(bytes);
    archive["files"].push_back(std::move(entry));
    ++packed;
  }
  // The whole archive becomes one JSON string sealed with the password, and every destination
  // below receives this same container.
  const std::string container = SealBackup(DumpCompact(archive), password);
  archive = TJson();  // the archive can be large; only the container is needed now

  const std::string local_path = WithSlash(device) + file_name;
  std::string write_error;
  // Only this write can fail the run. When it fails, nothing is pruned, copied to the second
  // folder or uploaded, and the outcome is recorded as an error.
  if (!ReplaceFileBytes(local_path, container, write_error)) {
    Status = 500;
    {
      std::lock_guard<std::recursive_mutex> guard(Lock);
      TJson config = LoadBackupConfig();
      config["lastBackupAt"] = platform::LocalTimestamp();
      config["lastBackupStatus"] = "error";
      config["lastBackupMessage"] = "Local folder write failed: " + write_error;
      ProtectPasswordForSave(config);
      // NOTE: the run has already failed; a configuration that cannot be
      // saved either must not hide the reason the user needs to see.
      try {
        SaveBackupConfig(config);
      } catch (const std::exception&) {
      }
    }
    Notify(AppName + " Backup Failed", "Could not save backup to " + device + ": " + write_error,
           false, "error");
    return DumpCompact(
        ErrorAnswer("Could not save backup to " + device + " (" + write_error + ")."));
  }
  // Pruning runs only after the new file exists, so the kept count includes this run's backup.
  PruneBackups(device, AppSlug, keep);

  bool network_saved = false;
  std::string network_path, network_error;
  if (!second.empty()) {
    network_path = WithSlash(second) + file_name;
    // On failure network_path is cleared, so the answer reports no path for a copy that was never
    // written.
    network_saved = ReplaceFileBytes(network_path, container, network_error);
    if (network_saved)
      PruneBackups(second, AppSlug, keep);
    else
      network_path.clear();
  }
  bool cloud_saved = false;
  std::string cloud_error;
  // The upload does not depend on the second folder result; it only needs the container and the
  // credentials gathered above.
  if (upload) cloud_saved = CloudUpload(file_name, email, password, container, cloud_error);

  std::string status = "ok";
  std::string message;
  // For example, with no second folder configured and a successful upload, the message reads
  // "Device & Remote Cloud".
  if (second.empty() || network_saved) {
    if (network_saved && cloud_saved)
      message = "Backup saved safely to Device, Your Drive & Remote Cloud (" + file_name + ").";
    else if (cloud_saved)
      message = "Backup saved safely to Device & Remote Cloud (" + file_name + ").";
    else if (network_saved)
      message = "Backup saved safely to Device & Your Drive folder (" + file_name + ").";
    else
      message = "Backup saved safely on this device (" + file_name + ").";
  } else {
    status = "warning";
    message = "Saved on this device (" + file_name +
              "), but your Drive / shared folder was unreachable: " + network_error;
  }
  // A cloud failure that returned no error text leaves the status unchanged.
  if (upload && !cloud_saved && !cloud_error.empty()) {
    status = "warning";
    message += " Remote Cloud note: " + cloud_error;
  }

  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TJson config = LoadBackupConfig();
    std::string ignored;
    // Only values the caller passed are written back; values that came from the configuration are
    // not rewritten, and StorePassword's error is ignored here.
    if (!Trim(Password).empty()) StorePassword(config, password, ignored);
    if (!Trim(DeviceFolder).empty()) config["localFolder"] = device;
    if (!Trim(SecondFolder).empty()) config["networkFolder"] = second;
    if (!Trim(CloudEmail).empty()) config["cloudEmail"] = email;
    const std::string now_text = platform::LocalTimestamp();
    if (cloud_saved) config["lastCloudBackupAt"] = now_text;
    config["lastBackupAt"] = now_text;
    config["lastBackupStatus"] = status;
    config["lastBackupMessage"] = message;
    config["lastBackupFile"] = local_path;
    // When automatic backups are on, any successful run, manual or scheduled, restarts the
    // countdown from now.
    if (JsonBool(config, "enabled", false))
      config["nextBackupEpoch"] =
          static_cast<long long>(platform::Clock::to_time_t(platform::Now())) +
          IntervalSeconds(JsonTextOr(config, "interval", "daily"));
    ProtectPasswordForSave(config);
    // NOTE: the backup itself is written; failing to record it must not
    // turn a saved backup into an error answer.
    try {
      SaveBackupConfig(config);
    } catch (const std::exception&) {
    }
  }
  Notify(AppName + (Scheduled ? " Scheduled Backup Saved" : " Backup Saved"), message, false,
         "backup");

  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["fileName"] = file_name;
  answer["localPath"] = local_path;
  answer["networkPath"] = network_path;
  answer["networkSaved"] = network_saved;
  answer["cloudSaved"] = cloud_saved;
  answer["cloudError"] = cloud_error;
  answer["packedFiles"] = packed;
  answer["sizeBytes"] = container.size();
  answer["status"] = status;
  answer["message"] = message;
  // The sealed container is included only on request, since it can be as large as the whole data
  // directory.
  if (IncludeDownload) answer["dataBase64"] = platform::Base64Encode(container);
  return DumpCompact(answer);
}

// Returns 422 for a bad name, 404 when no readable regular file is found, and otherwise the file
// as Base64.
std::string TVelkanManager::HandleBackupDownload(const std::string& File, const std::string& Source,
                                                 int& Status) {
  Status = 200;
  // Only the last path component is kept, so folder parts in File are dropped; ".." anywhere in
  // the raw input is rejected as well.
  const std::string name = Trim(FileNamePart(Trim(File)));
  if (name.empty() || File.find("..") != std::string::npos ||
      !EndsWith(LowerAscii(name), kBackupExtension)) {
    Status = 422;
    return DumpCompact(ErrorAnswer("Invalid backup filename."));
  }
  std::string device, second;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TJson config = LoadBackupConfig();
    device = DeviceBackupFolder(config);
    second = Trim(JsonText(config, "networkFolder"));
  }
  std::string path;
  // A Source containing "network" in any case reads from the second folder when one is configured.
  // Otherwise the device folder is tried first, then the second folder if the file is not there.
  if (LowerAscii(Source).find("network") != std::string::npos && !second.empty()) {
    path = WithSlash(second) + name;
  } else {
    path = WithSlash(device) + name;
    std::error_code ec;
    // An error from exists counts as missing and moves the lookup to the second folder.
    if (!fs::exists(path, ec) && !second.empty()) path = WithSlash(second) + name;
  }
  TBytes bytes;
  // A link planted in a backup folder must not hand out a file it points to.
  if (!platform::ReadRegularFile(path, bytes)) {
    Status = 404;
    return DumpCompact(ErrorAnswer("Backup archive file not found on disk."));
  }
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["fileName"] = name;
  answer["sizeBytes"] = bytes.size();
  answer["dataBase64"] = platform::Base64Encode(bytes);
  return DumpCompact(answer);
}
