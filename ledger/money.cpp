// Money text and amounts in words. Both are fixed to the Kenyan English
// convention ("," thousands, "." decimals) whatever the process locale,
// which is why they avoid printf and iostreams.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "ledger/udb.h"

namespace {

const char* const kOnes[20] = {"",        "One",     "Two",       "Three",    "Four",
                               "Five",    "Six",     "Seven",     "Eight",    "Nine",
                               "Ten",     "Eleven",  "Twelve",    "Thirteen", "Fourteen",
                               "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
const char* const kTens[10] = {"",      "",      "Twenty",  "Thirty", "Forty",
                               "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};
// Groups of three digits from the lowest up. Amounts past a thousand
// million keep the same pattern with the next scale names.
const char* const kScales[] = {"",          " Thousand",    " Million",    " Billion",
                               " Trillion", " Quadrillion", " Quintillion"};

// Words for 1..999; no "and" inside the number.
std::string Words999(unsigned n) {
  std::string out;
  if (n >= 100) {
    out = std::string(kOnes[n / 100]) + " Hundred";
    n %= 100;
    if (n == 0) return out;
    out += ' ';
  }
  if (n >= 20) {
    out += kTens[n / 10];
    if (n % 10) out += std::string("-") + kOnes[n % 10];
  } else {
    out += kOnes[n];
  }
  return out;
}

}  // namespace

std::string TFleetDB::MoneyText(double amount) {
  if (!std::isfinite(amount)) amount = 0;
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(amount), std::chars_format::fixed, 2);
  std::string digits(buf, res.ptr);
  size_t dot = digits.find('.');
  std::string whole = digits.substr(0, dot);
  std::string out;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  out += digits.substr(dot);
  // A value that rounds to zero prints without a sign ("0.00", not "-0.00").
  if (amount < 0 && out != "0.00") out.insert(out.begin(), '-');
  return out;
}

std::string TFleetDB::FormatKES(double amount) {
  if (amount < -0.005) return "-KES " + MoneyText(std::fabs(amount));
  return "KES " + MoneyText(amount);
}

std::string TFleetDB::AmountInWords(double amount) {
  double cents_d = std::isfinite(amount) ? std::nearbyint(std::fabs(amount) * 100.0) : 0.0;
  if (cents_d > 9.0e18) cents_d = 9.0e18;
  unsigned long long cents_total = static_cast<unsigned long long>(cents_d);
  unsigned long long shillings = cents_total / 100;
  unsigned cents = static_cast<unsigned>(cents_total % 100);

  std::string words;
  if (shillings == 0) {
    words = "Zero";
  } else {
    std::string groups[7];
    int top = 0;
    for (int g = 0; shillings > 0; ++g, shillings /= 1000) {
      unsigned part = static_cast<unsigned>(shillings % 1000);
      if (part) groups[g] = Words999(part) + kScales[g];
      top = g;
    }
    for (int g = top; g >= 0; --g) {
      if (groups[g].empty()) continue;
      if (!words.empty()) words += ' ';
      words += groups[g];
    }
  }
  if (cents > 0) return "Kenya Shillings " + words + " and " + std::to_string(cents) + "/100 Only";
  return "Kenya Shillings " + words + " Only";
}
