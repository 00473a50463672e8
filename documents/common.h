// Small pieces the document builders share: trimming, ASCII upper case,
// UTF-8 character handling, locale-free number text and the brand colour.
// Internal to documents/.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ledger/udb.h"
#include "platform/text.h"

namespace documents {

constexpr const char* kCrLf = "\r\n";

// Removes characters with codes 0 to 32 at both ends (a view into `s`).
inline std::string_view Trim(std::string_view s) { return platform::TrimView(s); }
// ASCII letters only; other bytes (UTF-8 included) pass unchanged.
inline std::string Upper(std::string_view s) { return platform::UpperAscii(s); }
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return platform::EqualsNoCaseAscii(a, b);
}

// The text split into UTF-8 characters (a malformed byte counts as one).
std::vector<std::string_view> Utf8Chars(std::string_view s);
using platform::Utf8Length;
// The first `n` characters of `s`.
std::string_view Utf8Prefix(std::string_view s, size_t n);

// `value` with exactly `decimals` decimals and "." whatever the locale; a
// value that rounds to zero has no sign.
std::string Fixed(double value, int decimals);

// The settings' colour when it is "#rgb" or "#rrggbb", else the default
// (TFleetDB::BrandColorOrDefault).
std::string BrandColor(const TFleetSettings& settings);

// Today "yyyy-mm-dd" when `date` (trimmed) is not a valid date, else it.
std::string DayOrToday(std::string_view date);

// The money text of the ledger ("#,##0.00").
inline std::string Money(double amount) { return TFleetDB::MoneyText(amount); }

}  // namespace documents
