// Small SQLite helpers and a manager fixture for the backup tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base64.h"
#include "suite/backup/container.h"
#include "suite/core/helpers.h"
#include "tests/suite/core/core_fixture.h"

// One open connection; Exec fails the test on error, Text reads one value.
class TestDb {
 public:
  explicit TestDb(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << path;
    sqlite3_busy_timeout(db_, 5000);
  }
  ~TestDb() { sqlite3_close_v2(db_); }
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  void Exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
  }
  // Every row of the query, columns joined by ',' and rows by ';'.
  std::string Text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return "";
    }
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!out.empty()) out += ";";
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) out += ",";
        auto* t = sqlite3_column_text(st, i);
        out += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
    }
    sqlite3_finalize(st);
    return out;
  }
  sqlite3* raw() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A manager on a temporary application folder whose secret store lives in
// the same temporary folder.
class BackupTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    config_home_.emplace("XDG_CONFIG_HOME", (root_ + "/config").c_str());
  }
  void TearDown() override {
    CoreTest::TearDown();
    config_home_.reset();
  }

  // A file entry of an archive holding `bytes`.
  static TJson Entry(const std::string& name, const std::string& kind, const std::string& bytes,
                     bool good_sha = true) {
    TJson e = TJson::object();
    e["name"] = name;
    e["kind"] = kind;
    e["size"] = bytes.size();
    e["sha256"] = good_sha ? Sha256Hex(bytes) : Sha256Hex(bytes + "x");
    e["dataBase64"] = platform::Base64Encode(bytes);
    return e;
  }
  static TJson Archive(TJson files, const std::string& slug = "tarovelo-fleet") {
    TJson a = TJson::object();
    a["magic"] = "VELKAN_BACKUP_ARCHIVE_V1";
    a["appSlug"] = slug;
    a["appName"] = "Tarovelo Fleet";
    a["version"] = "1.2.0";
    a["createdAt"] = "2026-03-01 18:30:05";
    a["machineId"] = "VLM-000000000000";
    a["files"] = std::move(files);
    return a;
  }
  // The restore route with a sealed archive in "dataBase64".
  Answer Restore(const TJson& archive, const std::string& seal_with,
                 const std::string& passphrase) {
    TJson body = TJson::object();
    body["passphrase"] = passphrase;
    body["dataBase64"] = platform::Base64Encode(SealBackup(DumpCompact(archive), seal_with));
    return Call("POST", "/api/velkan/backup/restore", DumpCompact(body));
  }
  bool DataExists(const std::string& name) {
    return std::filesystem::exists(app_ + "data/" + name);
  }

  std::optional<ScopedEnv> config_home_;
};
