// Ledger-internal building blocks: a prepared-statement lease with named
// binding, the RAII write transaction and the small text helpers the
// operations share. Not for use outside ledger/.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ledger/udb.h"
#include "platform/text.h"

// A database error, carrying SQLite's message. Write operations catch it,
// roll back and hand the message back; reads let it propagate.
class TSqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A prepared statement borrowed from the store's cache. Parameters are bound
// by name (":name"); the destructor resets it, clears the bindings and gives
// it back. Step/Run throw TSqliteError.
class TStatement {
 public:
  TStatement(sqlite3* db, TStmtPtr* slot, TStmtPtr stmt);
  TStatement(TStatement&& other) noexcept;
  TStatement& operator=(TStatement&&) = delete;
  ~TStatement();

  TStatement& Bind(const char* name, int value);
  TStatement& Bind(const char* name, long long value);
  TStatement& Bind(const char* name, double value);
  TStatement& Bind(const char* name, std::string_view value);
  TStatement& BindNull(const char* name);
  // NULL for an empty text (nullable UNIQUE codes).
  TStatement& BindTextOrNull(const char* name, std::string_view value);

  // True when a row is available; false when done.
  bool Step();
  // Steps to the end, ignoring rows.
  void Run();

  std::string ColumnText(int index) const;
  long long ColumnInt(int index) const;
  double ColumnDouble(int index) const;

 private:
  int Index(const char* name) const;

  sqlite3* db_;
  TStmtPtr* slot_;
  TStmtPtr stmt_;
};

// A write transaction: BEGIN IMMEDIATE when none is open, otherwise a
// savepoint inside the open one, so an operation can call another write
// operation and still have both land or neither. The destructor rolls back
// unless Commit() ran.
class TTransaction {
 public:
  explicit TTransaction(TFleetDB& db);
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  ~TTransaction();
  void Commit();

 private:
  TFleetDB& db_;
  bool nested_ = false;
  bool done_ = false;
};

namespace ledger {

// The longest texts the ledger keeps, in characters (UTF-8 code points):
// payment, reference and other codes (plates, phones, badges), names and
// short labels, and free notes. Longer input is refused rather than cut, so
// nobody is left believing a text was kept whole.
constexpr size_t kMaxCodeChars = 64;
constexpr size_t kMaxNameChars = 200;
constexpr size_t kMaxNotesChars = 2000;

// One text of an operation with its limit; `what` names it in the refusal
// ("payment code").
struct TTextLimit {
  std::string_view text;
  size_t limit;
  const char* what;
};
// True when every text is within its limit; otherwise false with "The
// <what> is too long (at most <limit> characters)." for the first one over.
bool CheckTextLimits(std::initializer_list<TTextLimit> texts, std::string& error);

// Removes characters with codes 0 to 32 at both ends.
inline std::string Trim(std::string_view s) { return platform::Trim(s); }
inline std::string Upper(std::string_view s) { return platform::UpperAscii(s); }
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return platform::EqualsNoCaseAscii(a, b);
}
// The store's tolerance under the ledger's short name.
constexpr double kMoneyTolerance = TFleetDB::kMoneyTolerance;
// The largest gross, payout, parcel fee or service cost the ledger takes.
constexpr double kMaxAmountKES = 100000000.0;
// True when `amount` is a finite number no larger than kMaxAmountKES;
// otherwise false with a sentence naming `what` ("gross remittance") and
// the limit. Lower bounds stay with each operation's own sentence.
bool CheckAmount(double amount, const char* what, std::string& error);
// A void, retirement or dismissal must say why, in at least 3 characters
// after trimming; false with a sentence naming `what` ("void") otherwise.
bool CheckReason(const std::string& trimmedReason, const char* what, std::string& error);
// Who a correction is booked to: the signed-in staff member, else "office".
std::string ActorOrOffice(const std::string& actor);
// True, with the refusal in `error`, when a non-empty payment code is
// already on a document; `verb` completes "was already ... on".
bool RefuseUsedCode(TFleetDB& db, const std::string& code, const char* verb, std::string& error);
// True when a payment mode names M-Pesa, whatever its letter case, blanks
// and hyphens ("M-Pesa Till", "MPESA", "m pesa"). The KPI query spells the
// same rule in SQL.
bool IsMpesaMode(std::string_view mode);
// A fleet code as codes are compared: capitals, blanks left out.
std::string FleetCodeKey(std::string_view code);
// The vehicle's live vouchers, newest first, that together cover `amount`
// ("OUT-2026-0009 and OUT-2026-0007").
std::string VouchersCovering(TFleetDB& db, int32_t vehicleId, double amount);
// Today's local date, or `date` trimmed when it is a valid "yyyy-mm-dd".
std::string DateOrToday(const std::string& date);
// The four-digit year of the clock's now.
std::string CurrentYear();
// A document number "<prefix>-<year>-<n>", `n` at least four digits wide
// ("OUT-2026-0007").
std::string DocumentNo(const char* prefix, const std::string& year, long long n);
// One past the largest id of `table` (a fixed table name, never input).
long long NextRowId(TFleetDB& db, const char* table);

}  // namespace ledger
