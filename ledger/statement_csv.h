// Reading paybill CSV files: the six-column template and the statements
// the M-Pesa organisation portal exports (a preamble, then a header row
// whose columns are found by name). Pure text work, no database; the
// import in paybill.cpp posts or queues what these functions read.
// Ledger-internal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ledger/udb.h"

namespace ledger {

// Lines searched for a portal header before a file is read as the template.
constexpr int kStatementHeaderSearchLines = 20;

// One customer payment as read from a line, before matching.
struct TPaybillPayment {
  std::string Code;       // trimmed, upper case
  std::string Time;       // as written
  std::string Phone;      // normalised; empty when absent or masked
  std::string Name;       // trimmed
  std::string Reference;  // account reference, trimmed, as typed
  double Amount = 0;
};

// Splits one line at commas. A double quote opens or closes a quoted
// stretch in which commas are text; a doubled quote inside it is one quote.
std::vector<std::string> SplitCsvLine(std::string_view line);

// The amount with blanks at both ends and every "," removed; 0 when the
// rest is not a finite number.
double ParseAmount(std::string_view text);

// Splits the portal's "Other Party Info" ("254712345678 - JOHN DOE") into
// a normalised phone and a name. A masked phone ("2547****678") gives an
// empty phone; text without a phone part is all name.
void SplitOtherPartyInfo(std::string_view info, std::string& phone, std::string& name);

// A template line: the payment, or nothing when the line is skipped
// without a count (too few fields, a header, no code, amount not above 0,
// a text longer than the ledger keeps).
std::optional<TPaybillPayment> ReadTemplateLine(const std::vector<std::string>& fields);

// Column positions of a portal statement, found in its header row.
class TStatementColumns {
 public:
  // The columns when `fields` is a portal header of either generation:
  // a receipt column ("Receipt No." or "Receipt"), "Paid In" and an
  // account column ("A/C No." or "Transaction Party Details"), names
  // compared trimmed and without regard to ASCII letter case.
  static std::optional<TStatementColumns> FromHeader(const std::vector<std::string>& fields);

  TPaybillLayout Layout() const { return layout_; }

  enum class TRowKind {
    Payment,     // a completed customer payment, in `payment`
    NonPayment,  // anything else the statement lists (or a row with a text
                 // longer than the ledger keeps): counted, not posted
  };
  // Classifies one data row. `reversed` holds receipt codes (upper case)
  // that a reversal row of the same file names as its linked transaction.
  TRowKind ReadRow(const std::vector<std::string>& fields,
                   const std::unordered_set<std::string>& reversed, TPaybillPayment& payment) const;

  // The receipt code this row reverses (upper case), or "" when the row is
  // not a reversal or names no linked transaction.
  std::string ReversedCode(const std::vector<std::string>& fields) const;

 private:
  // The trimmed field of a column; "" when the column is absent or the
  // row is short.
  std::string Field(const std::vector<std::string>& fields, int column) const;
  bool IsReversal(const std::vector<std::string>& fields) const;

  TPaybillLayout layout_ = TPaybillLayout::Portal;
  int receipt_ = -1;
  int time_ = -1;
  int details_ = -1;
  int status_ = -1;
  int paidIn_ = -1;
  int reason_ = -1;
  int otherParty_ = -1;
  int linked_ = -1;
  int account_ = -1;
};

}  // namespace ledger
