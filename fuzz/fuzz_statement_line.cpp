// The statement line splitter and the readers built on it: the first line
// of the input is tried as a portal header, the second is read as a data
// row under that header (or under each generation's real header when the
// first is none) and as a template line.
#include <cmath>
#include <unordered_set>

#include "fuzz/fuzz_support.h"
#include "ledger/statement_csv.h"

namespace {

const char kPortalHeader[] =
    "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,Withdrawn,"
    "Balance,Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,A/C No.";
const char kLegacyHeader[] =
    "Receipt, Date, Details, Status, Withdrawn, Paid In, Balance, Balance Confirmed, "
    "Transaction Type, Other Party Info, Transaction Party Details";

std::vector<std::string> Split(std::string_view line) {
  std::vector<std::string> f = ledger::SplitCsvLine(line);
  fuzz::Check(!f.empty(), "a line splits into at least one field");
  // Without quotes (and line breaks, which end a record) the split is
  // exactly the commas: nothing lost, nothing added.
  if (line.find_first_of("\"\r") == std::string_view::npos) {
    std::string joined;
    for (size_t i = 0; i < f.size(); ++i) joined += (i ? "," : "") + f[i];
    fuzz::Check(joined == line, "an unquoted line rejoins to itself");
  }
  return f;
}

bool HasLowerAscii(const std::string& s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

// What a posted payment must look like, whatever the line held.
void CheckPayment(const ledger::TPaybillPayment& p) {
  fuzz::Check(!p.Code.empty() && !HasLowerAscii(p.Code), "a payment has an upper-case code");
  fuzz::Check(std::isfinite(p.Amount) && p.Amount > 0, "a payment has a finite positive amount");
}

void ReadUnder(const ledger::TStatementColumns& columns, const std::vector<std::string>& row) {
  std::unordered_set<std::string> reversed;
  std::string code = columns.ReversedCode(row);
  if (!code.empty()) reversed.insert(code);
  ledger::TPaybillPayment p;
  if (columns.ReadRow(row, reversed, p) == ledger::TRowKind::Payment) {
    CheckPayment(p);
    fuzz::Check(reversed.count(p.Code) == 0, "a reversed payment is not posted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::AsText(data, size);
  std::string_view first = fuzz::TakeLine(rest);
  std::string_view second = fuzz::TakeLine(rest);

  std::vector<std::string> header = Split(first);
  std::vector<std::string> row = Split(second);

  if (auto columns = ledger::TStatementColumns::FromHeader(header)) {
    ReadUnder(*columns, row);
  } else {
    for (const char* text : {kPortalHeader, kLegacyHeader})
      ReadUnder(*ledger::TStatementColumns::FromHeader(ledger::SplitCsvLine(text)), row);
  }
  for (const auto* fields : {&header, &row}) {
    ledger::TPaybillPayment payment;
    if (ledger::ReadTemplateLine(*fields, payment) == ledger::TRowKind::Payment)
      CheckPayment(payment);
  }

  std::string phone, name;
  for (const std::string& field : row) {
    ledger::SplitOtherPartyInfo(field, phone, name);
    double amount = ledger::ParseAmount(field);
    (void)amount;
  }
  return 0;
}
