// Money text and amounts in words.
#include <clocale>

#include "ledger/udb.h"
#include <gtest/gtest.h>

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

TEST(Money, TextIgnoresTheProcessLocale) {
  // A locale with "," decimals must not leak into the money text.
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!set) set = std::setlocale(LC_ALL, "fr_FR.UTF-8");
  EXPECT_EQ(TFleetDB::MoneyText(1234567.5), "1,234,567.50");
  std::setlocale(LC_ALL, "C");
  if (!set) GTEST_SKIP() << "no comma-decimal locale installed";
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
