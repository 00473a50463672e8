// Backup files in folders and the backup configuration's password member:
// helpers of the backup operations, free of manager state.
#pragma once

#include <string>

#include "suite/core/json.h"

inline constexpr char kBackupExtension[] = ".vlkbkp";
inline constexpr char kArchiveMagic[] = "VELKAN_BACKUP_ARCHIVE_V1";
inline constexpr int kMinPasswordChars = 4;
inline constexpr int kDefaultKeepCount = 30;
inline constexpr int kMinKeepCount = 3;
inline constexpr int kMaxKeepCount = 365;
// Pre-restore copies kept per database; older ones are deleted after a
// restore succeeds.
inline constexpr int kPreRestoreCopiesKept = 5;

// Said wherever a stored password exists but this account cannot open it
// (the per-user key is gone: another account or computer, a cleaned profile).
inline constexpr char kPasswordUnreadable[] =
    "Backup password cannot be read on this account: enter it again.";

// Seconds of an interval name ("hourly", "6hours", "daily", "weekly",
// trimmed, any case); anything else counts as daily.
long long IntervalSeconds(const std::string& interval);

// The interval name as stored: one of the four, else "daily".
std::string NormalizeInterval(const std::string& interval);

// `folder` with exactly one trailing '/'.
std::string WithSlash(const std::string& folder);

// The part after the last '/' or '\'.
std::string FileNamePart(const std::string& path);

// Deletes the oldest slug + "_*.vlkbkp" files of `folder` (names sorted
// ignoring case) until `keep` remain. Does nothing for keep < 2 or a
// missing folder; other files are never touched.
void PruneBackups(const std::string& folder, const std::string& slug, int keep);

// Appends one listing entry per *.vlkbkp file of `folder`, newest name
// first, labelled `location`.
void ListBackups(const std::string& folder, const std::string& location, const std::string& slug,
                 TJson& target);

// The configured backup password in plain text (empty when none is set or
// when a protected value cannot be opened on this account).
std::string ConfiguredPassword(const TJson& config);

enum class TPasswordState {
  NotSet,      // no password, or one shorter than kMinPasswordChars
  Ready,       // `plain` holds it, trimmed
  Unreadable,  // stored protected, but this account cannot open it
};
// The configured password and what can be done with it.
TPasswordState ReadConfiguredPassword(const TJson& config, std::string& plain);

// The stored keepCount as a whole number clamped to kMinKeepCount..
// kMaxKeepCount; kDefaultKeepCount when it is missing or no whole number.
int KeepCountOf(const TJson& holder);

// Pre-restore copies: a snapshot of a database taken just before a restore,
// kept beside it as <database file name>.<yyyymmdd_hhnnss>[_n].pre_restore.bak.
// The name for a copy of `db_path` taken at `stamp` ("yyyymmdd_hhnnss") that
// no file has yet.
std::string NewPreRestoreCopyPath(const std::string& db_path, const std::string& stamp);
// The database file name a copy belongs to; empty when `name` is not a
// pre-restore copy's bare name (folders, "..", other files).
std::string PreRestoreCopyDatabase(const std::string& name);
// Listing entries {fileName, databaseFile, takenAt, sizeBytes} of the copies
// in `data_dir`, newest first.
void ListPreRestoreCopies(const std::string& data_dir, TJson& target);
// Deletes the oldest dated copies of `db_file_name` in `data_dir` until
// `keep` remain.
void PrunePreRestoreCopies(const std::string& data_dir, const std::string& db_file_name, int keep);

// Stores `plain` protected in the configuration's "passphrase". False with a
// reason when the secret store cannot be used; the member is then unchanged.
bool StorePassword(TJson& config, const std::string& plain, std::string& error);

// Protects a plain "passphrase" left by an older version or a hand edit;
// called before every save. Leaves the member as it was when the secret
// store cannot be used.
void ProtectPasswordForSave(TJson& config);
