/*
 * Finds, lists and deletes backup archives and pre-restore database copies in folders, and reads
 * or protects the backup password held in a configuration object. Every folder scan goes through
 * SortedFiles, which returns regular file names filtered and ordered without regard to case.
 * Because the names embed a timestamp, that order is age order: pruning deletes from the front and
 * listings walk it backwards. NewPreRestoreCopyPath and PreRestoreCopyDatabase must agree on the
 * <database>.<stamp>[_n]<suffix> layout, one writing it and the other reading it back. Password
 * members pass through the platform secret store, and no function here keeps state between calls.
 */
#include "suite/backup/backup_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/secret_store.h"
#include "suite/backup/snapshot.h"
#include "suite/core/helpers.h"

namespace fs = std::filesystem;

namespace {

constexpr long long kHour = 3600;

// An empty name is refused before the filesystem call, and any error from is_directory (missing,
// no permission) counts as not a folder instead of throwing.
bool IsDir(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() && fs::is_directory(folder, ec);
}

// Regular files of `folder` whose lower-case name passes `keep`, sorted
// ascending ignoring case.
template <typename Pred>
std::vector<std::string> SortedFiles(const std::string& folder, Pred keep) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms never throw: an unreadable folder yields an empty list, and an error
  // partway through stops the walk with the names gathered so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Entries whose type cannot be read are skipped, as are folders and other files that are not
    // regular.
    if (!it->is_regular_file(type_ec)) continue;
    std::string name = it->path().filename().string();
    // The predicate sees the lower-cased name, but the original spelling is what is kept and later
    // joined to the folder path.
    if (keep(LowerAscii(name))) names.push_back(name);
  }
  // Comparing lower-cased copies sorts "A_..." and "a_..." together, so prune and listing order
  // does not depend on how a name was typed.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return LowerAscii(a) < LowerAscii(b);
  });
  return names;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Example: " 6Hours " trims and lowers to "6hours" and gives 6 * 3600 = 21600; "monthly" or an
// empty text falls through to 86400, the same as "daily".
long long IntervalSeconds(const std::string& interval) {
  std::string name = LowerAscii(Trim(interval));
  if (name == "hourly") return kHour;
  if (name == "6hours") return 6 * kHour;
  if (name == "weekly") return 7 * 24 * kHour;
  return 24 * kHour;
}

// Kept in step with IntervalSeconds: every name that function does not know maps to "daily" in
// both.
std::string NormalizeInterval(const std::string& interval) {
  std::string name = LowerAscii(Trim(interval));
  if (name == "hourly" || name == "6hours" || name == "daily" || name == "weekly") return name;
  return "daily";
}

// Every trailing '/' and '\' is stripped before one '/' is added, so "b\" and "b//" both become
// "b/"; an empty folder gives "/".
std::string WithSlash(const std::string& folder) {
  std::string f = folder;
  while (!f.empty() && (f.back() == '/' || f.back() == '\\')) f.pop_back();
  return f + "/";
}

// With no separator the whole path is returned; a path ending in a separator gives an empty name.
std::string FileNamePart(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Only names starting with the lower-cased slug plus "_" and ending in the backup extension are
// candidates, so archives of other apps in a shared folder survive.
void PruneBackups(const std::string& folder, const std::string& slug, int keep) {
  std::string dir = Trim(folder);
  if (keep < 2 || !IsDir(dir)) return;
  const std::string prefix = LowerAscii(slug) + "_";
  std::vector<std::string> names = SortedFiles(dir, [&](const std::string& lower) {
    return lower.rfind(prefix, 0) == 0 && EndsWith(lower, kBackupExtension);
  });
  // The names carry yyyymmdd_hhnnss, so ascending order is oldest first.
  for (size_t i = 0; names.size() - i > static_cast<size_t>(keep); ++i) {
    // The loop deletes names[i] while more than keep remain from i onward; e.g. 7 names with keep
    // 5 removes names[0] and names[1]. A failed remove is ignored, so that file stays and more
    // than keep remain.
    std::error_code ec;
    fs::remove(WithSlash(dir) + names[i], ec);
  }
}

// Unlike PruneBackups, every archive in the folder is listed; matchesApp tells the screen which
// ones carry this app's slug.
void ListBackups(const std::string& folder, const std::string& location, const std::string& slug,
                 TJson& target) {
  std::string dir = Trim(folder);
  if (!IsDir(dir)) return;
  const std::string prefix = LowerAscii(slug) + "_";
  std::vector<std::string> names =
      SortedFiles(dir, [](const std::string& lower) { return EndsWith(lower, kBackupExtension); });
  // Walking the ascending list backwards puts the newest name first.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    std::string full = WithSlash(dir) + *it;
    struct stat st {};
    // When stat fails the entry is still listed, with an empty modifiedAt and a size of 0.
    bool found = ::stat(full.c_str(), &st) == 0;
    TJson entry = TJson::object();
    entry["fileName"] = *it;
    entry["fullPath"] = full;
    entry["location"] = location;
    entry["matchesApp"] = LowerAscii(*it).rfind(prefix, 0) == 0;
    entry["modifiedAt"] = found ? platform::FormatLocal(platform::Clock::from_time_t(st.st_mtime),
                                                        "%Y-%m-%d %H:%M:%S")
                                : "";
    entry["sizeBytes"] = found ? static_cast<long long>(st.st_size) : 0LL;
    target.push_back(std::move(entry));
  }
}

// Returns the revealed text untrimmed and without a length check; ReadConfiguredPassword is the
// variant that applies both.
std::string ConfiguredPassword(const TJson& config) {
  std::string plain;
  if (!platform::RevealSecret(JsonText(config, "passphrase"), plain)) return "";
  return plain;
}

// plain is cleared first so that on Unreadable or NotSet the caller never holds a value left from
// an earlier call.
TPasswordState ReadConfiguredPassword(const TJson& config, std::string& plain) {
  plain.clear();
  std::string revealed;
  if (!platform::RevealSecret(JsonText(config, "passphrase"), revealed))
    return TPasswordState::Unreadable;
  revealed = Trim(revealed);
  // The length check runs after trimming, so "  ab  " counts as 2 characters and reports NotSet.
  if (static_cast<int>(revealed.size()) < kMinPasswordChars) return TPasswordState::NotSet;
  plain = std::move(revealed);
  return TPasswordState::Ready;
}

// Example: keepCount 1000 gives 365, 1 gives 3, and a missing value gives the default 30.
int KeepCountOf(const TJson& holder) {
  return static_cast<int>(std::clamp<long long>(
      JsonInteger(holder, "keepCount").value_or(kDefaultKeepCount), kMinKeepCount, kMaxKeepCount));
}

// Example: when the stamped name already exists, the next tries put "_2", "_3" and so on before
// the suffix until FileExists finds no such file.
std::string NewPreRestoreCopyPath(const std::string& db_path, const std::string& stamp) {
  const std::string base = db_path + "." + stamp;
  std::string path = base + kPreRestoreSuffix;
  // Two restores within one second get "_2", "_3"...: names still sort by age.
  for (int n = 2; platform::FileExists(path); ++n)
    path = base + "_" + std::to_string(n) + kPreRestoreSuffix;
  return path;
}

// A name with a folder separator or ".." is rejected, so a stem returned here never contains
// either.
std::string PreRestoreCopyDatabase(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos ||
      name.find("..") != std::string::npos || !EndsWith(name, kPreRestoreSuffix))
    return "";
  // sizeof counts the terminating zero, hence the -1 to strip exactly the suffix's characters.
  std::string stem = name.substr(0, name.size() - (sizeof(kPreRestoreSuffix) - 1));
  // An older version kept one undated copy, <database>.pre_restore.bak.
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos) {
    const std::string stamp = stem.substr(dot + 1);
    // The text after the last dot counts as a stamp when it has at least 15 characters, '_' at
    // index 8 and only digits and '_', which also covers the "_n" form; anything else stays part
    // of the database name.
    const bool dated = stamp.size() >= 15 && stamp[8] == '_' &&
                       std::all_of(stamp.begin(), stamp.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || c == '_'; });
    if (dated) stem.resize(dot);
  }
  const std::string lower = LowerAscii(stem);
  // Only stems ending in .sqlite3 or .db count as databases; other files with the suffix are left
  // out of listings.
  if (!EndsWith(lower, ".sqlite3") && !EndsWith(lower, ".db")) return "";
  return stem;
}

// Names that PreRestoreCopyDatabase rejects are skipped; the rest are listed newest first, with an
// empty takenAt and a size of 0 when stat fails.
void ListPreRestoreCopies(const std::string& data_dir, TJson& target) {
  std::vector<std::string> names = SortedFiles(
      data_dir, [](const std::string& lower) { return EndsWith(lower, kPreRestoreSuffix); });
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string database = PreRestoreCopyDatabase(*it);
    if (database.empty()) continue;
    struct stat st {};
    const bool found = ::stat((WithSlash(data_dir) + *it).c_str(), &st) == 0;
    TJson entry = TJson::object();
    entry["fileName"] = *it;
    entry["databaseFile"] = database;
    entry["takenAt"] = found ? platform::FormatLocal(platform::Clock::from_time_t(st.st_mtime),
                                                     "%Y-%m-%d %H:%M:%S")
                             : "";
    entry["sizeBytes"] = found ? static_cast<long long>(st.st_size) : 0LL;
    target.push_back(std::move(entry));
  }
}

void PrunePreRestoreCopies(const std::string& data_dir, const std::string& db_file_name, int keep) {
  // The trailing "." in the prefix keeps "shop.db" from matching copies of "shop.db2".
  const std::string prefix = LowerAscii(db_file_name) + ".";
  // The length test drops the undated <database><suffix> copy, whose name is one character shorter
  // than prefix plus suffix.
  std::vector<std::string> dated = SortedFiles(data_dir, [&](const std::string& lower) {
    return lower.rfind(prefix, 0) == 0 && EndsWith(lower, kPreRestoreSuffix) &&
           lower.size() > prefix.size() + sizeof(kPreRestoreSuffix) - 1;
  });
  // The undated copy of an older version is left alone: only its owner
  // knows whether it still matters.
  for (size_t i = 0; dated.size() - i > static_cast<size_t>(std::max(keep, 0)); ++i) {
    // A negative keep is treated as 0, so every dated copy is deleted; failed removals are
    // ignored.
    std::error_code ec;
    fs::remove(WithSlash(data_dir) + dated[i], ec);
  }
}

// config is written only after ProtectSecret succeeds, so a failure leaves the old member in
// place.
bool StorePassword(TJson& config, const std::string& plain, std::string& error) {
  std::string stored;
  if (!platform::ProtectSecret(plain, stored, error)) return false;
  config["passphrase"] = stored;
  return true;
}

// A non-empty value the store does not recognise as protected is taken as plain text and protected
// in place; an error is dropped, leaving the plain value for this save.
void ProtectPasswordForSave(TJson& config) {
  std::string stored = JsonText(config, "passphrase");
  if (stored.empty() || platform::IsProtectedSecret(stored)) return;
  std::string ignored;
  StorePassword(config, stored, ignored);
}
