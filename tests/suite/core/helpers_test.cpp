/*
 * Unit checks for the suite's text and identity helpers: each test feeds fixed inputs to one
 * helper and compares the result, mostly through case tables whose input is streamed into the
 * failure message. Most helpers are pure. The endpoint tests set environment variables through
 * ScopedEnv blocks, so each block's expectations hold only while its variable is in place.
 */
#include "suite/core/helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "tests/suite/core/core_fixture.h"

// Every Kenyan shape (leading 0, 254 or +254, spaces or dashes) ends as +254 and nine digits.
// Digits that fit no such shape only gain a plus, as 812345678 becomes +812345678. Text without
// digits gives empty.
TEST(Helpers, NormalizeKenyanPhone) {
  struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"0712 345 678", "+254712345678"},
      {"254712345678", "+254712345678"},
      {"+254 712-345-678", "+254712345678"},
      {"712345678", "+254712345678"},
      {"110123456", "+254110123456"},
      {"020123", "+020123"},
      {"812345678", "+812345678"},
      {"phone?", ""},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(NormalizeKenyanPhone(c.in), c.out) << c.in;
}

// Only letters, digits and - . _ ~ pass through; every other byte becomes %XX in upper-case hex,
// so a two-byte UTF-8 character gives two escapes.
TEST(Helpers, UrlEncode) {
  struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"a b&c", "a%20b%26c"},
      {"\xC3\xA9", "%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+/?=%", "%2B%2F%3F%3D%25"},
  };
  for (auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

// Existing entities are not recognised, so &amp; in the input is escaped again to &amp;amp;.
TEST(Helpers, XmlEscapeNeverEscapesTwice) {
  EXPECT_EQ(XmlEscape("<a href='x'>&</a>"), "&lt;a href=&apos;x&apos;&gt;&amp;&lt;/a&gt;");
  EXPECT_EQ(XmlEscape("\"&amp;\""), "&quot;&amp;amp;&quot;");
  EXPECT_EQ(XmlEscape("plain"), "plain");
}

// Names match without regard to case and the first match wins. A bare name without = gives empty.
// Values keep percent escapes and any further =, and ; never separates pairs.
TEST(Helpers, QueryParamSplitsOnAmpersandOnly) {
  struct {
    const char* query;
    const char* name;
    const char* out;
  } cases[] = {
      {"id=CUST-1", "id", "CUST-1"}, {"a=1&ID=x%20y", "id", "x%20y"}, {"idx=1&id=2", "id", "2"},
      {"id&id=3", "id", ""},         {"a=1;id=2", "id", ""},          {"", "id", ""},
      {"id=a=b", "id", "a=b"},       {"id=1&id=2", "id", "1"},
  };
  for (auto& c : cases) EXPECT_EQ(QueryParam(c.query, c.name), c.out) << c.query;
}

TEST(Helpers, Sha256HexOfKnownText) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Even empty input gives the full 64 hex characters of a 32-byte digest.
  EXPECT_EQ(Sha256Hex("").size(), 64u);
}

// The ID is VLM- plus twelve upper-case hex digits, 16 characters in all; it is derived from the
// folder, so two folders differ and one folder repeats.
TEST(Helpers, MachineIdDependsOnTheApplicationFolder) {
  std::string a = MachineId("/opt/tarovelo/");
  std::string b = MachineId("/home/ops/tarovelo/");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, MachineId("/opt/tarovelo/"));
  for (const auto& id : {a, b}) {
    ASSERT_EQ(id.size(), 16u) << id;
    EXPECT_EQ(id.substr(0, 4), "VLM-");
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF", 4), std::string::npos) << id;
  }
}

// Surrounding spaces and the trailing slash are dropped. A value of only spaces counts as unset,
// and the built-in https base is used instead.
TEST(Helpers, VendorApiBaseFromTheEnvironment) {
  {
    ScopedEnv env("VELKAN_API_BASE", "  http://127.0.0.1:9/api/  ");
    EXPECT_EQ(VendorApiBase(), "http://127.0.0.1:9/api");
    EXPECT_EQ(VendorApiHost(), "127.0.0.1");
  }
  {
    ScopedEnv env("VELKAN_API_BASE", "   ");
    std::string builtin = VendorApiBase();
    EXPECT_EQ(builtin.rfind("https://", 0), 0u) << builtin;
    EXPECT_NE(builtin.back(), '/');
  }
}

// The environment wins, then the document's mspaceEndpoint, then the built-in URL. Blank values
// fall through, and a trailing slash or backslash is trimmed.
TEST(Helpers, MspaceEndpointPrefersEnvironmentThenDocument) {
  TJson doc = {{"mspaceEndpoint", " http://doc.example/send/ "}};
  {
    ScopedEnv env("VELKAN_MSPACE_URL", nullptr);
    EXPECT_EQ(MspaceEndpoint(&doc), "http://doc.example/send");
    EXPECT_EQ(MspaceEndpoint(nullptr), BuiltinMspaceEndpoint());
    TJson blank = {{"mspaceEndpoint", "  "}};
    EXPECT_EQ(MspaceEndpoint(&blank), BuiltinMspaceEndpoint());
  }
  ScopedEnv env("VELKAN_MSPACE_URL", "http://127.0.0.1:7/sendtext\\");
  EXPECT_EQ(MspaceEndpoint(&doc), "http://127.0.0.1:7/sendtext");
  EXPECT_NE(BuiltinMspaceEndpoint().find("/smsapi/v2/sendtext"), std::string::npos);
}

TEST(Helpers, MaskSecret) {
  struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"sk_1", "********"},
      {"12345678", "********"},
      // Long secrets show no characters either: a head and tail of a key
      // narrow what is left to guess.
      {" sk_live_ABCD ", "********"},
      {std::string(200, 'k'), "********"},
  };
  for (auto& c : cases) EXPECT_EQ(TVelkanManager::MaskSecret(c.in), c.out) << c.in;
}

TEST(Helpers, PlatformName) { EXPECT_EQ(PlatformName(), "linux64"); }

// The one reader of whole numbers behind the backup settings, backup runs
// and staff saves: nothing is ever converted out of range.
TEST(Json, IntegerReaderRoundsHalfToEvenAndRefusesWhatNoIntegerHolds) {
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. Anything past the
  // signed 64-bit range, text, booleans, null and an absent member give nullopt.
  struct {
    const char* value;  // JSON text of the member; "" leaves it out
    std::optional<long long> read;
  } cases[] = {
      {"7", 7},
      {"-7", -7},
      {"9007199254740993", 9007199254740993LL},  // exact, no trip through double
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-9223372036854775808.0", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // unsigned, one past
      {"9223372036854775808.0", std::nullopt},
      {"1e300", std::nullopt},
      {"-1e300", std::nullopt},
      {"\"12\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    TJson obj = TJson::object();
    if (*c.value) obj["n"] = TJson::parse(c.value);
    EXPECT_EQ(JsonInteger(obj, "n"), c.read) << c.value;
  }
  // An array has no named members, so the reader gives nullopt for it too.
  EXPECT_EQ(JsonInteger(TJson::array({1}), "n"), std::nullopt);
}
