#include "suite/backup/snapshot.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "suite/core/helpers.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSnapshotBusyMs = 4000;
constexpr int kRestoreBusyMs = 5000;
constexpr size_t kMinImageBytes = 100;  // a database header alone is 100 bytes
constexpr char kSqliteHeader[] = "SQLite format 3";

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using TDb = std::unique_ptr<sqlite3, CloseDb>;

struct FinalizeStmt {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using TStmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

TDb Open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  TDb db(raw);
  if (rc != SQLITE_OK) db.reset();
  return db;
}

// A name unique to this thread and moment, so a snapshot and a restore
// running side by side never share a file.
std::string WorkFile(const std::string& work_dir, const char* prefix) {
  std::ostringstream name;
  name << prefix << std::hash<std::thread::id>{}(std::this_thread::get_id()) << "_"
       << platform::MonotonicMs() << ".sqlite3";
  std::string dir = work_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + name.str();
}

// The file and the journal files SQLite may have left beside it.
void RemoveDbFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

std::string QuoteIdent(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    q += c;
    if (c == '"') q += '"';
  }
  return q + "\"";
}

std::string QuoteLiteral(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    q += c;
    if (c == '\'') q += '\'';
  }
  return q + "'";
}

std::string DbError(sqlite3* db, const char* fallback) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return msg && *msg ? msg : fallback;
}

// Runs the copy itself; false with SQLite's message.
bool CopyTables(const std::string& db_path, const std::string& image_path, std::string& error) {
  TDb db = Open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
  if (!db) {
    error = "Could not open the database for the restore.";
    return false;
  }
  sqlite3_busy_timeout(db.get(), kRestoreBusyMs);
  std::string attach = "ATTACH DATABASE " + QuoteLiteral(image_path) + " AS bkp_src;";
  if (sqlite3_exec(db.get(), attach.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = DbError(db.get(), "The backup copy could not be attached.");
    return false;
  }
  std::vector<std::string> tables;
  bool has_sequence = false;
  {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT name FROM bkp_src.sqlite_master WHERE type='table';", -1,
                       &raw, nullptr);
    TStmt list(raw);
    int rc = SQLITE_ERROR;
    while (list && (rc = sqlite3_step(list.get())) == SQLITE_ROW) {
      auto* text = sqlite3_column_text(list.get(), 0);
      std::string name = text ? reinterpret_cast<const char*>(text) : "";
      std::string lower = LowerAscii(name);
      if (lower == "sqlite_sequence")
        has_sequence = true;
      else if (lower.rfind("sqlite_", 0) != 0)
        tables.push_back(name);
    }
    if (rc != SQLITE_DONE) {
      error = DbError(db.get(), "The backup copy could not be read.");
      list.reset();
      sqlite3_exec(db.get(), "DETACH DATABASE bkp_src;", nullptr, nullptr, nullptr);
      return false;
    }
  }
  // Foreign keys are switched off outside the transaction (the pragma is a
  // no-op inside one), so parent and child tables can be refilled in any
  // order. BEGIN IMMEDIATE takes the write lock before the first delete:
  // the fleet store cannot slip a write in between.
  std::string sql = "PRAGMA foreign_keys=OFF; BEGIN IMMEDIATE;";
  for (const std::string& t : tables) {
    std::string q = QuoteIdent(t);
    sql +=
        " DELETE FROM main." + q + "; INSERT INTO main." + q + " SELECT * FROM bkp_src." + q + ";";
  }
  if (has_sequence)
    sql +=
        " DELETE FROM main.sqlite_sequence; INSERT INTO main.sqlite_sequence SELECT * FROM "
        "bkp_src.sqlite_sequence;";
  sql += " COMMIT; PRAGMA foreign_keys=ON;";
  bool ok = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) {
    error = DbError(db.get(), "The backup copy could not be restored.");
    sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_exec(db.get(), "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db.get(), "DETACH DATABASE bkp_src;", nullptr, nullptr, nullptr);
  return ok;
}

// Writes `bytes` as a new file at `path` and refuses to replace anything:
// link() fails when the name exists, even if another process created it a
// moment ago.
bool CreateFileExclusive(const std::string& path, const TBytes& bytes, std::string& error) {
  std::string staged = path + ".new_" + std::to_string(platform::MonotonicMs());
  if (!ReplaceFileBytes(staged, bytes, error)) return false;
  int rc = ::link(staged.c_str(), path.c_str());
  int err = errno;
  ::unlink(staged.c_str());
  if (rc != 0) {
    error = err == EEXIST ? "The database file exists and was left unchanged."
                          : "Could not write " + path + ": " + std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace

bool ReadFileBytes(const std::string& path, TBytes& out) {
  out.clear();
  if (!platform::FileExists(path)) return false;
  return platform::ReadWholeFile(path, out);
}

bool ReplaceFileBytes(const std::string& path, const TBytes& bytes, std::string& error) {
  std::string folder = fs::absolute(path).parent_path().string();
  if (!folder.empty() && !fs::is_directory(folder) &&
      !platform::MakeDirectories(folder, platform::kPrivateDirMode)) {
    error = "Could not create directory: " + folder;
    return false;
  }
  return platform::WriteFileAtomic(path, bytes, error);
}

bool SnapshotDatabase(const std::string& db_path, const std::string& work_dir, TBytes& image) {
  image.clear();
  if (!platform::FileExists(db_path)) return false;
  std::string snap = WorkFile(work_dir, "snap_");
  bool done = false;
  {
    TDb src = Open(db_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
    TDb dst = src ? Open(snap, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX)
                  : TDb();
    if (src && dst) {
      sqlite3_busy_timeout(src.get(), kSnapshotBusyMs);
      if (sqlite3_backup* b = sqlite3_backup_init(dst.get(), "main", src.get(), "main")) {
        done = sqlite3_backup_step(b, -1) == SQLITE_DONE;
        sqlite3_backup_finish(b);
      }
    }
    dst.reset();  // the destination closes first, as its pages are final
  }
  if (done && ReadFileBytes(snap, image)) {
    RemoveDbFiles(snap);
    return true;
  }
  RemoveDbFiles(snap);
  // NOTE: the raw file lacks whatever is still only in the write-ahead log;
  // it is the best that can be had when the online backup is impossible.
  return ReadFileBytes(db_path, image);
}

bool RestoreDatabase(const std::string& db_path, const std::string& work_dir, const TBytes& image,
                     const std::string& copy_path, std::string& error) {
  error.clear();
  if (image.size() < kMinImageBytes) {
    error = kRestoreTooShort;
    return false;
  }
  if (image.compare(0, sizeof(kSqliteHeader) - 1, kSqliteHeader) != 0) {
    error = kRestoreNotSqlite;
    return false;
  }
  if (!platform::FileExists(db_path)) return CreateFileExclusive(db_path, image, error);

  bool copied = false;
  if (!copy_path.empty()) {
    TBytes current;
    std::string ignored;
    if (SnapshotDatabase(db_path, work_dir, current))
      copied = ReplaceFileBytes(copy_path, current, ignored);  // best effort
  }

  std::string image_path = WorkFile(work_dir, "restore_");
  bool ok = ReplaceFileBytes(image_path, image, error) && CopyTables(db_path, image_path, error);
  RemoveDbFiles(image_path);
  // The database is unchanged after a failure, so the copy only repeats it;
  // keeping it would push an older, still useful copy out of the kept few.
  if (!ok && copied) ::unlink(copy_path.c_str());
  // NOTE: a failed copy is not followed by replacing the file whole: the
  // fleet store holds it open, and a file swapped under an open connection
  // silently loses every later write. The database stays as it was.
  return ok;
}

bool CountTableRows(const std::string& db_path, const std::vector<std::string>& tables,
                    std::vector<long long>& counts) {
  counts.assign(tables.size(), -1);
  if (!platform::FileExists(db_path)) return false;
  TDb db = Open(db_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
  if (!db) return false;
  sqlite3_busy_timeout(db.get(), kSnapshotBusyMs);
  // Reading the schema is the first access: a file that is no database
  // fails here rather than counting as empty.
  if (sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) !=
      SQLITE_OK)
    return false;
  for (size_t i = 0; i < tables.size(); ++i) {
    const std::string sql = "SELECT count(*) FROM " + QuoteIdent(tables[i]) + ";";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      continue;  // no such table: stays -1
    }
    TStmt stmt(raw);
    if (sqlite3_step(stmt.get()) == SQLITE_ROW) counts[i] = sqlite3_column_int64(stmt.get(), 0);
  }
  return true;
}
