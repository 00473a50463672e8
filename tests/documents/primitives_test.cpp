/*
 * Tests the HTML and SVG building blocks of TReceiptFormatter: escaping, the brand mark with its
 * logo and crest colour, the rotary stamp and the barcode. StampLetters uses a regex to pull each
 * drawn letter of one stamp line out of the SVG, keyed by the line's y position, so the angle and
 * text of every letter can be checked in order. Named builds settings that hold only a fleet name.
 * Several cases feed markup or extra CSS through the settings and check that it is escaped or
 * replaced by the default colour #0284c7.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "documents/ureceipt.h"

namespace {

using F = TReceiptFormatter;

struct Letter {
  // The rotation exactly as printed in the transform attribute, with two decimals. This lets it be
  // compared as text.
  std::string angle;
  std::string text;
};

// The letters of one stamp line (rim: y 26.2, bottom: y 130.2) in order.
std::vector<Letter> StampLetters(const std::string& svg, const std::string& y) {
  std::vector<Letter> out;
  // The regex matches only text at x 75, rotated about the centre 75,75. Group 1 captures the
  // angle and group 2 the letter.
  std::regex re("<text x=\"75\" y=\"" + y +
                "\"[^>]*transform=\"rotate\\(([-0-9.]+) 75 75\\)\">([^<]*)</text>");
  for (std::sregex_iterator it(svg.begin(), svg.end(), re), end; it != end; ++it) {
    out.push_back({(*it)[1].str(), (*it)[2].str()});
  }
  return out;
}

TFleetSettings Named(const std::string& name) {
  TFleetSettings s;
  s.FleetName = name;
  return s;
}

// The ampersand must be escaped before the other characters, so an existing entity such as &lt; is
// escaped once, to &amp;lt;. Double quotes become &quot; and apostrophes pass through unchanged.
TEST(HtmlEscape, EscapesAmpersandFirstAndLeavesApostrophes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&lt;", "&amp;lt;"},
      {"<a href=\"x\">Mama's</a>", "&lt;a href=&quot;x&quot;&gt;Mama's&lt;/a&gt;"},
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(F::HtmlEscape(c.in), c.out) << c.in;
}

// A logo is used only when it is a data URI of the form data:image/<subtype>;base64, with a
// non-empty payload, after trimming and ignoring case. A quote in the payload, an empty subtype, a
// non-image type or a missing base64 marker brings back the drawn crest.
TEST(BrandMark, PlacesLogoOnlyWhenItIsABase64ImageDataUri) {
  struct Case {
    const char* uri;
    bool accepted;
  } cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", true},
      {"  data:image/svg+xml;base64,PHN2Zz4=  ", true},
      {"DATA:IMAGE/JPEG;base64,/9j/4AAQ", true},
      {"javascript:alert(1)", false},
      {"https://tracker.example/logo.png", false},
      {"data:text/html;base64,PHNjcmlwdD4=", false},
      {"data:image/png,rawbytes", false},
      {"data:image/png;base64,", false},
      {"data:image/png;base64,AAA\" onerror=\"alert(1)", false},
      {"data:image/;base64,AAAA", false},
  };
  for (const Case& c : cases) {
    TFleetSettings s;
    s.LogoDataUri = c.uri;
    std::string html = F::BrandMarkHtml(s, 48);
    if (c.accepted) {
      std::string trimmed = c.uri;
      trimmed.erase(0, trimmed.find_first_not_of(' '));
      // An accepted URI appears in the img src without its surrounding spaces.
      trimmed.erase(trimmed.find_last_not_of(' ') + 1);
      EXPECT_EQ(html, "<img src=\"" + trimmed +
                          "\" alt=\"Fleet Logo\" style=\"width:48px;height:48px;"
                          "object-fit:contain;border-radius:10px;display:block\">")
          << c.uri;
    } else {
      // rfind at position 0 tests that the output starts with the crest SVG drawn at the requested
      // 48 pixels.
      EXPECT_EQ(html.rfind("<svg width=\"48\" height=\"48\" viewBox=\"0 0 72 72\"", 0), 0u)
          << c.uri;
      EXPECT_EQ(html.find("<img"), std::string::npos) << c.uri;
      // No part of a rejected URI may be copied into the output.
      EXPECT_EQ(html.find("alert"), std::string::npos) << c.uri;
    }
  }
}

// The colour is trimmed and used only as # followed by 3 or 6 hex digits, in either case. A blank
// value, a named colour, a colour with a quote, or the 4-digit "#abcd" all give #0284c7.
TEST(BrandMark, CrestTakesAHexBrandColourOrTheDefault) {
  struct Case {
    const char* color;
    const char* used;
  } cases[] = {
      {"  ", "#0284c7"},  {" #1e3A8a ", "#1e3A8a"},        {"#f0c", "#f0c"},
      {"red", "#0284c7"}, {"red\" onload=\"x", "#0284c7"}, {"#abcd", "#0284c7"},
  };
  for (const Case& c : cases) {
    TFleetSettings s;
    s.BrandColor = c.color;
    EXPECT_NE(F::BrandMarkHtml(s, 60).find(std::string("<stop offset=\"0%\" stop-color=\"") +
                                           c.used + "\"/>"),
              std::string::npos)
        << c.color;
  }
}

// Every document pastes the colour into its CSS or SVG; a colour carrying
// more CSS must not reach any of them.
TEST(BrandMark, NoDocumentCarriesCssSmuggledInTheBrandColour) {
  TFleetSettings s;
  s.FleetName = "Kenya Coach Lines";
  // The colour tries to end its CSS value and add a background. Every document must show the
  // default colour instead.
  s.BrandColor = "red;background:url(http://x)";
  TRemittanceRecord r;
  r.ReceiptNo = "REM-2025-0001";
  r.GrossKES = 100;
  TOwnerPayoutRecord p;
  p.VoucherNo = "OUT-2025-0001";
  p.AmountKES = 100;
  TParcelRecord w;
  w.WaybillNo = "WB-2025-0001";
  const std::pair<const char*, std::string> documents[] = {
      {"receipt", F::BuildReceiptHtml(r, s)},
      {"voucher", F::BuildVoucherHtml(p, s)},
      {"waybill", F::BuildWaybillHtml(w, s)},
      {"stage pass", F::BuildStagePassHtml(s, TStagePassVehicle{"KDP 882M"}, "2025-03-10")},
      {"stamp", F::RotaryStampSvg(s, "2025-03-10", "PAID")},
  };
  for (const auto& [name, html] : documents) {
    EXPECT_EQ(html.find("url(http"), std::string::npos) << name;
    EXPECT_EQ(html.find("red;"), std::string::npos) << name;
    // Requiring #0284c7 shows that each document replaced the colour rather than only dropping it.
    EXPECT_NE(html.find("#0284c7"), std::string::npos) << name;
  }
}

TEST(Stamp, SpreadsRimLettersCentredOnTheTop) {
  struct Case {
    const char* name;
    std::vector<std::string> angles;  // of the drawn letters, in order
  } cases[] = {
      {"k", {"0.00"}},
      // Two letters would spread over 196 degrees; the step is capped at 7.2.
      {"AB", {"-3.60", "3.60"}},
      // A space is not drawn but still takes its place on the ring.
      {"A B", {"-7.20", "7.20"}},
      // 196 / 3 is far above the cap as well.
      {" abcd ", {"-10.80", "-3.60", "3.60", "10.80"}},
  };
  // Letter i of n stands at (i - (n - 1) / 2) times the step, where the step is 196 / (n - 1)
  // degrees capped at 7.2. Spaces at either end are trimmed first, so " abcd " spreads as 4
  // letters.
  for (const Case& c : cases) {
    std::vector<Letter> rim =
        StampLetters(F::RotaryStampSvg(Named(c.name), "2025-03-10", ""), "26.2");
    ASSERT_EQ(rim.size(), c.angles.size()) << c.name;
    for (size_t i = 0; i < rim.size(); ++i) EXPECT_EQ(rim[i].angle, c.angles[i]) << c.name;
  }
  // 28 letters: 196 / 27 = 7.26 is capped, so the ends reach +-13.5 steps.
  std::vector<Letter> rim =
      StampLetters(F::RotaryStampSvg(Named(std::string(28, 'X')), "", ""), "26.2");
  ASSERT_EQ(rim.size(), 28u);
  EXPECT_EQ(rim.front().angle, "-97.20");
  EXPECT_EQ(rim.back().angle, "97.20");
}

TEST(Stamp, CutsTheRimAtThirtyFourCharactersAndUpperCasesIt) {
  const std::string name = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 characters
  std::vector<Letter> rim = StampLetters(F::RotaryStampSvg(Named(name), "", ""), "26.2");
  // The 40 characters are cut to the first 34 and upper-cased.
  ASSERT_EQ(rim.size(), 34u);
  std::string text;
  for (const Letter& l : rim) text += l.text;
  EXPECT_EQ(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234567");
  // From 29 letters on the whole 196-degree arc is used: +-98.
  EXPECT_EQ(rim.front().angle, "-98.00");
  EXPECT_EQ(rim.back().angle, "98.00");

  // A cut that ends on a space is trimmed again: 33 letters remain.
  std::vector<Letter> cut =
      StampLetters(F::RotaryStampSvg(Named(std::string(33, 'Q') + " tail"), "", ""), "26.2");
  EXPECT_EQ(cut.size(), 33u);
  EXPECT_EQ(cut.back().text, "Q");
}

TEST(Stamp, BottomLineCarriesTheDateOnlyAndTheStatusWord) {
  std::string svg = F::RotaryStampSvg(Named("Kilima"), " 2025-03-02 10:15:00", " paid out ");
  // Only the date part of the time stamp reaches the stamp, and the status is trimmed and
  // upper-cased.
  std::vector<Letter> bottom = StampLetters(svg, "130.2");
  std::string text;
  for (const Letter& l : bottom) text += l.text;
  // Spaces take their place on the ring but are not drawn, so the joined letters lose them. The
  // bullet separator is a single HTML entity that counts as one character.
  EXPECT_EQ(text, "STAGEOFFICE&#8226;2025-03-02");
  // "STAGE OFFICE * 2025-03-02" has 25 characters at 5.4 degrees, read
  // left to right, so the first stands at +64.8.
  EXPECT_EQ(bottom.front().angle, "64.80");
  // The bottom line reads left to right, so angles fall from +12 steps to -12 steps: 12 × 5.4 =
  // 64.8.
  EXPECT_EQ(bottom.back().angle, "-64.80");
  EXPECT_NE(svg.find(">PAID OUT</text>"), std::string::npos);
  // An all-space status falls back to RECEIVED.
  EXPECT_NE(F::RotaryStampSvg(Named("K"), "", "  ").find(">RECEIVED</text>"), std::string::npos);
}

TEST(Stamp, EscapesNameAndColour) {
  TFleetSettings s = Named("<b>&");
  s.BrandColor = "#123\"x";
  // The name "<b>&" becomes three rim letters, and each of < and & is drawn escaped on its own.
  std::string svg = F::RotaryStampSvg(s, "<d>", "<w>");
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  EXPECT_EQ(svg.find("<d>"), std::string::npos);
  EXPECT_EQ(svg.find("<w>"), std::string::npos);
  EXPECT_NE(svg.find(">&lt;</text>"), std::string::npos);
  EXPECT_NE(svg.find(">&amp;</text>"), std::string::npos);
  // The status is upper-cased before it is escaped, which gives &lt;W&gt;.
  EXPECT_NE(svg.find("&lt;W&gt;"), std::string::npos);
  // A colour with a quote fails the hex rule, so it never reaches the SVG.
  EXPECT_EQ(svg.find("#123\"x"), std::string::npos);
}

TEST(Barcode, DrawsTwoBarsPerByteAndIsStable) {
  // 'A' = 65: 65 mod 3 = 2 gives a 3-wide bar at 4; bit 2 clear gives a
  // 1-wide bar at 9; the image ends 4 after x = 12.
  EXPECT_EQ(F::BarcodeSvg("A"),
            "<svg width=\"16\" height=\"30\" viewBox=\"0 0 16 30\" style=\"display:block\" "
            "xmlns=\"http://www.w3.org/2000/svg\">"
            "<rect x=\"4\" y=\"2\" width=\"3\" height=\"26\" fill=\"#0f172a\"/>"
            "<rect x=\"9\" y=\"2\" width=\"1\" height=\"26\" fill=\"#0f172a\"/></svg>");
  // 'D' = 68: widths 3 and 2 (bit 2 set).
  EXPECT_NE(F::BarcodeSvg("D").find("<rect x=\"9\" y=\"2\" width=\"2\""), std::string::npos);
  // With no bytes there are no bars, and the image is 8 wide.
  std::string empty = F::BarcodeSvg("");
  EXPECT_NE(empty.find("width=\"8\""), std::string::npos);
  EXPECT_EQ(empty.find("<rect"), std::string::npos);
  // The same text always gives the same SVG. A change in one digit changes the drawing.
  EXPECT_EQ(F::BarcodeSvg("REM-2025-0001"), F::BarcodeSvg("REM-2025-0001"));
  EXPECT_NE(F::BarcodeSvg("REM-2025-0001"), F::BarcodeSvg("REM-2025-0002"));
}

}  // namespace
