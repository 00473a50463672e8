// Files the engine owns: whole-file reads and crash-safe, owner-only writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Owner-only modes for everything the engine writes about its users.
constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kPrivateDirMode = 0700;

// Replaces `path` with `data` so that a reader (or a crash at any moment)
// sees either the old file or the complete new one: a temporary file in the
// same folder is written, fsynced and renamed over the target, then the
// folder is fsynced. The result has mode 0600. On failure the target is
// unchanged, the temporary file is removed, and false comes back with a
// sentence naming the path and the system's reason in `error`.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& error);

// Removes the temporary files WriteFileAtomic leaves behind when the process
// dies between creating and renaming one ("<name>.tmp.XXXXXX" in `dir`).
// Only for start-up, before anything in the folder is being written.
void RemoveStaleTemporaries(const std::string& dir);

// Reads the whole file into `out`. False when it is missing or unreadable.
bool ReadWholeFile(const std::string& path, std::string& out);

// True when `path` names an existing regular file.
bool FileExists(const std::string& path);

// Which file `path` names and in which state: equal stamps mean the file was
// neither replaced nor written in between (to the clock's resolution).
struct TFileStamp {
  bool Exists = false;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  bool operator==(const TFileStamp&) const = default;
};
TFileStamp FileStamp(const std::string& path);

// Creates `path` and any missing parents (new folders get `mode`). When
// `tighten` is set an existing final folder is chmod-ed to `mode` as well.
// False when the folder does not exist afterwards.
bool MakeDirectories(const std::string& path, unsigned mode, bool tighten = false);

// Makes every file and folder this process creates from now on owner-only
// (umask 077): the database, its journal files and everything below the
// application folder hold the fleet's books and its staff.
void RestrictNewFileModes();

// Sets `path` to `mode` when it exists and is not a symbolic link. False when
// it exists and could not be changed.
bool TightenMode(const std::string& path, unsigned mode);

// Reads the whole file into `out` like ReadWholeFile, but only when `path`
// is a regular file itself: a symbolic link (planted in a folder the engine
// serves files from) or any other kind of file is refused.
bool ReadRegularFile(const std::string& path, std::string& out);

}  // namespace platform
