// Money text and amounts in words. Both are fixed to the Kenyan English
// convention ("," thousands, "." decimals) whatever the process locale,
// which is why they avoid printf and iostreams.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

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

// The one rounding rule of the ledger. The binary double nearest 1234.565
// lies just below it, so rounding the double itself would give 1234.56 while
// anyone reading the amount sees a half; the shortest text that reads back
// as the same double is what was typed, and that text is rounded instead,
// half away from zero. "-1234.57" / "3500.00": sign, digits, two decimals.
std::string TFleetDB::DecimalText(double amount) {
  if (!std::isfinite(amount)) amount = 0;
  char buf[400];  // the largest double needs 309 digits in fixed form
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(amount), std::chars_format::fixed);
  std::string digits(buf, res.ptr);
  size_t dot = digits.find('.');
  if (dot == std::string::npos) {
    dot = digits.size();
    digits += '.';
  }
  digits.append(3, '0');  // at least three decimals to look at
  const bool up = digits[dot + 3] >= '5';
  digits.resize(dot + 3);
  if (up) {
    // Carry from the last cent leftwards, past the dot.
    size_t at = digits.size();
    while (at-- > 0) {
      if (digits[at] == '.') continue;
      if (digits[at] != '9') {
        ++digits[at];
        break;
      }
      digits[at] = '0';
      if (at == 0) digits.insert(digits.begin(), '1');
    }
  }
  // A value that rounds to zero has no sign ("0.00", not "-0.00").
  if (amount < 0 && digits.find_first_not_of("0.") != std::string::npos) {
    digits.insert(digits.begin(), '-');
  }
  return digits;
}

double TFleetDB::RoundCents(double amount) {
  const std::string text = DecimalText(amount);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string TFleetDB::MoneyText(double amount) {
  const std::string digits = DecimalText(amount);
  const bool negative = digits.front() == '-';
  const size_t first = negative ? 1 : 0;
  const size_t dot = digits.find('.');
  std::string out = negative ? "-" : "";
  for (size_t i = first; i < dot; ++i) {
    if (i > first && (dot - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out += digits.substr(dot);
  return out;
}

std::string TFleetDB::FormatKES(double amount) {
  const std::string text = MoneyText(amount);
  if (text.front() == '-') return "-KES " + text.substr(1);
  return "KES " + text;
}

std::string TFleetDB::AmountInWords(double amount) {
  // The rounded amount is within a rounding error of whole cents, so
  // nearbyint only removes that error: figures and words agree.
  double cents_d = std::nearbyint(std::fabs(RoundCents(amount)) * 100.0);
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
