/*
 * Tests the backup container: a password seals plaintext into five '|'-separated fields (magic,
 * hex salt, hex nonce, hex tag, Base64 ciphertext), and the same password opens it again. The
 * helpers it rests on are tested too: hex, Base64 decoding, digest comparison, the counter
 * keystream and random bytes. Open wraps OpenBackup, so each test compares one string, with
 * "<refused>" standing for failure. A fixed vector pins the whole format, while the other tests
 * cover tampering, malformed text, fresh randomness per seal and block counters in large texts.
 */
#include "suite/backup/container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64.h"
#include "suite/core/helpers.h"

namespace {

// Sealed with password "sacco-2026", salt 00..0f and nonce 10..1f. Worked
// out independently of this code (a short script over hashlib and hmac
// following the container's rules); it pins every byte of the format.
constexpr char kVectorPlain[] = "Stage receipt REM-2026-0001 \u2713 KES 1,250.00";
constexpr char kVectorPassword[] = "sacco-2026";
constexpr char kVectorContainer[] =
    "VLKBKP1|000102030405060708090a0b0c0d0e0f|101112131415161718191a1b1c1d1e1f|"
    "ad1ebea6ad0b23e27c63cbc925e8c03295798a9771fc6b2d4b3ac1b64f41c369|"
    "nNv8eHlESaymZgnigWMX7lSCzUcPSqGygDE95gne2vBP3teaBQtzq3DhAJY=";

// Consecutive byte values starting at from; for example, Bytes(16, 16) gives 0x10 through 0x1f,
// the nonce of the vector.
std::string Bytes(int from, int count) {
  std::string b;
  for (int i = 0; i < count; ++i) b.push_back(static_cast<char>(from + i));
  return b;
}

// The error is written whether or not the open succeeds, so a caller that prefills it can see that
// a successful open cleared it.
std::string Open(const std::string& container, const std::string& password, std::string* error) {
  std::string plain;
  std::string err;
  bool ok = OpenBackup(container, password, plain, err);
  if (error) *error = err;
  return ok ? plain : "<refused>";
}

// Empty fields are kept, so a trailing '|' yields an empty last field: "a||b|" splits into "a",
// "", "b", "".
std::vector<std::string> Fields(const std::string& c) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t bar; (bar = c.find('|', at)) != std::string::npos; at = bar + 1)
    out.push_back(c.substr(at, bar - at));
  out.push_back(c.substr(at));
  return out;
}

// Fixing the salt and nonce makes sealing deterministic, so the output can be compared with the
// vector.
TEST(Container, FixedVectorSealsAndOpensByteForByte) {
  EXPECT_EQ(SealBackupWith(kVectorPlain, kVectorPassword, Bytes(0, 16), Bytes(16, 16)),
            kVectorContainer);
  EXPECT_EQ(Open(kVectorContainer, kVectorPassword, nullptr), kVectorPlain);
}

// Hex lengths are twice the byte counts: 32 for the 16-byte salt and nonce, 64 for the 32-byte
// tag.
TEST(Container, EmptyPlaintextHasEmptyFifthFieldAndOpens) {
  std::string c = SealBackup("", "pw");
  auto f = Fields(c);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0], "VLKBKP1");
  EXPECT_EQ(f[1].size(), 32u);
  EXPECT_EQ(f[2].size(), 32u);
  EXPECT_EQ(f[3].size(), 64u);
  EXPECT_EQ(f[4], "");
  std::string error = "x";
  EXPECT_EQ(Open(c, "pw", &error), "");
  EXPECT_EQ(error, "");
}

TEST(Container, WrongPasswordAndEverySingleCharacterChangeAreRefused) {
  // 30 bytes: the Base64 field has no padding bits, so every character
  // change alters the ciphertext.
  const std::string plain = "KDP 882M remitted KES 3,500.00";
  ASSERT_EQ(plain.size(), 30u);
  const std::string c = SealBackup(plain, "good-pass");
  std::string error;
  EXPECT_EQ(Open(c, "good-pasS", &error), "<refused>");
  EXPECT_EQ(error, kContainerWrongPassword);

  // Characters before cipher_at are hex; cipher_at itself is the first Base64 character.
  const size_t cipher_at = c.rfind('|') + 1;
  int tried = 0;
  // Starting at 8 skips the seven-character magic and its bar, which are checked elsewhere.
  for (size_t i = 8; i < c.size(); ++i) {
    if (c[i] == '|') continue;
    std::string changed = c;
    if (i < cipher_at)
      changed[i] = c[i] == '0' ? '1' : '0';  // stays hex
    else
      changed[i] = c[i] == 'A' ? 'B' : 'A';  // stays Base64
    ++tried;
    ASSERT_EQ(Open(changed, "good-pass", &error), "<refused>") << "position " << i;
    // A changed salt, nonce, tag or ciphertext gets the same message as a wrong password, because
    // in each case the tag no longer matches.
    ASSERT_EQ(error, kContainerWrongPassword) << "position " << i;
  }
  // 32 + 32 + 64 hex characters, plus 40 Base64 characters for 30 bytes (30 / 3 * 4).
  EXPECT_EQ(tried, 32 + 32 + 64 + 40);
}

TEST(Container, UpperCaseHexAndSurroundingBlanksOpen) {
  auto f = Fields(kVectorContainer);
  std::string upper =
      "VLKBKP1|" + UpperAscii(f[1]) + "|" + UpperAscii(f[2]) + "|" + UpperAscii(f[3]) + "|" + f[4];
  EXPECT_EQ(Open(upper, kVectorPassword, nullptr), kVectorPlain);
  // Blanks and line breaks around the whole container are ignored.
  EXPECT_EQ(Open(" \r\n\t" + std::string(kVectorContainer) + "\r\n  ", kVectorPassword, nullptr),
            kVectorPlain);
}

// The magic is matched case-sensitively, fewer than four bars count as incomplete, and wrong field
// lengths, non-hex characters or Base64 that leaves a lone final character count as damaged.
TEST(Container, MalformedContainersGetTheirMessages) {
  const std::string salt(32, 'a'), nonce(32, 'b'), tag(64, 'c');
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", kContainerNotBackup},
      {"VLKBKP2|" + salt + "|" + nonce + "|" + tag + "|", kContainerNotBackup},
      {"vlkbkp1|" + salt + "|" + nonce + "|" + tag + "|", kContainerNotBackup},
      {"VLKBKP1|" + salt + "|" + nonce + "|" + tag, kContainerIncomplete},
      {"VLKBKP1|", kContainerIncomplete},
      {"VLKBKP1|" + salt.substr(1) + "|" + nonce + "|" + tag + "|", kContainerDamaged},
      {"VLKBKP1|" + salt + "|" + nonce + "|" + tag + "0|", kContainerDamaged},
      {"VLKBKP1|" + std::string(31, 'a') + "g|" + nonce + "|" + tag + "|", kContainerDamaged},
      {"VLKBKP1|" + salt + "|" + nonce + "|" + tag + "|QUJD\nR", kContainerDamaged},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Open(c.text, "pw", &error), "<refused>") << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
}

// Each seal draws a new salt and nonce, so equal inputs never produce equal containers.
TEST(Container, TwoSealsDifferAndBothOpen) {
  std::string a = SealBackup("same text", "same-pass");
  std::string b = SealBackup("same text", "same-pass");
  EXPECT_NE(a, b);
  EXPECT_NE(Fields(a)[1], Fields(b)[1]);
  EXPECT_NE(Fields(a)[2], Fields(b)[2]);
  EXPECT_EQ(Open(a, "same-pass", nullptr), "same text");
  EXPECT_EQ(Open(b, "same-pass", nullptr), "same text");
}

// Keystream block i is SHA-256 of key, nonce and an 8-byte big-endian counter i, which gives 32
// bytes per block.
TEST(Container, KeystreamCountsBlocksBigEndian) {
  TBackupKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0xA0 + i);
  const std::string nonce = Bytes(0x40, 16);
  const std::string key_text(reinterpret_cast<const char*>(key.data()), key.size());
  // 33 zero bytes come back as the keystream itself: block 0 whole and the
  // first byte of block 1.
  std::string ks = KeystreamXor(key, nonce, std::string(33, '\0'));
  ASSERT_EQ(ks.size(), 33u);
  std::string block0 = key_text + nonce + std::string(8, '\0');
  std::string block1 = key_text + nonce + std::string(7, '\0') + '\x01';
  EXPECT_EQ(HexEncode(ks.substr(0, 32)), Sha256Hex(block0));
  EXPECT_EQ(HexEncode(ks.substr(32)), Sha256Hex(block1).substr(0, 2));
  // XOR with the same keystream twice returns the input.
  EXPECT_EQ(KeystreamXor(key, nonce, KeystreamXor(key, nonce, "round trip")), "round trip");
}

TEST(Container, LargeTextsKeepTheKeystreamInStep) {
  // Big enough to be sealed in several pieces and to have its keystream
  // shared between threads: every block must still carry its own counter.
  TBackupKey key{};
  key.fill(0x5A);
  const std::string nonce = Bytes(0x40, 16);
  const std::string key_text(reinterpret_cast<const char*>(key.data()), key.size());
  // 7 MiB plus 33 bytes: the last block, 7340065 / 32 = 229377, holds a single byte, so only two
  // hex characters are compared for it.
  const size_t size = (7u << 20) + 33;
  const std::string ks = KeystreamXor(key, nonce, std::string(size, '\0'));
  // Block 1 << 16 needs the counter's third-lowest byte, and the middle blocks sit where a split
  // of the work into halves would meet.
  for (uint64_t block : {uint64_t{0}, uint64_t{1} << 16, (size / 2) / 32, (size / 2) / 32 + 1,
                         uint64_t{size / 32}}) {
    std::string counter(8, '\0');
    // Most significant byte first: block 65536 yields the counter bytes 00 00 00 00 00 01 00 00.
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<char>(block >> (56 - 8 * i));
    const std::string expected = Sha256Hex(key_text + nonce + counter);
    const std::string got = HexEncode(ks.substr(block * 32, 32));
    EXPECT_EQ(got, expected.substr(0, got.size())) << "block " << block;
  }

  std::string plain(size, '\0');
  // Parsed as (i * 7) % 26, which gives a repeating letter pattern that is not all zeros.
  for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>('a' + i * 7 % 26);
  const std::string sealed = SealBackupWith(plain, "big-pass", Bytes(0, 16), nonce);
  TBytes cipher;
  ASSERT_TRUE(Base64DecodeText(sealed.substr(sealed.rfind('|') + 1), cipher));
  // The sealed ciphertext is exactly the keystream XOR under the encryption key derived from the
  // password and the salt.
  EXPECT_TRUE(cipher == KeystreamXor(DeriveBackupKeys("big-pass", Bytes(0, 16)).Enc, nonce, plain));
  EXPECT_TRUE(Open(sealed, "big-pass", nullptr) == plain);
}

// HexDecode rejects empty, odd-length and non-hex text and leaves the output empty on failure,
// while mixed case decodes.
TEST(Container, HexAndDigestComparison) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {{"", false, ""},
               {"abc", false, ""},
               {"0g", false, ""},
               {"0A0b", true, "\x0a\x0b"},
               {"ff00", true, std::string("\xff\x00", 2)}};
  for (const Case& c : cases) {
    TBytes out = "junk";
    EXPECT_EQ(HexDecode(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
  EXPECT_EQ(HexEncode(std::string("\x00\x7f\xff", 3)), "007fff");
  const std::string d(64, 'a');
  EXPECT_TRUE(SameHexDigest(d, " " + UpperAscii(d) + "\n"));
  EXPECT_FALSE(SameHexDigest(d, d.substr(1) + "b"));
  // SameHexDigest ignores blanks and case but requires 64 characters, so two equal 63-character
  // strings still fail.
  EXPECT_FALSE(SameHexDigest(d.substr(1), d.substr(1)));
}

// Decoding skips whitespace and other characters outside the alphabet, treats padding as optional,
// and fails only when a single character is left over.
TEST(Container, Base64DecodeToleratesMimeNoise) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", true, ""},
      {"   ", true, ""},
      {"SGVsbG8=", true, "Hello"},
      {"  SGVs\r\nbG8=\n", true, "Hello"},
      {"SGVsbG8", true, "Hello"},
      {"S*G!V\tsbA==", true, "Hel\x6c"},
      {"QQ==", true, "A"},
      {"QUJDR", false, ""},
  };
  for (const Case& c : cases) {
    TBytes out = "junk";
    EXPECT_EQ(Base64DecodeText(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
  EXPECT_EQ(platform::Base64Encode("Hello"), "SGVsbG8=");
  EXPECT_EQ(platform::Base64Encode(""), "");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  TBytes back;
  ASSERT_TRUE(Base64DecodeText(platform::Base64Encode(all), back));
  EXPECT_EQ(back, all);
}

// A zero or negative count gives an empty string, and two 16-byte draws in a row differ.
TEST(Container, RandomBytesAreFreshAndSized) {
  EXPECT_EQ(RandomBytes(0), "");
  EXPECT_EQ(RandomBytes(-3), "");
  EXPECT_EQ(RandomBytes(33).size(), 33u);
  EXPECT_NE(RandomBytes(16), RandomBytes(16));
}

}  // namespace
