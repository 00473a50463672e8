/*
 * Byte-level string helpers. Case mapping is done by hand on A-Z and a-z, so no locale is
 * consulted. EscapeMarkup serves both HtmlEscape and XmlEscape, which differ only in the
 * apostrophe. Utf8Head and Utf8Length step through text with Utf8SequenceLength, so malformed
 * bytes advance one at a time.
 */
#include "platform/text.h"

namespace platform {

namespace {

char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string EscapeMarkup(std::string_view text, bool apostrophe) {
  std::string out;
  // An eighth extra room is a guess for a few entities; the string still grows if more are needed.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        // With apostrophe off the quote falls through to default and is copied as is.
        if (apostrophe) {
          out += "&apos;";
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpper(c);
  return out;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  return true;
}

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Lead byte decides: 0xC3 is 110xxxxx, 2 bytes, so "é" (C3 A9) is 2; a continuation byte or 0xF8
  // and above counts as 1.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

std::string Utf8Head(std::string_view s, size_t count) {
  size_t i = 0;
  // Utf8Head("héllo", 2) steps 1 then 2 bytes and returns "hé", 3 bytes.
  for (size_t chars = 0; i < s.size() && chars < count; ++chars) i += Utf8SequenceLength(s, i);
  return std::string(s.substr(0, i));
}

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += Utf8SequenceLength(s, i)) ++n;
  return n;
}

std::string HtmlEscape(std::string_view text) { return EscapeMarkup(text, false); }

std::string XmlEscape(std::string_view text) { return EscapeMarkup(text, true); }

std::string UrlEncode(std::string_view text) {
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // A blank (0x20) becomes "%20"; each UTF-8 byte is encoded on its own, e.g. 0xC3 as "%C3".
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 15]);
    }
  }
  return out;
}

std::string CountedNoun(long long count, std::string_view one, std::string_view many) {
  std::string out = std::to_string(count);
  out += ' ';
  // Only exactly 1 takes `one`; 0 and negative counts take `many`.
  out += count == 1 ? one : many;
  return out;
}

}  // namespace platform
