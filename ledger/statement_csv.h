// Reading paybill CSV files: the six-column template and the statements
// the M-Pesa organisation portal exports (a header row whose columns are
// found by name, after a preamble or without one). Pure text work, no
// database; the import in paybill.cpp posts or queues what these
// functions read. Ledger-internal.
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

// Reads a whole CSV text record by record. A field that starts with a
// double quote (after blanks) is quoted: commas and line breaks in it are
// text, a doubled quote is one quote, and the next lone quote ends it; a
// quote anywhere else is an ordinary character. A line break (CR LF, LF or
// a lone CR) outside quotes ends the record. A spreadsheet's byte-order
// mark in front of the text is dropped.
class TCsvReader {
 public:
  explicit TCsvReader(std::string_view text);

  // Where the next record starts, to read the text again from there.
  struct TMark {
    size_t Offset = 0;
    int Line = 1;
  };
  TMark Mark() const { return {pos_, line_}; }
  TCsvReader(std::string_view text, TMark from);

  // The next record's fields and the number of its first line (from 1, as
  // an editor counts the lines of the file); false at the end of the text.
  // A record that only holds blanks is one empty field. A quoted field
  // that is still open at the end of the text, or whose closing quote
  // after a line break is not followed by the field's end, was opened by a
  // stray quote: its record ends at its own line end instead.
  bool Next(std::vector<std::string>& fields, int& line);

 private:
  // Reads one record from pos_; false (unless `oneLine`) when it ran into
  // a stray quote as Next() describes.
  bool ReadRecord(std::vector<std::string>& fields, bool oneLine);

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

// The fields of one line, read as TCsvReader reads a record (a line break
// in it ends the record; a byte-order mark is kept).
std::vector<std::string> SplitCsvLine(std::string_view line);

// True when every field of the record is blank: an empty line, or the
// ",,,,," a spreadsheet writes for a row it once formatted.
bool IsBlankRecord(const std::vector<std::string>& fields);

// The amount with blanks at both ends and every "," removed; 0 when the
// rest is not a finite number.
double ParseAmount(std::string_view text);
// The same, but nothing when the text is not a finite number (an empty
// text included).
std::optional<double> TryParseAmount(std::string_view text);

// The working day ("yyyy-mm-dd") of a statement's completion time written
// "dd-mm-yyyy", "yyyy-mm-dd" or "dd/mm/yyyy", alone or followed by
// "hh:mm" or "hh:mm:ss"; nothing when the text is none of these or names
// no real day.
std::optional<std::string> PaymentDay(std::string_view time);

// How a line of a paybill file is taken.
enum class TRowKind {
  Payment,     // a completed customer payment, in `payment`
  NonPayment,  // anything else a statement lists: counted, not posted
  Unreadable,  // too few fields, no code, an amount that is no number, or a
               // text longer than the ledger keeps: counted with its line
  Ignored,     // a header, a blank line, a template amount not above 0
};

// Splits the portal's "Other Party Info" ("254712345678 - JOHN DOE") into
// a normalised phone and a name. A masked phone ("2547****678") gives an
// empty phone; text without a phone part is all name.
void SplitOtherPartyInfo(std::string_view info, std::string& phone, std::string& name);

// A template line: Payment (in `payment`), Ignored (a header, an amount
// not above 0) or Unreadable (fewer than six fields, no code, an amount
// that is no number, a text longer than the ledger keeps).
TRowKind ReadTemplateLine(const std::vector<std::string>& fields, TPaybillPayment& payment);

// Column positions of a portal statement, found in its header row.
class TStatementColumns {
 public:
  // The columns when `fields` is a portal header: a receipt column
  // ("Receipt No.", "Receipt No" or "Receipt"), "Paid In" and either an
  // account column ("A/C No." or "Transaction Party Details") or
  // "Details", which then holds the account after "Acc.". Names are
  // compared trimmed, without a unit in brackets ("Paid In (KSHs)") and
  // without regard to ASCII letter case.
  static std::optional<TStatementColumns> FromHeader(const std::vector<std::string>& fields);

  TPaybillLayout Layout() const { return layout_; }

  // Classifies one data row (never Ignored). `reversed` holds receipt
  // codes (upper case) that a reversal row of the same file names.
  TRowKind ReadRow(const std::vector<std::string>& fields,
                   const std::unordered_set<std::string>& reversed, TPaybillPayment& payment) const;

  // The receipt code a completed reversal row reverses (upper case): its
  // linked transaction, else the first M-Pesa receipt code in its details
  // other than its own. "" when the row is no completed reversal or names
  // no code.
  std::string ReversedCode(const std::vector<std::string>& fields) const;
  // The row's own receipt code, trimmed, in upper case.
  std::string ReceiptCode(const std::vector<std::string>& fields) const;

 private:
  // The trimmed field of a column; "" when the column is absent or the
  // row is short.
  std::string Field(const std::vector<std::string>& fields, int column) const;
  bool IsReversal(const std::vector<std::string>& fields) const;
  bool IsCompleted(const std::vector<std::string>& fields) const;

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
  size_t minFields_ = 0;  // a data row with fewer fields is unreadable
};

}  // namespace ledger
