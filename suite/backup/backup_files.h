// Backup files in folders and the backup configuration's password member:
// helpers of the backup operations, free of manager state.
#pragma once

#include <string>

#include "suite/core/json.h"

inline constexpr char kBackupExtension[] = ".vlkbkp";
inline constexpr char kArchiveMagic[] = "VELKAN_BACKUP_ARCHIVE_V1";
inline constexpr int kMinPasswordChars = 4;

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

// Stores `plain` protected in the configuration's "passphrase". False with a
// reason when the secret store cannot be used; the member is then unchanged.
bool StorePassword(TJson& config, const std::string& plain, std::string& error);

// Protects a plain "passphrase" left by an older version or a hand edit;
// called before every save. Leaves the member as it was when the secret
// store cannot be used.
void ProtectPasswordForSave(TJson& config);
