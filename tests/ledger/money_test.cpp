// Money text and amounts in words.
#include <clocale>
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
      {0.125, "Kenya Shillings Zero and 12/100 Only"},
      {919019, "Kenya Shillings Nine Hundred Nineteen Thousand Nineteen Only"},
      {1000000000, "Kenya Shillings One Billion Only"},
  };
  for (auto [amount, words] : cases) EXPECT_EQ(TFleetDB::AmountInWords(amount), words) << amount;
}
