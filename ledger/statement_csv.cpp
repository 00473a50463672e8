// Reading the paybill template and the portal's statement exports.
#include "ledger/statement_csv.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "ledger/statement.h"

namespace ledger {

namespace {

// ASCII case-insensitive search of `needle` (given in upper case).
bool ContainsUpper(std::string_view text, std::string_view needle) {
  return Upper(text).find(needle) != std::string::npos;
}

int FindColumn(const std::vector<std::string>& header, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    for (size_t i = 0; i < header.size(); ++i) {
      if (EqualsNoCase(Trim(header[i]), name)) return static_cast<int>(i);
    }
  }
  return -1;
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

std::vector<std::string> SplitCsvLine(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

double ParseAmount(std::string_view text) {
  std::string s;
  for (char c : Trim(text)) {
    if (c != ',') s += c;
  }
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return 0;
  // from_chars also reads "inf" and "nan", which no statement means as money.
  if (!std::isfinite(v)) return 0;
  return v;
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

std::optional<TPaybillPayment> ReadTemplateLine(const std::vector<std::string>& f) {
  if (f.size() < 6) return std::nullopt;
  std::string head = Trim(f[0]);
  if (EqualsNoCase(head, "ReceiptNo") || EqualsNoCase(head, "RefCode")) return std::nullopt;
  TPaybillPayment p;
  p.Code = Upper(head);
  p.Time = Trim(f[1]);
  p.Phone = TFleetDB::NormalizePhone(Trim(f[2]));
  p.Name = Trim(f[3]);
  p.Reference = Trim(f[4]);
  p.Amount = ParseAmount(f[5]);
  if (p.Code.empty() || !(p.Amount > 0) || !WithinLimits(p)) return std::nullopt;
  return p;
}

std::optional<TStatementColumns> TStatementColumns::FromHeader(
    const std::vector<std::string>& header) {
  TStatementColumns c;
  int current = FindColumn(header, {"Receipt No."});
  c.receipt_ = current >= 0 ? current : FindColumn(header, {"Receipt"});
  c.paidIn_ = FindColumn(header, {"Paid In"});
  c.account_ = FindColumn(header, {"A/C No.", "Transaction Party Details"});
  if (c.receipt_ < 0 || c.paidIn_ < 0 || c.account_ < 0) return std::nullopt;
  c.layout_ = current >= 0 ? TPaybillLayout::Portal : TPaybillLayout::PortalLegacy;
  c.time_ = FindColumn(header, {"Completion Time", "Date"});
  c.details_ = FindColumn(header, {"Details"});
  c.status_ = FindColumn(header, {"Transaction Status", "Status"});
  c.reason_ = FindColumn(header, {"Reason Type", "Transaction Type"});
  c.otherParty_ = FindColumn(header, {"Other Party Info"});
  c.linked_ = FindColumn(header, {"Linked Transaction ID"});
  return c;
}

std::string TStatementColumns::Field(const std::vector<std::string>& f, int column) const {
  if (column < 0 || static_cast<size_t>(column) >= f.size()) return {};
  return Trim(f[column]);
}

bool TStatementColumns::IsReversal(const std::vector<std::string>& f) const {
  return ContainsUpper(Field(f, reason_), "REVERSAL") ||
         ContainsUpper(Field(f, details_), "REVERSAL");
}

std::string TStatementColumns::ReversedCode(const std::vector<std::string>& f) const {
  return IsReversal(f) ? Upper(Field(f, linked_)) : std::string();
}

TStatementColumns::TRowKind TStatementColumns::ReadRow(
    const std::vector<std::string>& f, const std::unordered_set<std::string>& reversed,
    TPaybillPayment& p) const {
  p = TPaybillPayment{};
  p.Code = Upper(Field(f, receipt_));
  p.Amount = ParseAmount(Field(f, paidIn_));
  // A statement without a status column lists completed rows only.
  const bool completed = status_ < 0 || EqualsNoCase(Field(f, status_), "Completed");
  if (p.Code.empty() || !completed || !(p.Amount > 0)) return TRowKind::NonPayment;
  // Money that enters the account without being a customer's payment: a
  // reversal credited back, the sweep seen from the settlement side, and a
  // payment that another row of the same file reverses.
  if (IsReversal(f) || ContainsUpper(Field(f, details_), "SETTLEMENT") ||
      ContainsUpper(Field(f, reason_), "SETTLEMENT") || reversed.count(p.Code) > 0) {
    return TRowKind::NonPayment;
  }
  p.Time = Field(f, time_);
  p.Reference = Field(f, account_);
  SplitOtherPartyInfo(Field(f, otherParty_), p.Phone, p.Name);
  return WithinLimits(p) ? TRowKind::Payment : TRowKind::NonPayment;
}

}  // namespace ledger
