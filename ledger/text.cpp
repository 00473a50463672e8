// Text helpers shared by the ledger operations, and the static plate,
// phone and date functions of the store.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "ledger/statement.h"
#include "ledger/udb.h"
#include "platform/clock.h"

namespace ledger {

// Returns false at the first text over its limit and writes a message for it. Limits count UTF-8
// characters, not bytes.
bool CheckTextLimits(std::initializer_list<TTextLimit> texts, std::string& error) {
  for (const TTextLimit& t : texts) {
    // Bytes never undercount characters, so most texts skip the count.
    if (t.text.size() <= t.limit || platform::Utf8Length(t.text) <= t.limit) continue;
    std::string limit = std::to_string(t.limit);
    // Inserts thousands separators from the right: 10000 becomes "10,000", 1000000 becomes
    // "1,000,000", and 500 stays as it is.
    for (size_t at = limit.size(); at > 3; at -= 3) limit.insert(at - 3, ",");
    error = std::string("The ") + t.what + " is too long (at most " + limit + " characters).";
    return false;
  }
  return true;
}

bool CheckAmount(double amount, const char* what, std::string& error) {
  if (!std::isfinite(amount)) {
    error = std::string("The ") + what + " must be a number.";
    return false;
  }
  // NaN is caught above because any comparison with NaN is false and would pass this test. Only
  // the upper bound is checked here.
  if (amount > kMaxAmountKES) {
    error = std::string("The ") + what + " cannot be more than KES 100,000,000.00.";
    return false;
  }
  return true;
}

bool CheckReason(const std::string& trimmedReason, const char* what, std::string& error) {
  // Counts characters, not bytes. The caller passes the text already trimmed, since leading or
  // trailing spaces would count.
  if (platform::Utf8Length(trimmedReason) < 3) {
    error = std::string("Please give the reason for the ") + what + " (at least 3 characters).";
    return false;
  }
  return CheckTextLimits({{trimmedReason, kMaxNotesChars, "reason"}}, error);
}

// Spaces, tabs and hyphens are dropped before the search, so "M-PESA" and "M PESA Paybill" both
// match.
bool IsMpesaMode(std::string_view mode) {
  std::string folded;
  for (char c : mode) {
    if (c != ' ' && c != '\t' && c != '-') folded += c;
  }
  return Upper(folded).find("MPESA") != std::string::npos;
}

std::string FleetCodeKey(std::string_view code) {
  std::string key;
  for (char c : Upper(code)) {
    // Drops spaces and control bytes below it. Bytes from 0x80 up pass through because of the
    // unsigned cast, so UTF-8 sequences survive.
    if (static_cast<unsigned char>(c) > ' ') key.push_back(c);
  }
  return key;
}

std::string ActorOrOffice(const std::string& actor) {
  std::string who = Trim(actor);
  return who.empty() ? "office" : who;
}

std::string DateOrToday(const std::string& date) {
  std::string d = Trim(date);
  // Text that is not a valid ISO day in 2000–2100 falls back to today's local date.
  return TFleetDB::TryParseIsoDate(d) ? d : platform::LocalDate();
}

std::string CurrentYear() { return platform::FormatLocal(platform::Now(), "%Y"); }

std::string DocumentNo(const char* prefix, const std::string& year, long long n) {
  char buf[64];
  // %.4lld pads the number to at least four digits: n 7 gives the suffix "-0007", while 12345
  // prints in full.
  std::snprintf(buf, sizeof buf, "%s-%s-%.4lld", prefix, year.c_str(), n);
  return buf;
}

long long NextRowId(TFleetDB& db, const char* table) {
  // MAX over no rows is NULL, so COALESCE makes an empty table give 1.
  return db.OpenQuery(std::string("SELECT COALESCE(MAX(id), 0) + 1 AS nxt FROM ") + table + ";")
      .Int("nxt");
}

}  // namespace ledger

std::string TFleetDB::NormalizePlate(std::string_view plate) {
  std::string out;
  // Keeps only ASCII letters and digits, so "KCB-123A" becomes "KCB123A".
  for (char c : ledger::Upper(ledger::Trim(plate))) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) out.push_back(c);
  }
  return out;
}

std::string TFleetDB::DisplayPlate(std::string_view p) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Seven characters with a digit at index 3 split after three ("KCB123A" gives "KCB 123A"). Eight
  // characters with a digit at index 4 split after four ("KMCA123B" gives "KMCA 123B"). Anything
  // else is returned unchanged.
  if (p.size() == 7 && p[0] == 'K' && digit(p[3])) {
    return std::string(p.substr(0, 3)) + " " + std::string(p.substr(3));
  }
  if (p.size() == 8 && p[0] == 'K' && digit(p[4])) {
    return std::string(p.substr(0, 4)) + " " + std::string(p.substr(4));
  }
  return std::string(p);
}

std::string TFleetDB::NormalizePhone(std::string_view phone) {
  std::string d;
  for (char c : phone) {
    if (c >= '0' && c <= '9') d.push_back(c);
  }
  // A ten-digit number with a leading 0 swaps the 0 for 254, so "0712 345 678" gives
  // "254712345678". Nine digits starting with 7 or 1 get 254 in front. Anything else stays as its
  // bare digits.
  if (d.size() == 10 && d[0] == '0') return "254" + d.substr(1);
  if (d.size() == 9 && (d[0] == '1' || d[0] == '7')) return "254" + d;
  return d;
}

bool TFleetDB::TryParseIsoDate(std::string_view s, std::chrono::year_month_day& date) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  // A non-digit makes its part 0, which no valid year, month or day has.
  auto part = [&](size_t from, size_t len) {
    int v = 0;
    for (size_t i = from; i < from + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return 0;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int y = part(0, 4), m = part(5, 2), d = part(8, 2);
  // The year bound also rejects the zero a non-digit produces. Zero months and days, and days such
  // as February 30, fail ok() below.
  if (y < 2000 || y > 2100) return false;
  std::chrono::year_month_day ymd{std::chrono::year(y),
                                  std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return false;
  date = ymd;
  return true;
}

// Checks the form only; the parsed date is discarded.
bool TFleetDB::TryParseIsoDate(std::string_view text) {
  std::chrono::year_month_day unused;
  return TryParseIsoDate(text, unused);
}

bool TFleetDB::IsRoadLegal(std::string_view insuranceExpiry, std::string_view inspectionExpiry,
                           std::string_view day) {
  // Compares ISO date strings, whose byte order matches date order. A vehicle is still legal on
  // the expiry day itself, and an empty expiry sorts before any day.
  return insuranceExpiry >= day && inspectionExpiry >= day;
}
