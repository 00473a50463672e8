/*
 * Implements the shared helpers. Utf8Chars and Utf8Prefix step through
 * platform::Utf8SequenceLength, so a split or cut never falls inside a character. Fixed writes
 * numbers through std::to_chars, which ignores the process locale. The colour and date helpers
 * defer to the ledger's own checks.
 */
#include "documents/common.h"

#include <charconv>
#include <cmath>

#include "platform/clock.h"

namespace documents {

std::vector<std::string_view> Utf8Chars(std::string_view s) {
  std::vector<std::string_view> out;
  // Reserves one slot per byte, the most characters the text can hold.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = platform::Utf8SequenceLength(s, i);
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string_view Utf8Prefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += platform::Utf8SequenceLength(s, i);
  return s.substr(0, i);
}

std::string Fixed(double value, int decimals) {
  // A NaN or an infinity prints as zero with the requested decimals, for example "0.00".
  if (!std::isfinite(value)) value = 0;
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string out(buf, res.ptr);
  // "-0.00" would show a sign on nothing.
  if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

std::string BrandColor(const TFleetSettings& settings) {
  return TFleetDB::BrandColorOrDefault(settings.BrandColor);
}

std::string DayOrToday(std::string_view date) {
  std::string_view d = Trim(date);
  // The trimmed view is both tested and returned, so surrounding spaces never reach the document.
  return TFleetDB::TryParseIsoDate(d) ? std::string(d) : platform::LocalDate();
}

}  // namespace documents
