/*
 * Tests the platform secret store with XDG_CONFIG_HOME pointed at a fresh temporary folder, so the
 * key file is created and removed there. ProtectSecret seals a value with a per-user key that is
 * made on first use, and RevealSecret opens it again. The tests check the key's file modes and
 * that sealing twice gives different output. They also check that plain values pass through, while
 * tampered, malformed, keyless or foreign-key values fail.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace {

class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's and creates the folder. Redirecting XDG_CONFIG_HOME keeps the key
    // out of the real account's config.
    char tmpl[] = "/tmp/tarovelo-secret-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    // An empty old_ is taken as "was not set", so the variable is removed rather than set to
    // empty.
    if (old_.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, old_;
};

TEST_F(SecretStore, ProtectsWithAPrivateKeyCreatedOnFirstUse) {
  std::string stored, error, plain;
  ASSERT_TRUE(platform::ProtectSecret("s3cret pass", stored, error)) << error;
  EXPECT_TRUE(platform::IsProtectedSecret(stored));
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  EXPECT_EQ(platform::SecretStoreDir(), dir_ + "/tarovelo");

  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/tarovelo/secret.key").c_str(), &st), 0);
  // The key must be 32 bytes and readable only by the owner. Its folder is owner-only as well
  // (0700).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((dir_ + "/tarovelo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(platform::RevealSecret(stored, plain));
  EXPECT_EQ(plain, "s3cret pass");
  std::string again;
  ASSERT_TRUE(platform::ProtectSecret("s3cret pass", again, error));
  EXPECT_NE(again, stored);  // a fresh nonce every time
}

TEST_F(SecretStore, PlainValuesPassAndForeignOrDamagedValuesDoNot) {
  std::string plain;
  ASSERT_TRUE(platform::RevealSecret("typed-by-hand", plain));
  EXPECT_EQ(plain, "typed-by-hand");

  std::string stored, error;
  ASSERT_TRUE(platform::ProtectSecret("pw-1234", stored, error));
  std::string tampered = stored;
  // Flips one character near the end between 'A' and 'B'. The value keeps its protected prefix but
  // no longer opens.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(platform::RevealSecret(tampered, plain));
  // A failed reveal leaves the output empty rather than partly filled.
  EXPECT_EQ(plain, "");
  EXPECT_FALSE(platform::RevealSecret(std::string(platform::kProtectedPrefix) + "@@", plain));

  // A lost key is not replaced by reading: a new key could open nothing
  // sealed before, and would hide the loss.
  std::filesystem::remove(dir_ + "/tarovelo/secret.key");
  // With the key removed, reveal fails and does not recreate the key, as the next line checks.
  EXPECT_FALSE(platform::RevealSecret(stored, plain));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/tarovelo/secret.key"));
  // Another account's key (here: a new key made by sealing something
  // else) cannot open the value either.
  std::string other;
  // Sealing again creates a brand-new key, and that key cannot open the value sealed under the
  // removed one.
  ASSERT_TRUE(platform::ProtectSecret("x", other, error));
  EXPECT_FALSE(platform::RevealSecret(stored, plain));
}

}  // namespace
