/*
 * Exercises the platform file helpers, each test in its own fresh folder under /tmp that TearDown
 * removes. WriteFileAtomic must leave the target mode 0600 even over a widened file, keep embedded
 * NUL bytes, leave no temporary behind, and on failure name the path and leave an existing folder
 * in place. RemoveStaleTemporaries removes, of these names, only the file
 * "velkan_rbac.json.tmp.Ab12Cd"; the folder, the bare ".tmp.ABCDEF" and the shorter suffixes stay.
 * ReadWholeFile and FileExists reject folders and missing paths, and MakeDirectories narrows an
 * existing folder's mode only when asked.
 */
#include "platform/files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in tmpl itself, so dir_ is copied from tmpl only after the call
    // succeeds.
    char tmpl[] = "/tmp/tarovelo-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  unsigned Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits from
    // st_mode.
    return st.st_mode & 07777;
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    // directory_iterator gives no fixed order, so checks on more than one entry sort the names
    // first.
    for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  std::string dir_;
};

TEST_F(FilesTest, AtomicWriteCreatesAndReplacesOwnerOnly) {
  const std::string path = dir_ + "/store.json";
  std::string error, back;
  ASSERT_TRUE(platform::WriteFileAtomic(path, "first", error)) << error;
  EXPECT_EQ(Mode(path), 0600u);
  // Even a file someone widened comes back owner-only after a save.
  chmod(path.c_str(), 0644);
  // Built with an explicit length of 7, so the NUL inside is written and read back.
  ASSERT_TRUE(platform::WriteFileAtomic(path, std::string("sec\0ond", 7), error)) << error;
  ASSERT_TRUE(platform::ReadWholeFile(path, back));
  EXPECT_EQ(back, std::string("sec\0ond", 7));
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"store.json"});  // no temporary left
}

TEST_F(FilesTest, AtomicWriteFailureLeavesTargetAndNamesThePath) {
  std::string error;
  // The parent folder "missing" does not exist, so the write cannot succeed.
  EXPECT_FALSE(platform::WriteFileAtomic(dir_ + "/missing/x.json", "data", error));
  EXPECT_NE(error.find(dir_ + "/missing/x.json"), std::string::npos) << error;

  // A target that is a folder cannot be replaced; the folder stays.
  fs::create_directory(dir_ + "/taken");
  EXPECT_FALSE(platform::WriteFileAtomic(dir_ + "/taken", "data", error));
  EXPECT_TRUE(fs::is_directory(dir_ + "/taken"));
  EXPECT_EQ(Entries(), std::vector<std::string>{"taken"});
}

TEST_F(FilesTest, StaleTemporariesAreRemovedAndNothingElse) {
  std::string error;
  // Each name is written with WriteFileAtomic itself; no temporaries from these writes remain to
  // confuse the check.
  for (const char* name : {"velkan_rbac.json.tmp.Ab12Cd", "velkan_rbac.json", "notes.tmp.txt",
                           "x.tmp.short", ".tmp.ABCDEF"})
    ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/" + name, "x", error)) << error;
  fs::create_directory(dir_ + "/folder.tmp.ABCDEF");
  platform::RemoveStaleTemporaries(dir_);
  auto names = Entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".tmp.ABCDEF", "folder.tmp.ABCDEF", "notes.tmp.txt",
                                             "velkan_rbac.json", "x.tmp.short"}));
}

TEST_F(FilesTest, ReadAndExistsDistinguishFilesFromFolders) {
  std::string out = "kept";
  // On failure the output string keeps its earlier value.
  EXPECT_FALSE(platform::ReadWholeFile(dir_ + "/nope", out));
  EXPECT_EQ(out, "kept");
  EXPECT_FALSE(platform::FileExists(dir_));
  EXPECT_FALSE(platform::FileExists(dir_ + "/nope"));
}

TEST_F(FilesTest, MakeDirectoriesBuildsParentsAndTightens) {
  const std::string deep = dir_ + "/a/b/c/";
  ASSERT_TRUE(platform::MakeDirectories(deep, 0700));
  EXPECT_EQ(Mode(dir_ + "/a/b/c"), 0700u);
  chmod((dir_ + "/a/b/c").c_str(), 0755);
  // On an existing folder, MakeDirectories succeeds and leaves its 0755 mode unless tighten is
  // true.
  ASSERT_TRUE(platform::MakeDirectories(deep, 0700));
  EXPECT_EQ(Mode(dir_ + "/a/b/c"), 0755u);  // not asked to tighten
  ASSERT_TRUE(platform::MakeDirectories(deep, 0700, /*tighten=*/true));
  EXPECT_EQ(Mode(dir_ + "/a/b/c"), 0700u);

  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/file", "x", error));
  // A path through a regular file cannot become a folder, so MakeDirectories returns false.
  EXPECT_FALSE(platform::MakeDirectories(dir_ + "/file/sub", 0700));
}

}  // namespace
