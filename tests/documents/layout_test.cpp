/*
 * Tests the fixed-width text helpers of TReceiptFormatter and the 42-column thermal receipt built
 * from them. Lines splits a CR LF text into its lines and fails the test on any bare line end, so
 * every layout case compares whole lines. CharCount counts UTF-8 characters, so widths are checked
 * in columns rather than bytes. The helper tests pin exact column positions for padding, wrapping,
 * centring, label lines and money lines. The ThermalReceipt tests build a receipt from
 * MatatuSettings and Remittance to check its width, the optional fuel line and the wrapped lines.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "documents/ureceipt.h"
#include "ledger/udb.h"

namespace {

using F = TReceiptFormatter;

// The lines of a CR LF text; fails the test when a line end is bare.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  // Each pass takes the text up to the next CR LF and steps past those two bytes. Text after the
  // last CR LF has no line end, so it is reported and dropped by the break.
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "text does not end with CR LF";
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    // The search only looks for CR LF, so a lone line feed would stay inside a line; finding one
    // there means the text has a bare line end.
    EXPECT_EQ(line.find('\n'), std::string::npos) << "bare line feed in: " << line;
    out.push_back(line);
    at = end + 2;
  }
  // An empty text gives no lines, which the blank-input wrap cases rely on.
  return out;
}

// PadText fills short text with spaces up to the width and cuts long text to it. A width of zero
// or below gives an empty string.
TEST(TextLayout, PadTextPadsOrCuts) {
  struct Case {
    const char* in;
    int width;
    const char* out;
  } cases[] = {
      {"abc", 5, "abc  "},
      {"abcdef", 3, "abc"},
      {"abc", 0, ""},
      {"abc", -2, ""},
      // Widths count characters, not bytes: "é" is one column.
      {"Caf\xC3\xA9", 5, "Caf\xC3\xA9 "},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(F::PadText(c.in, c.width), c.out) << c.in;
}

// WrapText collapses runs of spaces and fills lines up to 42 columns. Each later line starts with
// indent spaces, and that indent counts against its 42 columns.
TEST(TextLayout, WrapTextFillsFortyTwoColumns) {
  // Three w10 words and their separators take 32 columns. With one more space, a 9-letter word
  // ends exactly at column 42 and a 10-letter word would reach 43.
  const std::string w10(10, 'w');
  struct Case {
    std::string in;
    int indent;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 0, {}},
      {"   ", 2, {}},
      {"  one    two  ", 0, {"one two"}},
      // Exactly 42 columns stays on one line; one more breaks it.
      {w10 + " " + w10 + " " + w10 + " " + std::string(9, 'x'),
       4,
       {w10 + " " + w10 + " " + w10 + " " + std::string(9, 'x')}},
      {w10 + " " + w10 + " " + w10 + " " + std::string(10, 'x'),
       4,
       {w10 + " " + w10 + " " + w10, "    " + std::string(10, 'x')}},
      // A word longer than the room is cut hard; later lines keep the indent
      // and so have 2 columns less room.
      {std::string(90, 'a'),
       2,
       {std::string(42, 'a'), "  " + std::string(40, 'a'), "  " + std::string(8, 'a')}},
      // The remainder of a cut word takes further words.
      {std::string(45, 'b') + " c", 0, {std::string(42, 'b'), "bbb c"}},
      // A deep indent still leaves 10 columns.
      {"first " + std::string(12, 'z'), 40, {"first " + std::string(12, 'z')}},
      {std::string(40, 'q') + " " + std::string(12, 'z'),
       40,
       {std::string(40, 'q'), std::string(40, ' ') + std::string(10, 'z'),
        std::string(40, ' ') + "zz"}},
  };
  // Comparing through Lines also checks that each wrapped line ends in CR LF. Blank input must
  // give an empty text.
  for (const Case& c : cases) EXPECT_EQ(Lines(F::WrapText(c.in, c.indent)), c.lines) << c.in;
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t CharCount(const std::string& s) {
  size_t n = 0;
  // A byte of the form 10xxxxxx continues a character and every other byte starts one, so "Caf"
  // followed by the two bytes of é counts 4.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(TextLayout, CutsAVeryLongWordIntoFullPiecesInOrder) {
  // 400,000 characters, every fifth a two-byte "\xC3\xA9", so pieces are
  // counted in characters and never split one.
  std::string word;
  // A two-byte character sits at every fifth place, so the 400,000 characters take 480,000 bytes.
  // The other places cycle through A to Z.
  for (int i = 0; i < 400000; ++i) {
    if (i % 5 == 4) {
      word += "\xC3\xA9";
    } else {
      word += static_cast<char>('A' + i % 26);
    }
  }
  {
    SCOPED_TRACE("label line: 25 columns after a 17-column label");
    const std::vector<std::string> lines = Lines(F::LabelLine("Ref", word));
    // After the 17-column label, 25 columns remain for the value. 400,000 is a multiple of 25, so
    // there are exactly 16,000 lines and no short last one.
    ASSERT_EQ(lines.size(), 400000u / 25);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Only the first line shows the label, padded to 15 columns and followed by ": ". Each
      // continuation starts with 17 spaces.
      ASSERT_EQ(lines[i].substr(0, 17), i == 0 ? "Ref            : " : std::string(17, ' '));
      const std::string piece = lines[i].substr(17);
      // Counting characters rather than bytes shows that no piece splits a two-byte character.
      ASSERT_EQ(CharCount(piece), 25u) << "line " << i;
      joined += piece;
    }
    // The pieces joined back must give the word unchanged, so no character was lost, doubled or
    // reordered.
    EXPECT_EQ(joined, word);
  }
  {
    SCOPED_TRACE("wrapped text: 42 columns, later lines indented by 2");
    const std::vector<std::string> lines = Lines(F::WrapText(word + " tail", 2));
    // 42 on the first line, 40 on each later one: 9,998 full lines and 38
    // characters, which leave no room for " tail".
    ASSERT_EQ(lines.size(), 1u + 9998u + 1u + 1u);
    std::string joined = lines[0];
    EXPECT_EQ(CharCount(lines[0]), 42u);
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      ASSERT_EQ(lines[i].substr(0, 2), "  ");
      // The counts include the two indent spaces. Full continuations are therefore 42 columns, and
      // the next-to-last line, which holds the remainder, is 2 + 38 = 40.
      ASSERT_EQ(CharCount(lines[i]), i + 2 < lines.size() ? 42u : 40u) << "line " << i;
      joined += lines[i].substr(2);
    }
    EXPECT_EQ(joined, word);
    EXPECT_EQ(lines.back(), "  tail");
  }
}

TEST(TextLayout, CenterLinesCentresEachWrappedLine) {
  // Centring "ABC" on 42 columns gives (42 - 3) / 2 = 19 leading spaces, rounded down, and no
  // trailing padding.
  EXPECT_EQ(F::CenterLines("ABC"), std::string(19, ' ') + "ABC\r\n");
  // An all-space text gives nothing at all, not even an empty line.
  EXPECT_EQ(F::CenterLines("   "), "");
  std::vector<std::string> lines =
      Lines(F::CenterLines("Main Terminus Office, Tom Mboya Street, Nairobi CBD"));
  ASSERT_EQ(lines.size(), 2u);
  // The first wrapped line has 39 characters, so it gets (42 - 39) / 2 = 1 leading space. Adding "
  // Nairobi" would make it 47 columns, so that word starts the next line.
  EXPECT_EQ(lines[0], " Main Terminus Office, Tom Mboya Street,");
  // "Nairobi CBD" has 11 characters, so it gets (42 - 11) / 2 = 15 leading spaces.
  EXPECT_EQ(lines[1], "               Nairobi CBD");
}

// The label is cut or padded to 15 columns and followed by ": ". A blank value prints "-". The
// value wraps in the 25 columns from column 17, and continuations start there.
TEST(TextLayout, LabelLineCutsLabelAndWrapsValueUnderItself) {
  struct Case {
    std::string label;
    std::string value;
    std::vector<std::string> lines;
  } cases[] = {
      {"Work Date", "2025-03-10", {"Work Date      : 2025-03-10"}},
      {"Boda-Boda Motorcycle", "KMFB 123A", {"Boda-Boda Motor: KMFB 123A"}},
      {"Crew", "   ", {"Crew           : -"}},
      // 60 characters of short words: three lines, continuations at 17.
      {"Notes",
       "abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd",
       {"Notes          : abcd abcd abcd abcd abcd", "                 abcd abcd abcd abcd abcd",
        "                 abcd abcd"}},
      // A single 30-character word is cut after 25.
      {"Ref",
       std::string(30, 'R'),
       {"Ref            : " + std::string(25, 'R'), std::string(17, ' ') + "RRRRR"}},
  };
  // Each "abcd " takes 5 columns, so five words, 24 columns, fit in 25. Twelve words split 5, 5
  // and 2.
  for (const Case& c : cases) EXPECT_EQ(Lines(F::LabelLine(c.label, c.value)), c.lines) << c.label;
}

TEST(TextLayout, MoneyLineRightAlignsAndNeverCutsTheAmount) {
  // 1 + 28 label columns + 13 amount columns.
  EXPECT_EQ(F::MoneyLine("GROSS REMITTED", 4250),
            " GROSS REMITTED" + std::string(14 + 5, ' ') + "4,250.00\r\n");
  // The label is trimmed first. The 21 characters of "Less Daily SACCO Levy" get 7 spaces to reach
  // 28, and "-200.00" gets 6 spaces to reach 13.
  EXPECT_EQ(F::MoneyLine("  Less Daily SACCO Levy ", -200),
            " Less Daily SACCO Levy" + std::string(7 + 6, ' ') + "-200.00\r\n");
  // A label longer than 28 columns is cut at 28. The 6-character amount "350.00" gets 7 spaces
  // ahead of it.
  EXPECT_EQ(F::MoneyLine("COURIER FEE (M-Pesa Till Number 998877)", 350),
            " COURIER FEE (M-Pesa Till Num" + std::string(7, ' ') + "350.00\r\n");
  // An amount wider than its 13 columns pushes the line past 42.
  std::string wide = F::MoneyLine("GROSS", 12345678901.5);
  // The 17-character amount is not cut; it follows the 29 label columns directly, giving 46
  // columns.
  EXPECT_EQ(wide, " GROSS                       12,345,678,901.50\r\n");
  // Subtracting 2 leaves out the CR LF.
  EXPECT_GT(wide.size() - 2, 42u);
}

// These labels reach the receipt text. VehicleSingular labels the plate line, SaccoFeeLabel and
// SavingsLabel name the "Less ..." money lines, and Sign3Title names the signature line, as the
// tests below check.
TFleetSettings MatatuSettings() {
  TFleetSettings s;
  s.FleetName = "Kilima Express Matatu SACCO";
  s.AddressLine = "Kencom Stage, Moi Avenue, Nairobi";
  s.NtsaSaccoRegInfo = "NTSA Lic OP-2291 | Co-op Reg CS/7781";
  s.ReceiptFooter = "No vehicle is cleared for stage dispatch with expired PSV Insurance.";
  s.VehicleSingular = "Matatu";
  s.CrewLabel = "Driver / Conductor";
  s.OwnerLabel = "Vehicle Owner";
  s.TargetLabel = "Daily Owner Target";
  s.SaccoFeeLabel = "Daily SACCO Levy";
  s.SavingsLabel = "Owner Savings / Shares";
  s.Sign3Title = "Stage Clerk";
  return s;
}

TRemittanceRecord Remittance(double gross, double fuel) {
  TRemittanceRecord r;
  r.ReceiptNo = "REM-2025-0007";
  r.PlateNo = "KDP 882M";
  r.RouteName = "Route 46 Town-Kawangware";
  r.CrewName = "Peter Otieno";
  r.WorkDate = "2025-03-10";
  r.TripsCount = 6;
  r.PaymentMode = "M-Pesa Paybill";
  r.RefCode = "QJK4T7PL2M";
  r.GrossKES = gross;
  r.FuelGarageKES = fuel;
  r.SaccoFeeKES = 200;
  r.SavingsKES = 100;
  // The net is gross less fuel less the 200 levy and 100 savings. For example, 4250 - 500 - 300 =
  // 3450.
  r.NetOwnerKES = gross - fuel - 300;
  r.TargetKES = 3500;
  return r;
}

TEST(ThermalReceipt, KeepsFortyTwoColumnsExceptAnOverlongAmount) {
  // The three gross amounts are a round one, one with cents, and an 11-digit one that makes the
  // money lines overflow.
  for (double gross : {4250.0, 3217.45, 98765432109.0}) {
    std::string text = F::BuildThermalReceipt(Remittance(gross, 500), MatatuSettings());
    for (const std::string& line : Lines(text)) {
      // A line counts as an overflowing amount only when it is longer than 42 columns and
      // everything from column 29 onward is digits, commas, points or minus signs, that is, the
      // amount after the 1 + 28 label columns.
      bool moneyOverflow =
          line.size() > 42 && line.find_first_not_of("0123456789,.-", 29) == std::string::npos;
      if (!moneyOverflow) {
        EXPECT_LE(line.size(), 42u) << "gross " << gross << ": " << line;
      }
    }
  }
}

TEST(ThermalReceipt, PrintsFuelOnlyWhenThereIsSome) {
  std::string withFuel = F::BuildThermalReceipt(Remittance(4250, 500), MatatuSettings());
  EXPECT_NE(withFuel.find(F::MoneyLine("Less Fuel / Garage", -500)), std::string::npos);
  // 0.009 is below one cent. Like zero, it must leave no Fuel line at all.
  for (double fuel : {0.0, 0.009}) {
    std::string text = F::BuildThermalReceipt(Remittance(4250, fuel), MatatuSettings());
    EXPECT_EQ(text.find("Fuel"), std::string::npos) << fuel;
    // Levy and savings are always printed.
    EXPECT_NE(text.find(F::MoneyLine("Less Daily SACCO Levy", -200)), std::string::npos);
    EXPECT_NE(text.find(F::MoneyLine("Less Owner Savings / Shares", -100)), std::string::npos);
  }
}

TEST(ThermalReceipt, WrapsTheWordsLineWithATwoSpaceIndent) {
  std::string text = F::BuildThermalReceipt(Remittance(4250, 0), MatatuSettings());
  // The amount in words wraps with later lines indented by two spaces. The label values below wrap
  // under column 17 instead.
  EXPECT_NE(text.find("In Words: Kenya Shillings Four Thousand\r\n"
                      "  Two Hundred Fifty Only\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("Matatu         : KDP 882M [Route 46\r\n"
                      "                 Town-Kawangware]\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("Payment        : M-Pesa Paybill\r\n"
                      "                 [QJK4T7PL2M]\r\n"),
            std::string::npos);
  // The signature line takes its caption from Sign3Title.
  EXPECT_NE(text.find("Stage Clerk: ____________________\r\n"), std::string::npos);
}

}  // namespace
