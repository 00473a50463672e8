/*
 * Tests the ASCII-only text helpers. Trimming drops control bytes and blanks at both ends but
 * keeps multi-byte UTF-8. Case changes and comparison leave non-ASCII bytes alone. CountedNoun
 * picks the singular only for a count of one. The two escapers differ only in the apostrophe.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, TrimDropsControlCharactersAndBlanksOnly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n\x01x\x1f ", "x"},
      {" \xC2\xA0x\xC2\xA0 ", "\xC2\xA0x\xC2\xA0"},  // a UTF-8 no-break space is text
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The view form and the owning-string form are held to the same table.
    EXPECT_EQ(platform::TrimView(c.in), c.out) << c.in;
    EXPECT_EQ(platform::Trim(c.in), c.out) << c.in;
  }
}

TEST(Text, CaseChangesTouchAsciiLettersOnly) {
  // The trailing two-byte UTF-8 letter passes through unchanged, so only ASCII letters are
  // shifted.
  EXPECT_EQ(platform::UpperAscii("kdA 123m-\xC3\xA9"), "KDA 123M-\xC3\xA9");
  EXPECT_EQ(platform::LowerAscii("KDA 123M-\xC3\x89"), "kda 123m-\xC3\x89");
  EXPECT_TRUE(platform::EqualsNoCaseAscii("M-Pesa", "m-PESA"));
  // A trailing space is enough to differ, because no trimming happens before comparing.
  EXPECT_FALSE(platform::EqualsNoCaseAscii("cash", "cash "));
  // These two letters differ only in case, yet compare unequal because their bytes differ outside
  // ASCII.
  EXPECT_FALSE(platform::EqualsNoCaseAscii("\xC3\xA9", "\xC3\x89"));
}

TEST(Text, CountedNounAgreesWithItsCount) {
  const std::pair<long long, const char*> cases[] = {{0, "0 waybills"},
                                                     {1, "1 waybill"},
                                                     {2, "2 waybills"},
                                                     {11, "11 waybills"},
                                                     {21, "21 waybills"}};
  // 11 and 21 take the plural, so only a count of exactly one picks the singular.
  for (const auto& [n, text] : cases)
    EXPECT_EQ(platform::CountedNoun(n, "waybill", "waybills"), text);
  // Both forms are passed in whole, so irregular plurals such as entries need no spelling rule.
  EXPECT_EQ(platform::CountedNoun(1, "entry", "entries"), "1 entry");
  EXPECT_EQ(platform::CountedNoun(3, "entry", "entries"), "3 entries");
}

TEST(Text, XmlEscapesTheApostropheHtmlDoesNot) {
  const std::string_view in = R"(<a href='x'>"&amp;"</a>)";
  // An existing &amp; is escaped again to &amp;amp;, so text must not be passed through twice.
  EXPECT_EQ(platform::HtmlEscape(in), "&lt;a href='x'&gt;&quot;&amp;amp;&quot;&lt;/a&gt;");
  // XmlEscape also turns each apostrophe into &apos;, which HtmlEscape leaves as typed.
  EXPECT_EQ(platform::XmlEscape(in), "&lt;a href=&apos;x&apos;&gt;&quot;&amp;amp;&quot;&lt;/a&gt;");
}

}  // namespace
