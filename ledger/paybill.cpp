// M-Pesa paybill statements: import, the unmatched queue and the template.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "ledger/statement.h"
#include "ledger/statement_csv.h"
#include "ledger/udb.h"
#include "platform/clock.h"

namespace {

constexpr const char* kTemplateHeader =
    "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference(VehiclePlate_e.g._KDP882M),"
    "PaidInKES";

// Who the voids of a statement's reversals are booked to.
constexpr const char* kReversalActor = "paybill import";

// Payments processed between two commits of an import.
constexpr int kImportBatchLines = 256;

// Groups the import's lines into write transactions of kImportBatchLines.
// Committing every line by itself wrote each touched page to the log once
// per line, which made a 50,000-row statement take minutes on a busy disk.
// Every line stays atomic on its own (the posting and the queue insert run
// in savepoints), and Finish() after a database error keeps the lines
// already processed, as separate commits would have.
class TImportBatch {
 public:
  explicit TImportBatch(TFleetDB& db) : db_(db) {}
  void BeforeLine() {
    if (!tx_) tx_.emplace(db_);
  }
  void AfterLine() {
    if (++lines_ % kImportBatchLines == 0) Finish();
  }
  void Finish() {
    if (!tx_) return;
    tx_->Commit();
    tx_.reset();
  }

 private:
  TFleetDB& db_;
  std::optional<TTransaction> tx_;
  int lines_ = 0;
};

}  // namespace

const char* TFleetDB::PaybillLayoutName(TPaybillLayout layout) {
  switch (layout) {
    case TPaybillLayout::Template:
      return "template";
    case TPaybillLayout::Portal:
      return "portal";
    case TPaybillLayout::PortalLegacy:
      return "portal-legacy";
    case TPaybillLayout::PortalStatements:
      return "portal-statements";
  }
  return "template";
}

bool TFleetDB::ImportMpesaCsv(const std::string& csvPath, int32_t& matched, int32_t& unmatched,
                              int32_t& skippedDuplicates, std::string& error,
                              const std::string& workDate) {
  TMpesaImportCounts counts;
  bool ok = ImportMpesaCsv(csvPath, counts, error, workDate);
  matched = counts.Matched;
  unmatched = counts.Unmatched;
  skippedDuplicates = counts.SkippedDuplicates;
  return ok;
}

namespace {

// The active vehicle a paybill account reference names: its plate, else a
// fleet code only one active vehicle carries (codes saved before they had
// to be unique may be shared; such a payment waits in the queue). 0 when
// none does.
int32_t MatchVehicle(TFleetDB& db, const std::string& reference) {
  // An empty reference names no vehicle (it would otherwise equal every
  // empty fleet code).
  if (reference.empty()) return 0;
  const std::string plate = TFleetDB::NormalizePlate(reference);
  {
    TFleetQuery v = db.OpenQuery(
        "SELECT id FROM vehicles WHERE plate_no = :plt AND retired_at = '' LIMIT 1;",
        {{":plt", plate}});
    if (!v.Eof()) return static_cast<int32_t>(v.Int("id"));
  }
  const std::string code = ledger::FleetCodeKey(reference);
  if (code.empty()) return 0;
  TFleetQuery v = db.OpenQuery(
      "SELECT id FROM vehicles WHERE fleet_code <> '' AND REPLACE(fleet_code, ' ', '') = :fcd "
      "AND retired_at = '' LIMIT 2;",
      {{":fcd", code}});
  if (v.Eof()) return 0;
  const int32_t id = static_cast<int32_t>(v.Int("id"));
  v.Next();
  return v.Eof() ? id : 0;
}

// Visits every data record of a statement export after its header (from
// `from`), with its line number and the columns in force at it: a header
// repeated further down (two exports pasted together) switches to its own
// columns.
template <typename Visit>
void EachStatementRow(std::string_view text, ledger::TCsvReader::TMark from,
                      const ledger::TStatementColumns& columns, Visit&& visit) {
  ledger::TStatementColumns current = columns;
  ledger::TCsvReader reader(text, from);
  std::vector<std::string> f;
  int line = 0;
  while (reader.Next(f, line)) {
    if (ledger::IsBlankRecord(f)) continue;
    if (auto again = ledger::TStatementColumns::FromHeader(f)) {
      current = *again;
      continue;
    }
    visit(current, f, line);
  }
}

// The portal header among the first non-empty records, with its columns
// and where the record after it starts; nothing for the template.
std::optional<std::pair<ledger::TCsvReader::TMark, ledger::TStatementColumns>>
FindStatementHeader(std::string_view text) {
  ledger::TCsvReader reader(text);
  std::vector<std::string> f;
  int line = 0;
  for (int seen = 0; seen < ledger::kStatementHeaderSearchLines && reader.Next(f, line);) {
    if (ledger::IsBlankRecord(f)) continue;
    ++seen;
    if (auto columns = ledger::TStatementColumns::FromHeader(f))
      return std::make_pair(reader.Mark(), *columns);
  }
  return std::nullopt;
}

void CountUnreadable(TMpesaImportCounts& counts, int line) {
  ++counts.SkippedUnreadable;
  if (counts.UnreadableLines.size() < TMpesaImportCounts::kMaxUnreadableLines)
    counts.UnreadableLines.push_back(line);
}

}  // namespace

bool TFleetDB::ImportMpesaCsv(const std::string& csvPath, TMpesaImportCounts& counts,
                              std::string& error, const std::string& workDate) {
  counts = TMpesaImportCounts{};
  error.clear();
  std::error_code ec;
  std::ifstream in;
  if (std::filesystem::is_regular_file(csvPath, ec)) in.open(csvPath, std::ios::binary);
  if (!in.is_open()) {
    error = "CSV file not found: " + csvPath;
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Passed on as given: the posting itself falls back to today when the
  // text is not a valid date.
  const std::string fallbackDay = workDate.empty() ? platform::LocalDate() : workDate;

  TImportBatch batch(*this);
  // Runs one write step of the import inside the current batch.
  auto step = [&](auto&& write) {
    batch.BeforeLine();
    try {
      write();
    } catch (...) {
      // The failing line has rolled back its own savepoint; the lines
      // before it stay. Should SQLite have dropped the whole transaction
      // itself (disk full, I/O error), there is nothing left to commit.
      try {
        batch.Finish();
      } catch (const TSqliteError&) {
      }
      throw;
    }
    batch.AfterLine();
  };
  // One read row: a payment is imported, an unreadable line counted with its
  // number; rows that are not payments count only in a statement (the
  // template has no such rows to report).
  auto take = [&](ledger::TRowKind kind, const ledger::TPaybillPayment& p, int line,
                  bool countNonPayments) {
    switch (kind) {
      case ledger::TRowKind::Payment:
        step([&] { ImportPayment(p, fallbackDay, counts); });
        break;
      case ledger::TRowKind::Unreadable:
        CountUnreadable(counts, line);
        break;
      case ledger::TRowKind::NonPayment:
      case ledger::TRowKind::Ignored:
        if (countNonPayments) ++counts.SkippedNonPayments;
        break;
    }
  };

  // A portal header near the top makes this a statement export; its
  // preamble (account holder, period, balances) is not read.
  const auto header = FindStatementHeader(text);
  if (!header) {
    ledger::TCsvReader reader(text);
    std::vector<std::string> f;
    int line = 0;
    ledger::TPaybillPayment payment;
    while (reader.Next(f, line)) take(ledger::ReadTemplateLine(f, payment), payment, line, false);
    batch.Finish();
    return true;
  }

  counts.Layout = header->second.Layout();
  // A reversal may be listed before or after the payment it undoes
  // (statements are often newest first), so the reversed codes are
  // gathered before any row is posted; each with the reversal's own code.
  std::unordered_set<std::string> reversed;
  std::vector<std::pair<std::string, std::string>> reversals;
  EachStatementRow(text, header->first, header->second,
                   [&](const ledger::TStatementColumns& current, const std::vector<std::string>& f,
                       int) {
                     std::string code = current.ReversedCode(f);
                     if (code.empty() || !reversed.insert(code).second) return;
                     reversals.emplace_back(std::move(code), current.ReceiptCode(f));
                   });
  ledger::TPaybillPayment payment;
  EachStatementRow(text, header->first, header->second,
                   [&](const ledger::TStatementColumns& current, const std::vector<std::string>& f,
                       int line) {
                     take(current.ReadRow(f, reversed, payment), payment, line, true);
                   });
  // Payments of earlier statements that this one reverses.
  for (const auto& [code, reversalCode] : reversals) {
    step([&] { ApplyReversal(code, reversalCode, counts); });
  }
  batch.Finish();
  return true;
}

bool TFleetDB::ImportCodeKnown(const std::string& code) {
  std::string doc;
  if (FindDocumentByRef(code, doc)) return true;
  // A void posting keeps its code aside; an import bringing that code back
  // would undo the void (a reversal, or a clerk's correction). The "<> ''"
  // lets the partial indexes serve the lookups.
  return !OpenQuery(
              "SELECT 1 FROM daily_remittances WHERE void_ref_code = :c1 AND void_ref_code <> '' "
              "UNION ALL SELECT 1 FROM owner_payouts WHERE void_ref_code = :c2 AND "
              "void_ref_code <> '' LIMIT 1;",
              {{":c1", code}, {":c2", code}})
              .Eof();
}

void TFleetDB::ApplyReversal(const std::string& code, const std::string& reversalCode,
                             TMpesaImportCounts& counts) {
  const std::string reason = "M-Pesa reversal " + reversalCode;
  std::string receiptNo;
  int32_t vehicleId = 0;
  double amount = 0;
  {
    TFleetQuery q = OpenQuery(
        "SELECT receipt_no, vehicle_id, gross_kes FROM daily_remittances WHERE ref_code = :c;",
        {{":c", code}});
    if (!q.Eof()) {
      receiptNo = q.Text("receipt_no");
      vehicleId = static_cast<int32_t>(q.Int("vehicle_id"));
      amount = q.Double("gross_kes");
    }
  }
  if (receiptNo.empty()) {
    TFleetQuery q = OpenQuery(
        "SELECT id FROM mpesa_unmatched WHERE ref_code = :c AND status = 'OPEN';", {{":c", code}});
    if (q.Eof()) return;
    const int32_t item = static_cast<int32_t>(q.Int("id"));
    std::string error;
    if (SetUnmatchedDismissed(item, true, reason, error)) ++counts.Reversed;
    return;
  }
  TRemittanceRecord record;
  std::string error, vouchers;
  if (VoidRemittance(receiptNo, reason, kReversalActor, record, error, &vouchers)) {
    ++counts.Reversed;
    return;
  }
  // Kept until the posting is voided; the same reversal imported again
  // refreshes what blocks it instead of listing it twice.
  Prepare(
      "INSERT INTO mpesa_attention (reversal_code, ref_code, receipt_no, vehicle_id, amount_kes, "
      "vouchers, message, created_at) VALUES (:rc, :c, :rno, :vid, :amt, :vch, :msg, :at) "
      "ON CONFLICT (reversal_code) DO UPDATE SET vouchers = excluded.vouchers, "
      "message = excluded.message;")
      .Bind(":rc", reversalCode)
      .Bind(":c", code)
      .Bind(":rno", receiptNo)
      .Bind(":vid", vehicleId)
      .Bind(":amt", amount)
      .Bind(":vch", vouchers)
      .Bind(":msg", error)
      .Bind(":at", platform::LocalTimestamp())
      .Run();
  ++counts.NeedsAttention;
}

void TFleetDB::ImportPayment(const ledger::TPaybillPayment& p, const std::string& fallbackDay,
                             TMpesaImportCounts& counts) {
  if (ImportCodeKnown(p.Code)) {
    ++counts.SkippedDuplicates;
    return;
  }
  // Compliance and the day rule judge the payment on the day it was made,
  // not on the day the statement reached the office.
  std::optional<std::string> day = ledger::PaymentDay(p.Time);
  if (!day) {
    ++counts.UndatedRows;
    day = fallbackDay;
  }
  if (const int32_t vehicleId = MatchVehicle(*this, p.Reference)) {
    TRemittanceRecord rec;
    std::string postError;
    if (RecordRemittance(vehicleId, *day, 1, "M-Pesa Paybill", p.Code, p.Amount, 0,
                         "Paybill Stage Auto-Match (" + p.Reference + ")", rec, postError)) {
      ++counts.Matched;
      return;
    }
  }
  TTransaction tx(*this);
  Prepare(
      "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, plate_hint, "
      "amount_kes, tx_time, status) VALUES (:c, :ph, :nm, :plt, :amt, :tm, 'OPEN');")
      .Bind(":c", p.Code)
      .Bind(":ph", p.Phone)
      .Bind(":nm", p.Name)
      .Bind(":plt", p.Reference)
      .Bind(":amt", p.Amount)
      .Bind(":tm", p.Time)
      .Run();
  tx.Commit();
  ++counts.Unmatched;
}

bool TFleetDB::SetUnmatchedDismissed(int32_t unmatchedId, bool dismiss, const std::string& reason,
                                     std::string& error) {
  error.clear();
  const std::string why = ledger::Trim(reason);
  if (dismiss && !ledger::CheckReason(why, "dismissal", error)) return false;
  try {
    TTransaction tx(*this);
    {
      TFleetQuery q = OpenQuery("SELECT status FROM mpesa_unmatched WHERE id = :id;",
                                {{":id", unmatchedId}});
      if (q.Eof()) {
        error = "Unmatched M-Pesa item not found.";
        return false;
      }
      const bool dismissed = q.Text("status") == "DISMISSED";
      if (dismissed == dismiss) {
        error = dismiss ? "This M-Pesa item is already dismissed."
                        : "This M-Pesa item is not dismissed.";
        return false;
      }
    }
    // The code stays in the queue table either way, so it stays blocked.
    Prepare(
        "UPDATE mpesa_unmatched SET status = :st, dismiss_reason = :why, dismissed_at = :at "
        "WHERE id = :id;")
        .Bind(":st", dismiss ? "DISMISSED" : "OPEN")
        .Bind(":why", dismiss ? why : std::string())
        .Bind(":at", dismiss ? platform::LocalTimestamp() : std::string())
        .Bind(":id", unmatchedId)
        .Run();
    tx.Commit();
  } catch (const TSqliteError& e) {
    error = e.what();
    return false;
  }
  return true;
}

bool TFleetDB::AssignUnmatchedMpesa(int32_t unmatchedId, int32_t vehicleId,
                                    TRemittanceRecord& record, std::string& error,
                                    const std::string& workDate) {
  record = TRemittanceRecord{};
  error.clear();
  const std::string day = workDate.empty() ? platform::LocalDate() : workDate;
  try {
    // Taking the item out of the queue and posting it is one transaction:
    // a refused posting (or a crash) leaves the item exactly as it was.
    TTransaction tx(*this);
    std::string code, hint;
    double amount = 0;
    {
      TFleetQuery q = OpenQuery("SELECT * FROM mpesa_unmatched WHERE id = :id AND status = 'OPEN';",
                                {{":id", unmatchedId}});
      if (q.Eof()) {
        error = "Unmatched M-Pesa item not found.";
        return false;
      }
      code = q.Text("ref_code");
      hint = q.Text("plate_hint");
      amount = q.Double("amount_kes");
    }
    // Gone before posting, or the duplicate guard would find the code in
    // the queue.
    Prepare("DELETE FROM mpesa_unmatched WHERE id = :id;").Bind(":id", unmatchedId).Run();
    if (!RecordRemittance(vehicleId, day, 1, "M-Pesa Paybill", code, amount, 0,
                          "Matched from Unmatched Paybill (" + hint + ")", record, error)) {
      record = TRemittanceRecord{};
      return false;
    }
    tx.Commit();
  } catch (const TSqliteError& e) {
    record = TRemittanceRecord{};
    error = e.what();
    return false;
  }
  return true;
}

bool TFleetDB::WritePaybillTemplate(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  // Written beside the target and renamed over it, so a reader never sees
  // half a file.
  std::string tmpl = path + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path);
  std::string body = std::string(kTemplateHeader) + "\r\n";
  bool ok = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  ok = (fsync(fd) == 0) && ok;
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmpl.c_str());
    throw std::system_error(err, std::generic_category(), "cannot write " + path);
  }
  return true;
}
