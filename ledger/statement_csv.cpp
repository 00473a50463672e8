// Reading the paybill template and the portal's statement exports.
#include "ledger/statement_csv.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "ledger/statement.h"

namespace ledger {

namespace {

// ASCII case-insensitive search of `needle` (given in upper case).
bool ContainsUpper(std::string_view text, std::string_view needle) {
  return Upper(text).find(needle) != std::string::npos;
}

// A header name as columns are compared: trimmed, without a unit in
// brackets at its end ("Paid In (KSHs)").
std::string ColumnName(std::string_view header) {
  std::string name = Trim(header);
  if (!name.empty() && name.back() == ')') {
    const size_t open = name.rfind('(');
    if (open != std::string::npos && open > 0) name = Trim(std::string_view(name).substr(0, open));
  }
  return name;
}

int FindColumn(const std::vector<std::string>& header, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    for (size_t i = 0; i < header.size(); ++i) {
      if (EqualsNoCase(ColumnName(header[i]), name)) return static_cast<int>(i);
    }
  }
  return -1;
}

// An M-Pesa receipt code: ten letters and digits, with both in it.
bool LooksLikeReceiptCode(std::string_view s) {
  constexpr size_t kReceiptCodeChars = 10;
  if (s.size() != kReceiptCodeChars) return false;
  bool letter = false, digit = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      letter = true;
    } else {
      return false;
    }
  }
  return letter && digit;
}

// The position of the word `word` (upper case) in `upper`, standing alone
// on its left; npos when absent.
size_t FindWord(const std::string& upper, std::string_view word) {
  for (size_t at = upper.find(word); at != std::string::npos; at = upper.find(word, at + 1)) {
    if (at == 0 || upper[at - 1] == ' ') return at;
  }
  return std::string::npos;
}

// Digits with the portal's mask characters, a leading "+" and blanks:
// the shape of the phone part of "Other Party Info".
bool LooksLikePhone(std::string_view s, bool& masked) {
  masked = false;
  bool digit = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '*' || c == 'x' || c == 'X') {
      masked = true;
    } else if (c != '+' && c != ' ') {
      return false;
    }
  }
  return digit;
}

// Every text within what the ledger keeps. No real paybill line comes near
// the limits, so a line over them is damaged or forged and is not read as
// a payment (posting or queueing it would be refused or cut later).
bool WithinLimits(const TPaybillPayment& p) {
  std::string unused;
  return CheckTextLimits({{p.Code, kMaxCodeChars, "payment code"},
                          {p.Phone, kMaxCodeChars, "phone number"},
                          {p.Time, kMaxNameChars, "time"},
                          {p.Name, kMaxNameChars, "name"},
                          {p.Reference, kMaxNameChars, "account reference"}},
                         unused);
}

}  // namespace

TCsvReader::TCsvReader(std::string_view text) : text_(text) {
  if (text_.rfind("\xEF\xBB\xBF", 0) == 0) pos_ = 3;
}

TCsvReader::TCsvReader(std::string_view text, TMark from)
    : text_(text), pos_(from.Offset), line_(from.Line) {}

bool TCsvReader::Next(std::vector<std::string>& fields, int& line) {
  if (pos_ >= text_.size()) return false;
  line = line_;
  const TMark start = Mark();
  if (ReadRecord(fields, false)) return true;
  pos_ = start.Offset;
  line_ = start.Line;
  ReadRecord(fields, true);
  return true;
}

bool TCsvReader::ReadRecord(std::vector<std::string>& fields, bool oneLine) {
  fields.assign(1, std::string());
  // Skips the LF of a CR LF pair after the CR at pos_.
  auto lineEnd = [&] {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  };
  bool quoted = false;
  bool fieldStart = true;
  bool spansLines = false;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (quoted) {
      if (c == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          fields.back() += '"';
          pos_ += 2;
          continue;
        }
        quoted = false;
        ++pos_;
        // A quote that closes a field over several lines but is not
        // followed by the field's end was never a closing quote: a stray
        // quote further up opened the field. Its record is read as a line.
        if (spansLines && pos_ < text_.size() &&
            std::string_view(",\r\n \t").find(text_[pos_]) == std::string_view::npos) {
          return false;
        }
      } else if (c == '\r' || c == '\n') {
        if (oneLine) {
          lineEnd();
          return true;
        }
        // NOTE: a line break inside a field (statements converted from PDF
        // wrap long details) is one blank to everything that reads it.
        fields.back() += ' ';
        lineEnd();
        spansLines = true;
      } else {
        fields.back() += c;
        ++pos_;
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      lineEnd();
      return true;
    }
    ++pos_;
    if (c == ',') {
      fields.emplace_back();
      fieldStart = true;
      continue;
    }
    if (c == '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
      continue;
    }
    fields.back() += c;
    // Blanks in front of the opening quote are kept (the older portal
    // export writes ', "2,000.00"'); trimming drops them later.
    if (c != ' ' && c != '\t') fieldStart = false;
  }
  return !quoted || oneLine;
}

std::vector<std::string> SplitCsvLine(std::string_view line) {
  std::vector<std::string> fields;
  int number = 0;
  TCsvReader reader(line, TCsvReader::TMark{});
  if (!reader.Next(fields, number)) fields.assign(1, std::string());
  return fields;
}

bool IsBlankRecord(const std::vector<std::string>& fields) {
  for (const std::string& f : fields) {
    if (!platform::TrimView(f).empty()) return false;
  }
  return true;
}

std::optional<double> TryParseAmount(std::string_view text) {
  std::string s;
  for (char c : Trim(text)) {
    if (c != ',') s += c;
  }
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan", which no statement means as money.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

double ParseAmount(std::string_view text) { return TryParseAmount(text).value_or(0); }

namespace {

// The number written with exactly `width` digits at `at`, or -1.
int Digits(std::string_view s, size_t at, size_t width) {
  if (at + width > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "hh:mm" or "hh:mm:ss" and nothing else.
bool IsClockTime(std::string_view t) {
  if (t.size() != 5 && t.size() != 8) return false;
  const int h = Digits(t, 0, 2), m = Digits(t, 3, 2);
  if (t[2] != ':' || h < 0 || h > 23 || m < 0 || m > 59) return false;
  if (t.size() == 5) return true;
  const int sec = Digits(t, 6, 2);
  return t[5] == ':' && sec >= 0 && sec <= 59;
}

}  // namespace

std::optional<std::string> PaymentDay(std::string_view time) {
  const std::string text = Trim(time);
  std::string_view t = text;
  const size_t blank = t.find(' ');
  const std::string_view date = t.substr(0, blank);
  if (blank != std::string_view::npos && !IsClockTime(Trim(t.substr(blank + 1)))) {
    return std::nullopt;
  }
  if (date.size() != 10) return std::nullopt;
  int y = -1, m = -1, d = -1;
  if (date[4] == '-' && date[7] == '-') {
    y = Digits(date, 0, 4), m = Digits(date, 5, 2), d = Digits(date, 8, 2);
  } else if ((date[2] == '-' && date[5] == '-') || (date[2] == '/' && date[5] == '/')) {
    d = Digits(date, 0, 2), m = Digits(date, 3, 2), y = Digits(date, 6, 4);
  }
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  char iso[32];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", y, m, d);
  if (!TFleetDB::TryParseIsoDate(iso)) return std::nullopt;
  return std::string(iso);
}

void SplitOtherPartyInfo(std::string_view info, std::string& phone, std::string& name) {
  phone.clear();
  const std::string text = Trim(info);
  // The phone comes first, so the first " - " separates it; a name may
  // hold further hyphens.
  size_t dash = text.find(" - ");
  std::string head = Trim(std::string_view(text).substr(0, dash));
  bool masked = false;
  if (!LooksLikePhone(head, masked)) {
    name = text;
    return;
  }
  // A masked number cannot be normalised into anything a clerk could use.
  if (!masked) phone = TFleetDB::NormalizePhone(head);
  name = dash == std::string::npos ? std::string() : Trim(std::string_view(text).substr(dash + 3));
}

TRowKind ReadTemplateLine(const std::vector<std::string>& f, TPaybillPayment& p) {
  p = TPaybillPayment{};
  if (IsBlankRecord(f)) return TRowKind::Ignored;
  if (f.size() < 6) return TRowKind::Unreadable;
  std::string head = Trim(f[0]);
  if (EqualsNoCase(head, "ReceiptNo") || EqualsNoCase(head, "RefCode")) return TRowKind::Ignored;
  p.Code = Upper(head);
  p.Time = Trim(f[1]);
  p.Phone = TFleetDB::NormalizePhone(Trim(f[2]));
  p.Name = Trim(f[3]);
  p.Reference = Trim(f[4]);
  const std::optional<double> amount = TryParseAmount(f[5]);
  if (p.Code.empty() || !amount || !WithinLimits(p)) return TRowKind::Unreadable;
  p.Amount = *amount;
  return p.Amount > 0 ? TRowKind::Payment : TRowKind::Ignored;
}

std::optional<TStatementColumns> TStatementColumns::FromHeader(
    const std::vector<std::string>& header) {
  TStatementColumns c;
  c.receipt_ = FindColumn(header, {"Receipt No.", "Receipt No", "Receipt"});
  c.paidIn_ = FindColumn(header, {"Paid In"});
  c.account_ = FindColumn(header, {"A/C No.", "Transaction Party Details"});
  c.details_ = FindColumn(header, {"Details"});
  if (c.receipt_ < 0 || c.paidIn_ < 0 || (c.account_ < 0 && c.details_ < 0)) return std::nullopt;
  if (c.account_ < 0) {
    c.layout_ = TPaybillLayout::PortalStatements;
  } else {
    c.layout_ = EqualsNoCase(ColumnName(header[c.receipt_]), "Receipt")
                    ? TPaybillLayout::PortalLegacy
                    : TPaybillLayout::Portal;
  }
  c.time_ = FindColumn(header, {"Completion Time", "Date"});
  c.status_ = FindColumn(header, {"Transaction Status", "Status"});
  c.reason_ = FindColumn(header, {"Reason Type", "Transaction Type"});
  c.otherParty_ = FindColumn(header, {"Other Party Info"});
  c.linked_ = FindColumn(header, {"Linked Transaction ID"});
  // The columns every row must reach to be read at all; the exports write
  // every column, empty ones included.
  for (int column : {c.receipt_, c.paidIn_, c.status_, c.account_}) {
    c.minFields_ = std::max(c.minFields_, static_cast<size_t>(column + 1));
  }
  return c;
}

std::string TStatementColumns::Field(const std::vector<std::string>& f, int column) const {
  if (column < 0 || static_cast<size_t>(column) >= f.size()) return {};
  return Trim(f[column]);
}

std::string TStatementColumns::ReceiptCode(const std::vector<std::string>& f) const {
  return Upper(Field(f, receipt_));
}

bool TStatementColumns::IsReversal(const std::vector<std::string>& f) const {
  return ContainsUpper(Field(f, reason_), "REVERSAL") ||
         ContainsUpper(Field(f, details_), "REVERSAL");
}

bool TStatementColumns::IsCompleted(const std::vector<std::string>& f) const {
  // A statement without a status column lists completed rows only.
  return status_ < 0 || EqualsNoCase(Field(f, status_), "Completed");
}

std::string TStatementColumns::ReversedCode(const std::vector<std::string>& f) const {
  if (!IsReversal(f) || !IsCompleted(f)) return {};
  std::string linked = Upper(Field(f, linked_));
  if (!linked.empty()) return linked;
  // "Reversal of RKA0000006 ...": the first receipt code in the details
  // that is not the row's own.
  const std::string own = ReceiptCode(f);
  const std::string details = Upper(Field(f, details_));
  size_t i = 0;
  while (i < details.size()) {
    size_t end = i;
    while (end < details.size() && std::isalnum(static_cast<unsigned char>(details[end]))) ++end;
    std::string_view token(details.data() + i, end - i);
    if (LooksLikeReceiptCode(token) && token != own) return std::string(token);
    i = end + 1;
  }
  return {};
}

TRowKind TStatementColumns::ReadRow(const std::vector<std::string>& f,
                                    const std::unordered_set<std::string>& reversed,
                                    TPaybillPayment& p) const {
  p = TPaybillPayment{};
  p.Code = ReceiptCode(f);
  const std::string paidIn = Field(f, paidIn_);
  const std::optional<double> amount = TryParseAmount(paidIn);
  if (f.size() < minFields_ || p.Code.empty() || (!paidIn.empty() && !amount)) {
    return TRowKind::Unreadable;
  }
  p.Amount = amount.value_or(0);
  if (!IsCompleted(f) || !(p.Amount > 0)) return TRowKind::NonPayment;
  // Money that enters the account without being a customer's payment: a
  // reversal credited back, the sweep seen from the settlement side, and a
  // payment that another row of the same file reverses.
  const std::string details = Field(f, details_);
  if (IsReversal(f) || ContainsUpper(details, "SETTLEMENT") ||
      ContainsUpper(Field(f, reason_), "SETTLEMENT") || reversed.count(p.Code) > 0) {
    return TRowKind::NonPayment;
  }
  p.Time = Field(f, time_);
  if (account_ >= 0) {
    p.Reference = Field(f, account_);
  } else {
    // "Pay Bill Online from 2547****678 - JOHN DOE Acc. KDA 123A": the
    // account is all that follows "Acc.".
    const std::string upper = Upper(details);
    const size_t acc = FindWord(upper, "ACC.");
    if (acc != std::string::npos) p.Reference = Trim(std::string_view(details).substr(acc + 4));
  }
  if (otherParty_ >= 0) {
    SplitOtherPartyInfo(Field(f, otherParty_), p.Phone, p.Name);
  } else {
    // The payer sits between "from" and "Acc." in the details.
    const std::string upper = Upper(details);
    const size_t from = FindWord(upper, "FROM ");
    if (from != std::string::npos) {
      const size_t acc = FindWord(upper, "ACC.");
      const size_t end = acc == std::string::npos || acc < from ? details.size() : acc;
      SplitOtherPartyInfo(std::string_view(details).substr(from + 5, end - from - 5), p.Phone,
                          p.Name);
    }
  }
  return WithinLimits(p) ? TRowKind::Payment : TRowKind::Unreadable;
}

}  // namespace ledger
