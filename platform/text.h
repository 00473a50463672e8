// Byte-level text helpers every layer shares: trimming, ASCII case and
// markup escaping. Pure functions, safe from any thread; none of them
// depends on the C locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `s` without the characters with codes 0 to 32 at both ends; the view
// points into `s`.
std::string_view TrimView(std::string_view s);
// The same as a string of its own.
std::string Trim(std::string_view s);

// ASCII letters only; other bytes (UTF-8 included) pass unchanged.
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);
// Equal ignoring ASCII case.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);

// Bytes of the UTF-8 character starting at s[i] (i < s.size()); 1 for a
// stray or cut-short byte, so malformed text still advances one byte at a
// time and is never split inside a well-formed character.
size_t Utf8SequenceLength(std::string_view s, size_t i);
// Characters (code points) of a UTF-8 text; a malformed byte counts as one.
size_t Utf8Length(std::string_view s);
// The first `count` characters of a UTF-8 text (all of it when shorter),
// never cut inside a character.
std::string Utf8Head(std::string_view s, size_t count);

// "1 trip", "0 trips", "12 trips": the count and the noun that agrees with
// it (`one` for exactly 1, else `many`).
std::string CountedNoun(long long count, std::string_view one, std::string_view many);

// & < > " replaced by their entities (the ampersand first).
std::string HtmlEscape(std::string_view text);
// As HtmlEscape, and ' as &apos; too.
std::string XmlEscape(std::string_view text);

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (upper-case hex;
// a blank becomes %20).
std::string UrlEncode(std::string_view text);

}  // namespace platform
