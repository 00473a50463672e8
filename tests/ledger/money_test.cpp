// Money text and amounts in words.
#include <clocale>
#include <cmath>
#include <locale>

#include <gtest/gtest.h>
#include "ledger/udb.h"

TEST(Money, FormatKES) {
  const std::pair<double, const char*> cases[] = {
      {0, "KES 0.00"},
      {1234.5, "KES 1,234.50"},
      {-20, "-KES 20.00"},
      {-0.004, "KES 0.00"},
      {-0.006, "-KES 0.01"},
      {999.995, "KES 1,000.00"},
      {1234567.891, "KES 1,234,567.89"},
      {100, "KES 100.00"},
      {5000.02, "KES 5,000.02"},
  };
  for (auto [amount, text] : cases) EXPECT_EQ(TFleetDB::FormatKES(amount), text) << amount;
  EXPECT_EQ(TFleetDB::MoneyText(-1234.5), "-1,234.50");
}

namespace {

// Swaps the roles of "," and "." the way many European locales do.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TEST(Money, TextIgnoresTheProcessLocale) {
  // Both the C locale (when a comma-decimal one is installed) and the C++
  // global locale are switched; neither may leak into the money text.
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  EXPECT_EQ(TFleetDB::MoneyText(1234567.5), "1,234,567.50");
  EXPECT_EQ(TFleetDB::FormatKES(-20), "-KES 20.00");
  std::locale::global(previous);
  if (set) std::setlocale(LC_ALL, "C");
}

TEST(Money, AmountInWords) {
  const std::pair<double, const char*> cases[] = {
      {21, "Kenya Shillings Twenty-One Only"},
      {100, "Kenya Shillings One Hundred Only"},
      {110, "Kenya Shillings One Hundred Ten Only"},
      {3000, "Kenya Shillings Three Thousand Only"},
      {1234.5, "Kenya Shillings One Thousand Two Hundred Thirty-Four and 50/100 Only"},
      {1000001, "Kenya Shillings One Million One Only"},
      {2000000, "Kenya Shillings Two Million Only"},
      {0, "Kenya Shillings Zero Only"},
      {0.75, "Kenya Shillings Zero and 75/100 Only"},
      {0.05, "Kenya Shillings Zero and 5/100 Only"},
      {99.999, "Kenya Shillings One Hundred Only"},
      {-50, "Kenya Shillings Fifty Only"},
      {0.125, "Kenya Shillings Zero and 13/100 Only"},
      {919019, "Kenya Shillings Nine Hundred Nineteen Thousand Nineteen Only"},
      {1000000000, "Kenya Shillings One Billion Only"},
  };
  for (auto [amount, words] : cases) EXPECT_EQ(TFleetDB::AmountInWords(amount), words) << amount;
}

// The figures and the words of one amount come from the same rounding: to
// whole cents, half away from zero, judged on the amount as it is written.
// None of the halves below is exactly representable, and the binary value
// of most lies below the half, which is what the old rounding went by.
TEST(Money, FiguresAndWordsRoundTheSameHalfAwayFromZero) {
  struct Case {
    double amount;
    const char* figures;  // FormatKES
    const char* csv;      // DecimalText
    const char* words;
  } cases[] = {
      {3499.995, "KES 3,500.00", "3500.00", "Kenya Shillings Three Thousand Five Hundred Only"},
      {1234.565, "KES 1,234.57", "1234.57",
       "Kenya Shillings One Thousand Two Hundred Thirty-Four and 57/100 Only"},
      {0.125, "KES 0.13", "0.13", "Kenya Shillings Zero and 13/100 Only"},
      {-2.675, "-KES 2.68", "-2.68", "Kenya Shillings Two and 68/100 Only"},
      {-0.005, "-KES 0.01", "-0.01", "Kenya Shillings Zero and 1/100 Only"},
      {-0.004999, "KES 0.00", "0.00", "Kenya Shillings Zero Only"},
      {1.005, "KES 1.01", "1.01", "Kenya Shillings One and 1/100 Only"},
      {999999.995, "KES 1,000,000.00", "1000000.00", "Kenya Shillings One Million Only"},
      {5e-324, "KES 0.00", "0.00", "Kenya Shillings Zero Only"},
      {0.0049999999, "KES 0.00", "0.00", "Kenya Shillings Zero Only"},
      {100000000, "KES 100,000,000.00", "100000000.00", "Kenya Shillings One Hundred Million Only"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TFleetDB::FormatKES(c.amount), c.figures) << c.figures;
    EXPECT_EQ(TFleetDB::DecimalText(c.amount), c.csv) << c.figures;
    EXPECT_EQ(TFleetDB::AmountInWords(c.amount), c.words) << c.figures;
  }
  EXPECT_EQ(TFleetDB::RoundCents(1234.565), 1234.57);
  EXPECT_EQ(TFleetDB::RoundCents(-2.675), -2.68);
  // The largest double still has its 309 digits grouped, not cut.
  const std::string huge = TFleetDB::MoneyText(1.7976931348623157e308);
  EXPECT_EQ(huge.substr(0, 8), "179,769,");
  EXPECT_EQ(huge.substr(huge.size() - 3), ".00");
  EXPECT_EQ(TFleetDB::MoneyText(std::nan("")), "0.00");
}
