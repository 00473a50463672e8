// Restoring a backup into the running engine: open the container, check
// every entry of the archive, then write the database in place and the JSON
// files whole.
#include <cstdio>
#include <vector>

#include "platform/clock.h"

#include "platform/files.h"
#include "platform/text.h"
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

// One file of a backup, decoded and checked.
struct TRestoreEntry {
  std::string Name;
  std::string Kind;
  TBytes Bytes;
};

struct TRestoreSource {
  std::vector<TRestoreEntry> Entries;
  std::string CreatedAt;  // empty for a pre-restore copy
  std::string Version;
};

namespace {

bool IsDatabaseEntry(const TRestoreEntry& entry) {
  const std::string lower = LowerAscii(entry.Name);
  return entry.Kind == "sqlite" || EndsWith(lower, ".sqlite3") || EndsWith(lower, ".db");
}

// The tables a preview counts, in the order of its answer members.
const std::vector<std::string> kPreviewTables = {"daily_remittances", "owner_payouts", "vehicles"};
const char* const kPreviewMembers[] = {"remittances", "payouts", "vehicles"};

TJson CountsAnswer(const std::vector<long long>& counts) {
  TJson c = TJson::object();
  for (size_t i = 0; i < kPreviewTables.size(); ++i) c[kPreviewMembers[i]] = counts[i];
  return c;
}

}  // namespace

// The backup named by the body, opened and checked entry by entry; the
// refusal answer (with Status) when it cannot be. Shared by the restore and
// its preview, so both accept exactly the same backups.
bool TVelkanManager::OpenRestoreSource(const TJson& Body, TRestoreSource& Source, int& Status,
                                       std::string& Refusal) {
  Status = 200;
  const std::string copy_name = Trim(JsonText(Body, "preRestoreCopy"));
  if (!copy_name.empty()) {
    // A pre-restore copy is this computer's own database image: no
    // container and no password.
    const std::string database = PreRestoreCopyDatabase(copy_name);
    TBytes bytes;
    if (database.empty() || !platform::ReadRegularFile(DataPath(copy_name), bytes)) {
      Refusal = Refuse(Status, 404, "That pre-restore copy was not found.");
      return false;
    }
    Source.Entries.push_back({database, "sqlite", std::move(bytes)});
    return true;
  }
  std::string password = Trim(JsonText(Body, "passphrase"));
  if (static_cast<int>(password.size()) < kMinPasswordChars) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    password = Trim(ConfiguredPassword(LoadBackupConfig()));
  }
  if (static_cast<int>(password.size()) < kMinPasswordChars) {
    Refusal = Refuse(Status, 422, "Enter your backup password to unlock and restore this backup.");
    return false;
  }

  TBytes container;
  const std::string data = Trim(JsonText(Body, "dataBase64"));
  if (!data.empty()) {
    if (!Base64DecodeText(data, container)) {
      Refusal = Refuse(Status, 422, "Uploaded backup file could not be decoded.");
      return false;
    }
  } else {
    const std::string path = Trim(JsonText(Body, "filePath"));
    if (path.empty()) {
      Refusal = Refuse(Status, 422,
                       "Select a saved backup from the list or choose a backup file to restore.");
      return false;
    }
    if (!ReadFileBytes(path, container)) {
      Refusal = Refuse(Status, 404, "Selected backup archive file could not be read from folder.");
      return false;
    }
  }

  std::string plaintext, open_error;
  if (!OpenBackup(container, password, plaintext, open_error)) {
    Refusal = Refuse(Status, 403, open_error);
    return false;
  }
  container.clear();
  TJson archive = ParseJsonLimited(plaintext);
  plaintext.clear();
  auto refuse = [&](const std::string& message) {
    Refusal = Refuse(Status, 422, message);
    return false;
  };
  if (archive.is_discarded() || !archive.is_object())
    return refuse("This file is not a valid Velkan backup copy.");
  if (!archive.contains("magic") || archive["magic"] != kArchiveMagic)
    return refuse("Unsupported backup archive version.");
  const std::string slug = LowerAscii(Trim(JsonText(archive, "appSlug")));
  if (!slug.empty() && slug != AppSlug)
    return refuse("This backup belongs to '" + slug + "' and cannot be restored into '" + AppSlug +
                  "'.");
  if (!archive.contains("files") || !archive["files"].is_array())
    return refuse("Backup archive contains no restorable files.");

  // Verification pass: every entry that would be written is decoded and
  // checked before the first byte reaches the data directory.
  for (const TJson& item : archive["files"]) {
    if (!item.is_object()) continue;
    const std::string name = EntryName(item);
    if (name.empty()) continue;
    TBytes bytes;
    if (!Base64DecodeText(JsonText(item, "dataBase64"), bytes))
      return refuse("This backup file appears damaged (" + name + ").");
    const std::string sha = LowerAscii(Trim(JsonText(item, "sha256")));
    if (!sha.empty() && sha != Sha256Hex(bytes))
      return refuse("Backup file appears damaged or incomplete (" + name + ").");
    Source.Entries.push_back({name, LowerAscii(Trim(JsonText(item, "kind"))), std::move(bytes)});
  }
  Source.CreatedAt = JsonText(archive, "createdAt");
  Source.Version = JsonText(archive, "version");
  return true;
}

std::string TVelkanManager::HandleBackupRestore(const TJson& Body, int& Status) {
  TRestoreSource source;
  std::string refusal;
  if (!OpenRestoreSource(Body, source, Status, refusal)) return refusal;
  const std::string& created = source.CreatedAt;

  int restored = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    platform::MakeDirectories(DataDir(), platform::kPrivateDirMode);
    const std::string stamp = platform::FormatLocal(platform::Now(), "%Y%m%d_%H%M%S");
    for (const TRestoreEntry& entry : source.Entries) {
      const std::string lower = LowerAscii(entry.Name);
      // This computer's backup settings (its password, folders and
      // schedule) are never taken from another backup.
      if (lower == kBackupConfigFile) continue;
      const std::string target = DataPath(entry.Name);
      std::string error;
      if (IsDatabaseEntry(entry)) {
        if (!RestoreDatabase(target, BaseDir + "updates", entry.Bytes,
                             NewPreRestoreCopyPath(target, stamp), error))
          return Refuse(Status, 500,
                        "Could not restore your records (" + entry.Name + "): " + error);
        PrunePreRestoreCopies(DataDir(), entry.Name, kPreRestoreCopiesKept);
        ++restored;
      } else if (EndsWith(lower, ".json")) {
        // A JSON file that cannot be written is skipped: the records that
        // matter most, the database, have already been restored.
        if (ReplaceFileBytes(target, entry.Bytes, error)) ++restored;
      }
    }
  }
  Notify(AppName + " Backup Restored",
         "Restored " + platform::CountedNoun(restored, "record file", "record files") +
             " from backup taken " + (created.empty() ? "earlier" : created) + ".",
         false, "restore");

  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["restoredFiles"] = restored;
  answer["backupCreatedAt"] = created;
  answer["backupVersion"] = source.Version;
  answer["message"] =
      "Backup (" + (created.empty() ? std::string("saved") : created) + ") restored safely!";
  return DumpCompact(answer);
}

std::string TVelkanManager::HandleBackupPreview(const TJson& Body, int& Status) {
  TRestoreSource source;
  std::string refusal;
  if (!OpenRestoreSource(Body, source, Status, refusal)) return refusal;
  const TRestoreEntry* database = nullptr;
  for (const TRestoreEntry& entry : source.Entries)
    if (IsDatabaseEntry(entry)) {
      database = &entry;
      break;
    }
  if (!database) return Refuse(Status, 422, "This backup holds no records database.");

  // SQLite reads a file, not bytes: the image goes to the working folder
  // for as long as it is counted.
  const std::string image_path = BaseDir + "updates/preview_" +
                                 std::to_string(platform::MonotonicMs()) + "_" +
                                 HexEncode(RandomBytes(6)) + ".sqlite3";
  std::vector<long long> in_backup, today;
  std::string error;
  bool counted = ReplaceFileBytes(image_path, database->Bytes, error) &&
                 CountTableRows(image_path, kPreviewTables, in_backup);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::remove((image_path + suffix).c_str());
  if (!counted) return Refuse(Status, 422, "Backup copy could not be opened.");
  CountTableRows(DataPath(database->Name), kPreviewTables, today);

  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["backupCreatedAt"] = source.CreatedAt;
  answer["backupVersion"] = source.Version;
  answer["databaseFile"] = database->Name;
  answer["backup"] = CountsAnswer(in_backup);
  answer["current"] = CountsAnswer(today);
  return DumpCompact(answer);
}
