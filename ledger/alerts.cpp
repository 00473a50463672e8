// The owner and crew alerts' store: settings document, once-only claims and
// the message log. What the messages say is decided in web/alerts.cpp.
#include "ledger/statement.h"
#include "ledger/udb.h"
#include "platform/clock.h"

namespace {

// The column order must match the positions LogFromStatement reads, 0 to 10.
constexpr const char* kLogColumns =
    "id, kind, phone, channel, body, parts, status, provider_answer, attempts, retry_at, "
    "created_at";

TAlertLogRecord LogFromStatement(const TStatement& s) {
  TAlertLogRecord r;
  r.Id = s.ColumnInt(0);
  r.Kind = s.ColumnText(1);
  r.Phone = s.ColumnText(2);
  r.Channel = s.ColumnText(3);
  r.Body = s.ColumnText(4);
  r.Parts = static_cast<int32_t>(s.ColumnInt(5));
  r.Status = s.ColumnText(6);
  r.ProviderAnswer = s.ColumnText(7);
  r.Attempts = static_cast<int32_t>(s.ColumnInt(8));
  r.RetryAt = s.ColumnText(9);
  r.CreatedAt = s.ColumnText(10);
  return r;
}

}  // namespace

// Checks that the vehicle exists first, since an UPDATE of an unknown id would succeed while
// changing nothing. Only SQLite errors become a false result with `error` set; the normalised
// number is what gets stored.
bool TFleetDB::SetVehicleCrewPhone(int32_t vehicleId, const std::string& crewPhone,
                                   std::string& error) {
  error.clear();
  const std::string phone = NormalizePhone(crewPhone);
  if (!ledger::CheckTextLimits({{phone, ledger::kMaxCodeChars, "crew phone number"}}, error))
    return false;
  try {
    if (OpenQuery("SELECT id FROM vehicles WHERE id = :id;", {{":id", vehicleId}}).Eof()) {
      error = "Vehicle not found.";
      return false;
    }
    Prepare("UPDATE vehicles SET crew_phone = :pho WHERE id = :id;")
        .Bind(":pho", phone)
        .Bind(":id", vehicleId)
        .Run();
  } catch (const TSqliteError& e) {
    error = e.what();
    return false;
  }
  return true;
}

std::string TFleetDB::LoadAlertSettingsText() {
  // Returns an empty string when the settings row has never been saved.
  TStatement s = Prepare("SELECT document FROM alert_settings WHERE id = 1;");
  return s.Step() ? s.ColumnText(0) : std::string();
}

// The table holds a single document in row 1; each save replaces it whole.
void TFleetDB::SaveAlertSettingsText(const std::string& document) {
  Prepare("INSERT OR REPLACE INTO alert_settings (id, document) VALUES (1, :doc);")
      .Bind(":doc", document)
      .Run();
}

// The lookup and the insert share one transaction, so a key is claimed at most once: true only for
// the call that inserted it. An already known key returns false without committing, and the stored
// day is not compared. SQLite errors propagate to the caller.
bool TFleetDB::ClaimAlertSend(const std::string& key, const std::string& day) {
  TTransaction tx(*this);
  {
    TStatement known = Prepare("SELECT 1 FROM alert_sends WHERE key = :key;");
    known.Bind(":key", key);
    if (known.Step()) return false;
  }
  Prepare("INSERT INTO alert_sends (key, day, created_at) VALUES (:key, :day, :cat);")
      .Bind(":key", key)
      .Bind(":day", day)
      .Bind(":cat", platform::LocalTimestamp())
      .Run();
  tx.Commit();
  return true;
}

// Only reports a claim; it never makes one.
bool TFleetDB::AlertSendClaimed(const std::string& key) {
  TStatement known = Prepare("SELECT 1 FROM alert_sends WHERE key = :key;");
  known.Bind(":key", key);
  return known.Step();
}

// Changes the caller's record: an empty CreatedAt is filled with the local time, and Id receives
// the new row's id.
void TFleetDB::AddAlertLog(TAlertLogRecord& r) {
  if (r.CreatedAt.empty()) r.CreatedAt = platform::LocalTimestamp();
  Prepare(
      "INSERT INTO alert_log (kind, phone, channel, body, parts, status, provider_answer, "
      "attempts, retry_at, created_at) VALUES (:knd, :pho, :chn, :bdy, :prt, :sts, :ans, :att, "
      ":rty, :cat);")
      .Bind(":knd", r.Kind)
      .Bind(":pho", r.Phone)
      .Bind(":chn", r.Channel)
      .Bind(":bdy", r.Body)
      .Bind(":prt", r.Parts)
      .Bind(":sts", r.Status)
      .Bind(":ans", r.ProviderAnswer)
      .Bind(":att", r.Attempts)
      .Bind(":rty", r.RetryAt)
      .Bind(":cat", r.CreatedAt)
      .Run();
  r.Id = LastInsertId();
}

// Writes only the delivery fields; kind, phone, channel, body, parts and created_at keep their
// stored values.
void TFleetDB::UpdateAlertLog(const TAlertLogRecord& r) {
  Prepare(
      "UPDATE alert_log SET status = :sts, provider_answer = :ans, attempts = :att, "
      "retry_at = :rty WHERE id = :id;")
      .Bind(":sts", r.Status)
      .Bind(":ans", r.ProviderAnswer)
      .Bind(":att", r.Attempts)
      .Bind(":rty", r.RetryAt)
      .Bind(":id", static_cast<long long>(r.Id))
      .Run();
}

std::vector<TAlertLogRecord> TFleetDB::AlertLog(const std::string& from, const std::string& to,
                                                int32_t limit) {
  // created_at starts with its day, so a day range is a text range: the
  // upper end is the day after `to`'s first moment.
  TStatement s = Prepare(std::string("SELECT ") + kLogColumns +
                         " FROM alert_log WHERE (:frm = '' OR created_at >= :frm) AND "
                         "(:til = '' OR created_at < :til) ORDER BY id DESC LIMIT :lim;");
  // An empty `from` or `to` leaves that end open; a `to` that is not a valid date also shifts to
  // an empty string and so leaves the upper end open.
  s.Bind(":frm", from).Bind(":til", to.empty() ? std::string() : ShiftIsoDate(to, 1));
  s.Bind(":lim", limit);
  std::vector<TAlertLogRecord> out;
  while (s.Step()) out.push_back(LogFromStatement(s));
  return out;
}

// Compares retry_at with `stamp` as text, oldest first; a 'retry' row whose retry_at is empty is
// due at once.
std::vector<TAlertLogRecord> TFleetDB::DueAlertRetries(const std::string& stamp) {
  TStatement s = Prepare(std::string("SELECT ") + kLogColumns +
                         " FROM alert_log WHERE status = 'retry' AND retry_at <= :now "
                         "ORDER BY id ASC;");
  s.Bind(":now", stamp);
  std::vector<TAlertLogRecord> out;
  while (s.Step()) out.push_back(LogFromStatement(s));
  return out;
}
