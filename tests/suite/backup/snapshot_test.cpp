/*
 * Tests SnapshotDatabase, RestoreDatabase, ReplaceFileBytes and ReadFileBytes against real SQLite
 * files in a temporary folder. A snapshot turns a live database, including changes still only in
 * its write-ahead log, into a byte image. A restore loads an image into a live database: it
 * replaces rows in the image's tables, keeps tables only the live file has, and writes a
 * pre-restore copy when given a path. On failure it rolls back. Every call gets the work
 * subfolder, which must be empty again afterwards.
 */
#include "suite/backup/snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/suite/backup/backup_fixture.h"
#include "tests/support/engine_harness.h"

namespace {

class Snapshot : public ::testing::Test {
 protected:
  // Every test path lives inside this fixture's own TempDir, so tests never share files.
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string Work() const { return dir_.path() + "/work"; }
  // The work folder is created up front because several tests assert it is empty after a call.
  void SetUp() override { std::filesystem::create_directories(Work()); }
  testsupport::TempDir dir_{"snap"};
};

// Two tables like the ledger's: an AUTOINCREMENT one and a plain one.
void MakeSchema(TestDb& db) {
  // WAL mode lets committed writes stay in the -wal file, which the first test relies on.
  db.Exec(
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE vehicles (id INTEGER PRIMARY KEY AUTOINCREMENT, plate TEXT NOT NULL);"
      "CREATE TABLE notes (body TEXT);");
}

TEST_F(Snapshot, ImageHoldsChangesStillInTheWriteAheadLog) {
  TestDb live(Path("fleet.sqlite3"));
  MakeSchema(live);
  // Setting wal_autocheckpoint to 0 stops SQLite from moving the insert into the main file. The
  // row then exists only in -wal, which the size check confirms.
  live.Exec("PRAGMA wal_autocheckpoint=0; INSERT INTO vehicles (plate) VALUES ('KDP882M');");
  ASSERT_GT(std::filesystem::file_size(Path("fleet.sqlite3-wal")), 0u);

  TBytes image;
  ASSERT_TRUE(SnapshotDatabase(Path("fleet.sqlite3"), Work(), image));
  WriteAll(Path("copy.sqlite3"), image);
  TestDb copy(Path("copy.sqlite3"));
  EXPECT_EQ(copy.Text("SELECT plate FROM vehicles"), "KDP882M");
  EXPECT_TRUE(std::filesystem::is_empty(Work())) << "the temporary snapshot is removed";
}

TEST_F(Snapshot, MissingFileFailsAndNonDatabaseFallsBackToRawBytes) {
  TBytes image = "junk";
  // A missing source fails and clears the output, so the "junk" preset becomes empty.
  EXPECT_FALSE(SnapshotDatabase(Path("absent.sqlite3"), Work(), image));
  EXPECT_EQ(image, "");
  WriteAll(Path("notes.db"), "not a database at all");
  // A file SQLite cannot read is still returned, byte for byte.
  ASSERT_TRUE(SnapshotDatabase(Path("notes.db"), Work(), image));
  EXPECT_EQ(image, "not a database at all");
}

TEST_F(Snapshot, RestoreRefusesShortAndForeignImages) {
  TestDb live(Path("fleet.sqlite3"));
  MakeSchema(live);
  std::string error;
  // A 99-byte image is refused as incomplete. 100 zero bytes pass that check but fail when opened.
  // An empty copy path asks for no pre-restore copy.
  EXPECT_FALSE(RestoreDatabase(Path("fleet.sqlite3"), Work(), TBytes(99, 'S'), "", error));
  EXPECT_EQ(error, "Backup copy appears incomplete.");
  EXPECT_FALSE(RestoreDatabase(Path("fleet.sqlite3"), Work(), TBytes(100, '\0'), "", error));
  EXPECT_EQ(error, "Backup copy could not be opened.");
}

TEST_F(Snapshot, RestoreReplacesEveryRowAndCountersContinueFromTheImage) {
  TBytes image;
  {
    TestDb old(Path("old.sqlite3"));
    MakeSchema(old);
    // Inserting two rows and deleting the second leaves the AUTOINCREMENT counter at 2 with only
    // id 1. The table name contains a doubled quote to exercise quoting.
    old.Exec(
        "INSERT INTO vehicles (plate) VALUES ('KAA111A'),('KBB222B');"
        "DELETE FROM vehicles WHERE plate='KBB222B';"  // counter 2, one row
        "CREATE TABLE \"odd\"\"name\" (v TEXT); INSERT INTO \"odd\"\"name\" VALUES ('quoted');"
        "INSERT INTO notes VALUES ('from image');");
  }
  ASSERT_TRUE(SnapshotDatabase(Path("old.sqlite3"), Work(), image));

  TestDb live(Path("fleet.sqlite3"));
  MakeSchema(live);
  // The live file has three vehicles (counter 3), its own note and a table the image lacks.
  live.Exec(
      "CREATE TABLE \"odd\"\"name\" (v TEXT);"
      "CREATE TABLE live_only (v TEXT); INSERT INTO live_only VALUES ('kept');"
      "INSERT INTO vehicles (plate) VALUES ('KCC333C'),('KDD444D'),('KEE555E');"
      "INSERT INTO notes VALUES ('live note');");
  std::string error;
  ASSERT_TRUE(RestoreDatabase(Path("fleet.sqlite3"), Work(), image, Path("copy.bak"), error))
      << error;

  // Text joins columns with ',' here. Only the image's single row remains.
  EXPECT_EQ(live.Text("SELECT id, plate FROM vehicles"), "1,KAA111A");
  EXPECT_EQ(live.Text("SELECT body FROM notes"), "from image");
  EXPECT_EQ(live.Text("SELECT v FROM \"odd\"\"name\""), "quoted");
  EXPECT_EQ(live.Text("SELECT v FROM live_only"), "kept");
  live.Exec("INSERT INTO vehicles (plate) VALUES ('KFF666F');");
  // The next id is 3, not 4: the image's counter of 2 replaced the live counter of 3.
  EXPECT_EQ(live.Text("SELECT id FROM vehicles WHERE plate='KFF666F'"), "3");

  // The state before the restore is kept beside the database.
  WriteAll(Path("pre.sqlite3"), ReadAll(Path("copy.bak")));
  TestDb pre(Path("pre.sqlite3"));
  EXPECT_EQ(pre.Text("SELECT count(*) FROM vehicles"), "3");
  EXPECT_TRUE(std::filesystem::is_empty(Work()));
}

// The image's vehicles table has no plate column, which the live schema declares NOT NULL.
TEST_F(Snapshot, ImageLackingAColumnLeavesLiveDataIntact) {
  TBytes image;
  {
    TestDb old(Path("old.sqlite3"));
    old.Exec(
        "CREATE TABLE vehicles (id INTEGER PRIMARY KEY AUTOINCREMENT);"
        "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('image');"
        "INSERT INTO vehicles DEFAULT VALUES;");
  }
  ASSERT_TRUE(SnapshotDatabase(Path("old.sqlite3"), Work(), image));
  TestDb live(Path("fleet.sqlite3"));
  MakeSchema(live);
  live.Exec("INSERT INTO vehicles (plate) VALUES ('KCC333C'); INSERT INTO notes VALUES ('live');");
  const std::string before = ReadAll(Path("fleet.sqlite3"));

  WriteAll(Path("earlier.bak"), "an earlier restore's copy");

  std::string error;
  EXPECT_FALSE(RestoreDatabase(Path("fleet.sqlite3"), Work(), image, Path("copy.bak"), error));
  // The error names the column problem. The checks below show the live rows survive unchanged.
  EXPECT_NE(error.find("column"), std::string::npos) << error;
  EXPECT_EQ(live.Text("SELECT plate FROM vehicles"), "KCC333C");
  EXPECT_EQ(live.Text("SELECT body FROM notes"), "live");
  // Nothing changed, so the failed restore's own copy is dropped; an
  // earlier copy is untouched.
  EXPECT_FALSE(std::filesystem::exists(Path("copy.bak")));
  EXPECT_EQ(ReadAll(Path("earlier.bak")), "an earlier restore's copy");
  EXPECT_TRUE(std::filesystem::is_empty(Work()));
}

TEST_F(Snapshot, WholeFileIsWrittenOnlyWhereNoDatabaseExists) {
  TBytes image;
  {
    TestDb old(Path("old.sqlite3"));
    MakeSchema(old);
    old.Exec("INSERT INTO vehicles (plate) VALUES ('KAA111A');");
  }
  ASSERT_TRUE(SnapshotDatabase(Path("old.sqlite3"), Work(), image));
  std::string error;
  // When no database exists at the target, the image is written whole and byte-identical, and the
  // missing "new" folder is created.
  ASSERT_TRUE(RestoreDatabase(Path("new/fleet.sqlite3"), Work(), image, "", error)) << error;
  EXPECT_EQ(ReadAll(Path("new/fleet.sqlite3")), image);

  // A file that is there but is no database cannot take the copy; it is
  // left exactly as it was rather than swapped for the image.
  WriteAll(Path("broken.sqlite3"), std::string(4096, 'x'));
  // An existing non-database file is refused and left exactly as it was.
  EXPECT_FALSE(RestoreDatabase(Path("broken.sqlite3"), Work(), image, "", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadAll(Path("broken.sqlite3")), std::string(4096, 'x'));
}

TEST_F(Snapshot, ReplaceFileBytesCreatesFoldersAndReplacesWhole) {
  std::string error;
  // Creates the nested a/b/c folders. The second call replaces the whole contents, so the shorter
  // "2nd" leaves no tail of "first".
  ASSERT_TRUE(ReplaceFileBytes(Path("a/b/c/file.bin"), "first", error)) << error;
  ASSERT_TRUE(ReplaceFileBytes(Path("a/b/c/file.bin"), "2nd", error)) << error;
  EXPECT_EQ(ReadAll(Path("a/b/c/file.bin")), "2nd");
  // The written file is readable and writable by its owner only.
  EXPECT_EQ(
      std::filesystem::status(Path("a/b/c/file.bin")).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  WriteAll(Path("plain"), "x");
  // The parent path runs through a regular file. The error names the folder that could not be
  // created.
  EXPECT_FALSE(ReplaceFileBytes(Path("plain/sub/file.bin"), "y", error));
  EXPECT_EQ(error, "Could not create directory: " + Path("plain/sub"));
  TBytes got;
  // A missing file returns false.
  EXPECT_FALSE(ReadFileBytes(Path("none"), got));
  EXPECT_TRUE(ReadFileBytes(Path("a/b/c/file.bin"), got));
  EXPECT_EQ(got, "2nd");
}

}  // namespace
