#include "documents/common.h"

#include <charconv>
#include <cmath>

#include "platform/clock.h"

namespace documents {

namespace {

// Length of the UTF-8 sequence starting at s[i]; 1 for a stray byte, so
// malformed text still advances and never splits further.
size_t SeqLen(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

std::vector<std::string_view> Utf8Chars(std::string_view s) {
  std::vector<std::string_view> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = SeqLen(s, i);
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += SeqLen(s, i)) ++n;
  return n;
}

std::string_view Utf8Prefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += SeqLen(s, i);
  return s.substr(0, i);
}

std::string Fixed(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string out(buf, res.ptr);
  // "-0.00" would show a sign on nothing.
  if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

std::string BrandColor(const TFleetSettings& settings) {
  std::string_view c = Trim(settings.BrandColor);
  return c.empty() ? kDefaultBrandColor : std::string(c);
}

std::string DayOrToday(std::string_view date) {
  std::string_view d = Trim(date);
  return TFleetDB::TryParseIsoDate(d) ? std::string(d) : platform::LocalDate();
}

}  // namespace documents
