// Whole-file helpers and the live database snapshot and restore. Free
// functions without state; safe to call from any thread while the fleet
// store keeps the same database open (SQLite's file locks arbitrate).
#pragma once

#include <string>
#include <vector>

#include "suite/backup/container.h"

inline constexpr char kRestoreTooShort[] = "Backup copy appears incomplete.";
inline constexpr char kRestoreNotSqlite[] = "Backup copy could not be opened.";
inline constexpr char kPreRestoreSuffix[] = ".pre_restore.bak";

// The whole file; false (and empty `out`) when it does not exist or cannot
// be read.
bool ReadFileBytes(const std::string& path, TBytes& out);

// Replaces `path` with `bytes` atomically (a reader sees the old or the new
// file, never a mix) with mode 0600, creating missing folders first. False
// with a sentence in `error` ("Could not create directory: <folder>" or the
// file system's reason); the old file is then unchanged.
bool ReplaceFileBytes(const std::string& path, const TBytes& bytes, std::string& error);

// A consistent image of the database at `db_path`, changes still in its
// write-ahead log included, through SQLite's online backup from a read-only
// connection; the temporary copy lives in `work_dir` and is removed. When
// the online backup is impossible the raw file is read instead. False when
// the file does not exist.
bool SnapshotDatabase(const std::string& db_path, const std::string& work_dir, TBytes& image);

// Puts `image` into the live database at `db_path`: every table of the image
// is emptied and refilled in one immediate transaction (AUTOINCREMENT
// counters included), after a snapshot of the current state was saved at
// `copy_path` (none when empty; see NewPreRestoreCopyPath). A failed copy
// rolls back whole, leaves the database as it was and removes the snapshot
// it saved (other files are never touched); the error text says why. Only
// when no database file exists is the image written as the new file.
bool RestoreDatabase(const std::string& db_path, const std::string& work_dir, const TBytes& image,
                     const std::string& copy_path, std::string& error);

// Rows in each of `tables` of the database at `db_path`, opened read-only;
// -1 for a table it does not have. False when it cannot be opened as a
// database.
bool CountTableRows(const std::string& db_path, const std::vector<std::string>& tables,
                    std::vector<long long>& counts);
