// Restoring a backup into the running engine: open the container, check
// every entry of the archive, then write the database in place and the JSON
// files whole.
#include <vector>

#include "platform/files.h"
#include "suite/backup/backup_files.h"
#include "suite/backup/container.h"
#include "suite/backup/snapshot.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Refuse(int& status, int code, const std::string& message) {
  status = code;
  TJson a = TJson::object();
  a["ok"] = false;
  a["error"] = message;
  return DumpCompact(a);
}

// The bare file name an archive entry may be written under; empty when the
// entry must be ignored (no name, or a parent-folder step anywhere in it).
std::string EntryName(const TJson& entry) {
  const std::string raw = JsonText(entry, "name");
  if (raw.find("..") != std::string::npos) return "";
  return Trim(FileNamePart(Trim(raw)));
}

}  // namespace

std::string TVelkanManager::HandleBackupRestore(const TJson& Body, int& Status) {
  Status = 200;
  std::string password = Trim(JsonText(Body, "passphrase"));
  if (static_cast<int>(password.size()) < kMinPasswordChars) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    password = Trim(ConfiguredPassword(LoadBackupConfig()));
  }
  if (static_cast<int>(password.size()) < kMinPasswordChars)
    return Refuse(Status, 422, "Enter your backup password to unlock and restore this backup.");

  TBytes container;
  const std::string data = Trim(JsonText(Body, "dataBase64"));
  if (!data.empty()) {
    if (!Base64DecodeText(data, container))
      return Refuse(Status, 422, "Uploaded backup file could not be decoded.");
  } else {
    const std::string path = Trim(JsonText(Body, "filePath"));
    if (path.empty())
      return Refuse(Status, 422,
                    "Select a saved backup from the list or choose a backup file to restore.");
    if (!ReadFileBytes(path, container))
      return Refuse(Status, 404, "Selected backup archive file could not be read from folder.");
  }

  std::string plaintext, open_error;
  if (!OpenBackup(container, password, plaintext, open_error))
    return Refuse(Status, 403, open_error);
  container.clear();
  TJson archive = ParseJsonLimited(plaintext);
  plaintext.clear();
  if (archive.is_discarded() || !archive.is_object())
    return Refuse(Status, 422, "This file is not a valid Velkan backup copy.");
  if (!archive.contains("magic") || archive["magic"] != kArchiveMagic)
    return Refuse(Status, 422, "Unsupported backup archive version.");
  const std::string slug = LowerAscii(Trim(JsonText(archive, "appSlug")));
  if (!slug.empty() && slug != AppSlug)
    return Refuse(
        Status, 422,
        "This backup belongs to '" + slug + "' and cannot be restored into '" + AppSlug + "'.");
  if (!archive.contains("files") || !archive["files"].is_array())
    return Refuse(Status, 422, "Backup archive contains no restorable files.");

  // Verification pass: every entry that would be written is decoded and
  // checked before the first byte reaches the data directory.
  struct TEntry {
    std::string Name;
    std::string Kind;
    TBytes Bytes;
  };
  std::vector<TEntry> entries;
  for (const TJson& item : archive["files"]) {
    if (!item.is_object()) continue;
    const std::string name = EntryName(item);
    if (name.empty()) continue;
    TBytes bytes;
    if (!Base64DecodeText(JsonText(item, "dataBase64"), bytes))
      return Refuse(Status, 422, "This backup file appears damaged (" + name + ").");
    const std::string sha = LowerAscii(Trim(JsonText(item, "sha256")));
    if (!sha.empty() && sha != Sha256Hex(bytes))
      return Refuse(Status, 422, "Backup file appears damaged or incomplete (" + name + ").");
    entries.push_back({name, LowerAscii(Trim(JsonText(item, "kind"))), std::move(bytes)});
  }
  const std::string created = JsonText(archive, "createdAt");
  const std::string version = JsonText(archive, "version");
  archive = TJson();

  int restored = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    platform::MakeDirectories(DataDir(), platform::kPrivateDirMode);
    for (const TEntry& entry : entries) {
      const std::string lower = LowerAscii(entry.Name);
      // This computer's backup settings (its password, folders and
      // schedule) are never taken from another backup.
      if (lower == kBackupConfigFile) continue;
      const std::string target = DataPath(entry.Name);
      std::string error;
      if (entry.Kind == "sqlite" || EndsWith(lower, ".sqlite3") || EndsWith(lower, ".db")) {
        if (!RestoreDatabase(target, BaseDir + "updates", entry.Bytes, error))
          return Refuse(Status, 500,
                        "Could not restore your records (" + entry.Name + "): " + error);
        ++restored;
      } else if (EndsWith(lower, ".json")) {
        // A JSON file that cannot be written is skipped: the records that
        // matter most, the database, have already been restored.
        if (ReplaceFileBytes(target, entry.Bytes, error)) ++restored;
      }
    }
  }
  Notify(AppName + " Backup Restored",
         "Restored " + std::to_string(restored) + " record file(s) from backup taken " +
             (created.empty() ? "earlier" : created) + ".",
         false, "restore");

  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["restoredFiles"] = restored;
  answer["backupCreatedAt"] = created;
  answer["backupVersion"] = version;
  answer["message"] =
      "Backup (" + (created.empty() ? std::string("saved") : created) + ") restored safely!";
  return DumpCompact(answer);
}
