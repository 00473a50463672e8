// The store's connection, schema, statement cache, result sets and
// transactions. The fleet operations live in the files named for them.
#include "ledger/udb.h"

#include <sqlite3.h>

#include <strings.h>
#include <cstring>
#include <filesystem>

#include "ledger/statement.h"

namespace {

constexpr const char* kTuning =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; "
    "PRAGMA cache_size=-8000; PRAGMA mmap_size=33554432; PRAGMA busy_timeout=5000; "
    "PRAGMA foreign_keys=ON;";

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS fleet_settings ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " fleet_name TEXT NOT NULL,"
    " fleet_type TEXT NOT NULL,"
    " tagline TEXT NOT NULL,"
    " address_line TEXT NOT NULL,"
    " phone_email TEXT NOT NULL,"
    " ntsa_sacco_reg_info TEXT NOT NULL,"
    " paybill_bank_info TEXT NOT NULL,"
    " compliance_warn_days INTEGER NOT NULL DEFAULT 14,"
    " receipt_footer TEXT NOT NULL,"
    " logo_data_uri TEXT NOT NULL DEFAULT '',"
    " brand_color TEXT NOT NULL DEFAULT '#0284c7',"
    " vehicle_singular TEXT NOT NULL,"
    " vehicle_plural TEXT NOT NULL,"
    " crew_label TEXT NOT NULL,"
    " owner_label TEXT NOT NULL,"
    " route_label TEXT NOT NULL,"
    " target_label TEXT NOT NULL,"
    " sacco_fee_label TEXT NOT NULL,"
    " savings_label TEXT NOT NULL,"
    " sign1_title TEXT NOT NULL,"
    " sign2_title TEXT NOT NULL,"
    " sign3_title TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS vehicles ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " plate_no TEXT NOT NULL UNIQUE,"
    " fleet_code TEXT NOT NULL DEFAULT '',"
    " route_name TEXT NOT NULL,"
    " owner_name TEXT NOT NULL,"
    " owner_phone TEXT NOT NULL DEFAULT '',"
    " crew_name TEXT NOT NULL,"
    " crew_badge_no TEXT NOT NULL DEFAULT '',"
    " daily_target_kes REAL NOT NULL,"
    " daily_sacco_fee_kes REAL NOT NULL DEFAULT 0,"
    " daily_savings_kes REAL NOT NULL DEFAULT 0,"
    " insurance_expiry TEXT NOT NULL,"
    " inspection_expiry TEXT NOT NULL,"
    " owner_savings_kes REAL NOT NULL DEFAULT 0,"
    " owner_payable_kes REAL NOT NULL DEFAULT 0,"
    " crew_shortfall_kes REAL NOT NULL DEFAULT 0,"
    " created_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS daily_remittances ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " receipt_no TEXT NOT NULL UNIQUE,"
    " vehicle_id INTEGER NOT NULL REFERENCES vehicles(id),"
    " work_date TEXT NOT NULL,"
    " trips_count INTEGER NOT NULL DEFAULT 1,"
    " payment_mode TEXT NOT NULL,"
    " ref_code TEXT UNIQUE,"
    " gross_kes REAL NOT NULL,"
    " sacco_fee_kes REAL NOT NULL DEFAULT 0,"
    " savings_kes REAL NOT NULL DEFAULT 0,"
    " fuel_garage_kes REAL NOT NULL DEFAULT 0,"
    " net_owner_kes REAL NOT NULL DEFAULT 0,"
    " target_kes REAL NOT NULL DEFAULT 0,"
    " shortfall_kes REAL NOT NULL DEFAULT 0,"
    " owner_payable_after_kes REAL NOT NULL DEFAULT 0,"
    " notes TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS owner_payouts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " voucher_no TEXT NOT NULL UNIQUE,"
    " vehicle_id INTEGER NOT NULL REFERENCES vehicles(id),"
    " payment_mode TEXT NOT NULL,"
    " ref_code TEXT UNIQUE,"
    " amount_kes REAL NOT NULL,"
    " payable_after_kes REAL NOT NULL,"
    " notes TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS mpesa_unmatched ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " ref_code TEXT NOT NULL UNIQUE,"
    " sender_phone TEXT NOT NULL,"
    " sender_name TEXT NOT NULL,"
    " plate_hint TEXT NOT NULL,"
    " amount_kes REAL NOT NULL,"
    " tx_time TEXT NOT NULL,"
    " status TEXT NOT NULL DEFAULT 'OPEN',"
    " matched_receipt_no TEXT NOT NULL DEFAULT '');",

    "CREATE TABLE IF NOT EXISTS parcels ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " waybill_no TEXT NOT NULL UNIQUE,"
    " created_date TEXT NOT NULL,"
    " sender_name TEXT NOT NULL,"
    " sender_phone TEXT NOT NULL,"
    " receiver_name TEXT NOT NULL,"
    " receiver_phone TEXT NOT NULL,"
    " origin_stage TEXT NOT NULL,"
    " dest_stage TEXT NOT NULL,"
    " plate_no TEXT NOT NULL DEFAULT '',"
    " item_desc TEXT NOT NULL,"
    " fee_kes REAL NOT NULL DEFAULT 0,"
    " payment_mode TEXT NOT NULL DEFAULT 'Stage Cash',"
    " pickup_code TEXT NOT NULL,"
    " status TEXT NOT NULL DEFAULT 'Dispatched');",

    "CREATE TABLE IF NOT EXISTS service_logs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " service_date TEXT NOT NULL,"
    " plate_no TEXT NOT NULL,"
    " service_type TEXT NOT NULL,"
    " current_km INTEGER NOT NULL DEFAULT 0,"
    " next_due_km INTEGER NOT NULL DEFAULT 0,"
    " cost_kes REAL NOT NULL DEFAULT 0,"
    " garage_name TEXT NOT NULL DEFAULT '');",

    // The keys clients send with a write so that sending it again (a double
    // click, a retry after a time-out) books nothing twice; written in the
    // same transaction as the write itself.
    "CREATE TABLE IF NOT EXISTS client_refs ("
    " key TEXT PRIMARY KEY,"
    " kind TEXT NOT NULL,"
    " document_no TEXT NOT NULL,"
    " created_at TEXT NOT NULL) WITHOUT ROWID;",
};

// Columns added after the first release, with what an older row reads as.
// They go onto existing files with ALTER TABLE, so every one needs a
// constant default.
struct TAddedColumn {
  const char* table;
  const char* column;
  const char* declaration;
};
constexpr TAddedColumn kAddedColumns[] = {
    // A void row keeps its payment code here, out of the UNIQUE column, so
    // the correct posting may use the code again.
    {"daily_remittances", "voided_at", "TEXT NOT NULL DEFAULT ''"},
    {"daily_remittances", "void_reason", "TEXT NOT NULL DEFAULT ''"},
    {"daily_remittances", "voided_by", "TEXT NOT NULL DEFAULT ''"},
    {"daily_remittances", "void_ref_code", "TEXT NOT NULL DEFAULT ''"},
    {"owner_payouts", "voided_at", "TEXT NOT NULL DEFAULT ''"},
    {"owner_payouts", "void_reason", "TEXT NOT NULL DEFAULT ''"},
    {"owner_payouts", "voided_by", "TEXT NOT NULL DEFAULT ''"},
    {"owner_payouts", "void_ref_code", "TEXT NOT NULL DEFAULT ''"},
    {"vehicles", "retired_at", "TEXT NOT NULL DEFAULT ''"},
    {"vehicles", "retire_reason", "TEXT NOT NULL DEFAULT ''"},
    {"mpesa_unmatched", "dismiss_reason", "TEXT NOT NULL DEFAULT ''"},
    {"mpesa_unmatched", "dismissed_at", "TEXT NOT NULL DEFAULT ''"},
    // Where the crew's compliance reminders go; empty: the crew gets none.
    {"vehicles", "crew_phone", "TEXT NOT NULL DEFAULT ''"},
};

// Made after the added columns exist.
constexpr const char* kLaterSchema[] = {
    // One index on the working day serves both the day rule (one vehicle's
    // day, read on every posting) and a day's or a period's figures across
    // the fleet (the dashboard's day, the table by vehicle, the charts); a
    // second one keyed on the vehicle first cost every posting its upkeep.
    "DROP INDEX IF EXISTS daily_remittances_vehicle_day;",
    "CREATE INDEX IF NOT EXISTS daily_remittances_work_day "
    "ON daily_remittances (work_date, vehicle_id);",
    // Retirements and reactivations, oldest first, with their reasons.
    "CREATE TABLE IF NOT EXISTS vehicle_events ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " vehicle_id INTEGER NOT NULL REFERENCES vehicles(id),"
    " action TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " actor TEXT NOT NULL,"
    " created_at TEXT NOT NULL);",
    // An import must not post a code a void posting held; these keep that
    // lookup off a scan of the whole books.
    "CREATE INDEX IF NOT EXISTS daily_remittances_void_ref ON daily_remittances (void_ref_code) "
    "WHERE void_ref_code <> '';",
    "CREATE INDEX IF NOT EXISTS owner_payouts_void_ref ON owner_payouts (void_ref_code) "
    "WHERE void_ref_code <> '';",
    // Paybill reversals whose posting could not be voided because its money
    // was paid out: listed until the posting is voided.
    "CREATE TABLE IF NOT EXISTS mpesa_attention ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " reversal_code TEXT NOT NULL UNIQUE,"
    " ref_code TEXT NOT NULL,"
    " receipt_no TEXT NOT NULL,"
    " vehicle_id INTEGER NOT NULL REFERENCES vehicles(id),"
    " amount_kes REAL NOT NULL,"
    " vouchers TEXT NOT NULL,"
    " message TEXT NOT NULL,"
    " created_at TEXT NOT NULL);",
    // The owner and crew alerts: their settings document (one row), one row
    // per message that must go out at most once (a digest per owner and
    // day, a reminder per vehicle, certificate and date, a payout per
    // voucher), and every message with its fate.
    "CREATE TABLE IF NOT EXISTS alert_settings ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " document TEXT NOT NULL);",
    "CREATE TABLE IF NOT EXISTS alert_sends ("
    " key TEXT PRIMARY KEY,"
    " day TEXT NOT NULL,"
    " created_at TEXT NOT NULL) WITHOUT ROWID;",
    "CREATE TABLE IF NOT EXISTS alert_log ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " kind TEXT NOT NULL,"
    " phone TEXT NOT NULL,"
    " channel TEXT NOT NULL,"
    " body TEXT NOT NULL,"
    " parts INTEGER NOT NULL,"
    " status TEXT NOT NULL,"
    " provider_answer TEXT NOT NULL DEFAULT '',"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " retry_at TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL);",
    "CREATE INDEX IF NOT EXISTS alert_log_created ON alert_log (created_at);",
    // The scheduler looks for due retries every half minute.
    "CREATE INDEX IF NOT EXISTS alert_log_retry ON alert_log (retry_at) WHERE status = 'retry';",
};

// Statements cached beyond this are finalised after use, so queries built
// with pasted ids cannot grow the cache without bound.
constexpr size_t kCacheLimit = 96;

[[noreturn]] void ThrowDb(sqlite3* db, const char* what = nullptr) {
  std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
  if (what) msg = std::string(what) + ": " + msg;
  throw TSqliteError(msg);
}

}  // namespace

void TStmtFinalize::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

// ---- TFleetDB lifetime -------------------------------------------------------

TFleetDB::TFleetDB(const std::string& databasePath) : databasePath_(databasePath) {
  std::filesystem::path parent = std::filesystem::path(databasePath_).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);

  int rc =
      sqlite3_open_v2(databasePath_.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw TSqliteError("cannot open " + databasePath_ + ": " + msg);
  }
  // A setting this SQLite refuses is skipped on purpose: the store still
  // works without any one of them.
  sqlite3_exec(db_, kTuning, nullptr, nullptr, nullptr);
  try {
    CreateSchema();
    EnsureDefaultSettings();
  } catch (...) {
    cache_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

TFleetDB::~TFleetDB() {
  if (!db_) return;
  cache_.clear();  // every statement must be finalised before the close
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
  // Folds the log back into the file and truncates it; failure only leaves
  // a log that the next open replays.
  sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA optimize;", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
}

void TFleetDB::CreateSchema() {
  TTransaction tx(*this);
  for (const char* sql : kSchema) Exec(sql);
  for (const TAddedColumn& c : kAddedColumns) {
    bool present = false;
    for (TFleetQuery q = OpenQuery(std::string("PRAGMA table_info(") + c.table + ");"); !q.Eof();
         q.Next()) {
      if (q.Text("name") == c.column) present = true;
    }
    if (!present) {
      Exec((std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " +
            c.declaration + ";")
               .c_str());
    }
  }
  for (const char* sql : kLaterSchema) Exec(sql);
  tx.Commit();
}

void TFleetDB::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw TSqliteError(msg);
  }
}

// ---- statement cache ------------------------------------------------------------

TStmtPtr TFleetDB::Acquire(std::string_view sql, TStmtPtr*& slot) {
  slot = nullptr;
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    if (it->second) {
      slot = &it->second;
      return std::move(it->second);
    }
    // Lent out already (the same query open twice): prepare a second copy
    // that is finalised after use.
  } else if (cache_.size() < kCacheLimit) {
    it = cache_.emplace(std::string(sql), TStmtPtr()).first;
  } else {
    it = cache_.end();
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  unsigned flags = it != cache_.end() ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &raw, &tail) !=
      SQLITE_OK) {
    ThrowDb(db_);
  }
  if (!raw) throw TSqliteError("empty SQL statement");
  if (it != cache_.end() && !it->second) slot = &it->second;
  return TStmtPtr(raw);
}

TStatement TFleetDB::Prepare(std::string_view sql) {
  TStmtPtr* slot = nullptr;
  TStmtPtr stmt = Acquire(sql, slot);
  return TStatement(db_, slot, std::move(stmt));
}

// ---- result sets ------------------------------------------------------------------

TFleetQuery TFleetDB::OpenQuery(std::string_view sql, std::initializer_list<TSqlParam> params) {
  return OpenQueryImpl(sql, params.begin(), params.size());
}

TFleetQuery TFleetDB::OpenQuery(std::string_view sql, const std::vector<TSqlParam>& params) {
  return OpenQueryImpl(sql, params.data(), params.size());
}

TFleetQuery TFleetDB::OpenQueryImpl(std::string_view sql, const TSqlParam* params, size_t count) {
  // Reads run in autocommit mode between operations, so each starts from
  // the latest committed state; inside a write operation they see that
  // operation's own changes. A failed open outside a transaction is tried
  // once more (a busy or changed schema can clear), then thrown.
  for (int attempt = 0;; ++attempt) {
    try {
      TStmtPtr* slot = nullptr;
      TStmtPtr stmt = Acquire(sql, slot);
      for (size_t i = 0; i < count; ++i) {
        const TSqlParam& p = params[i];
        int idx = sqlite3_bind_parameter_index(stmt.get(), p.name.c_str());
        if (idx == 0) throw std::invalid_argument("no SQL parameter named " + p.name);
        int rc = std::visit(
            [&](const auto& v) -> int {
              using V = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<V, std::nullptr_t>) {
                return sqlite3_bind_null(stmt.get(), idx);
              } else if constexpr (std::is_same_v<V, long long>) {
                return sqlite3_bind_int64(stmt.get(), idx, v);
              } else if constexpr (std::is_same_v<V, double>) {
                return sqlite3_bind_double(stmt.get(), idx, v);
              } else {
                return sqlite3_bind_text(stmt.get(), idx, v.data(), static_cast<int>(v.size()),
                                         SQLITE_TRANSIENT);
              }
            },
            p.value);
        if (rc != SQLITE_OK) ThrowDb(db_);
      }
      TFleetQuery q(slot, std::move(stmt));
      q.Next();
      return q;
    } catch (const TSqliteError&) {
      if (attempt > 0 || !sqlite3_get_autocommit(db_)) throw;
    }
  }
}

TFleetQuery::TFleetQuery(TStmtPtr* slot, TStmtPtr stmt)
    : slot_(slot), stmt_(std::move(stmt)), eof_(false) {}

TFleetQuery::TFleetQuery(TFleetQuery&& other) noexcept
    : slot_(other.slot_), stmt_(std::move(other.stmt_)), eof_(other.eof_) {
  other.slot_ = nullptr;
  other.eof_ = true;
}

TFleetQuery& TFleetQuery::operator=(TFleetQuery&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = other.slot_;
    stmt_ = std::move(other.stmt_);
    eof_ = other.eof_;
    other.slot_ = nullptr;
    other.eof_ = true;
  }
  return *this;
}

TFleetQuery::~TFleetQuery() { Release(); }

void TFleetQuery::Release() noexcept {
  if (!stmt_) return;
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  if (slot_ && !*slot_) *slot_ = std::move(stmt_);
  stmt_.reset();
  slot_ = nullptr;
}

void TFleetQuery::Next() {
  if (!stmt_) {
    eof_ = true;
    return;
  }
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) {
    eof_ = false;
  } else if (rc == SQLITE_DONE) {
    eof_ = true;
  } else {
    eof_ = true;
    std::string msg = sqlite3_errmsg(sqlite3_db_handle(stmt_.get()));
    Release();
    throw TSqliteError(msg);
  }
}

long long TFleetDB::LastInsertId() { return sqlite3_last_insert_rowid(db_); }

int TFleetQuery::ColumnIndex(std::string_view column) const {
  if (!stmt_) throw std::runtime_error("result set is closed");
  // Callers mostly read the columns in the order they are selected, so the
  // search starts after the last column found: a record read field by
  // field costs one comparison per field instead of a scan of the row.
  const int n = sqlite3_column_count(stmt_.get());
  for (int k = 0; k < n; ++k) {
    const int i = (nextColumn_ + k) % n;
    const char* name = sqlite3_column_name(stmt_.get(), i);
    if (name && strncasecmp(name, column.data(), column.size()) == 0 &&
        name[column.size()] == '\0') {
      nextColumn_ = i + 1;
      return i;
    }
  }
  throw std::runtime_error("no column named " + std::string(column));
}

std::string TFleetQuery::Text(std::string_view column) const {
  int i = ColumnIndex(column);
  if (eof_) return {};
  const unsigned char* t = sqlite3_column_text(stmt_.get(), i);
  if (!t) return {};
  return std::string(reinterpret_cast<const char*>(t),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), i)));
}

long long TFleetQuery::Int(std::string_view column) const {
  int i = ColumnIndex(column);
  return eof_ ? 0 : sqlite3_column_int64(stmt_.get(), i);
}

double TFleetQuery::Double(std::string_view column) const {
  int i = ColumnIndex(column);
  return eof_ ? 0 : sqlite3_column_double(stmt_.get(), i);
}

bool TFleetQuery::IsNull(std::string_view column) const {
  int i = ColumnIndex(column);
  return eof_ || sqlite3_column_type(stmt_.get(), i) == SQLITE_NULL;
}

int TFleetQuery::FieldCount() const { return stmt_ ? sqlite3_column_count(stmt_.get()) : 0; }

std::string TFleetQuery::FieldName(int index) const {
  const char* name = stmt_ ? sqlite3_column_name(stmt_.get(), index) : nullptr;
  return name ? name : "";
}

// ---- statements ---------------------------------------------------------------------

TStatement::TStatement(sqlite3* db, TStmtPtr* slot, TStmtPtr stmt)
    : db_(db), slot_(slot), stmt_(std::move(stmt)) {}

TStatement::TStatement(TStatement&& other) noexcept
    : db_(other.db_), slot_(other.slot_), stmt_(std::move(other.stmt_)) {
  other.slot_ = nullptr;
}

TStatement::~TStatement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  if (slot_ && !*slot_) *slot_ = std::move(stmt_);
}

int TStatement::Index(const char* name) const {
  int idx = sqlite3_bind_parameter_index(stmt_.get(), name);
  if (idx == 0) throw std::invalid_argument(std::string("no SQL parameter named ") + name);
  return idx;
}

TStatement& TStatement::Bind(const char* name, int value) {
  if (sqlite3_bind_int(stmt_.get(), Index(name), value) != SQLITE_OK) ThrowDb(db_);
  return *this;
}

TStatement& TStatement::Bind(const char* name, long long value) {
  if (sqlite3_bind_int64(stmt_.get(), Index(name), value) != SQLITE_OK) ThrowDb(db_);
  return *this;
}

TStatement& TStatement::Bind(const char* name, double value) {
  if (sqlite3_bind_double(stmt_.get(), Index(name), value) != SQLITE_OK) ThrowDb(db_);
  return *this;
}

TStatement& TStatement::Bind(const char* name, std::string_view value) {
  if (sqlite3_bind_text(stmt_.get(), Index(name), value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    ThrowDb(db_);
  }
  return *this;
}

TStatement& TStatement::BindNull(const char* name) {
  if (sqlite3_bind_null(stmt_.get(), Index(name)) != SQLITE_OK) ThrowDb(db_);
  return *this;
}

TStatement& TStatement::BindTextOrNull(const char* name, std::string_view value) {
  return value.empty() ? BindNull(name) : Bind(name, value);
}

bool TStatement::Step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string msg = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_.get());
  throw TSqliteError(msg);
}

void TStatement::Run() {
  while (Step()) {
  }
}

std::string TStatement::ColumnText(int index) const {
  const unsigned char* t = sqlite3_column_text(stmt_.get(), index);
  if (!t) return {};
  return std::string(reinterpret_cast<const char*>(t),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), index)));
}

long long TStatement::ColumnInt(int index) const {
  return sqlite3_column_int64(stmt_.get(), index);
}

double TStatement::ColumnDouble(int index) const {
  return sqlite3_column_double(stmt_.get(), index);
}

// ---- transactions -------------------------------------------------------------------

TTransaction::TTransaction(TFleetDB& db) : db_(db) {
  nested_ = !sqlite3_get_autocommit(db_.db_);
  // IMMEDIATE takes the write lock up front, so a concurrent connection
  // (snapshot, restore) makes us wait at BEGIN under the busy timeout
  // instead of failing halfway through the operation.
  db_.Exec(nested_ ? "SAVEPOINT ledger_nested;" : "BEGIN IMMEDIATE;");
}

void TTransaction::Commit() {
  db_.Exec(nested_ ? "RELEASE ledger_nested;" : "COMMIT;");
  done_ = true;
}

TTransaction::~TTransaction() {
  if (done_) return;
  // SQLite may already have rolled back by itself after some errors (full
  // disk, I/O); then there is nothing left to undo.
  if (sqlite3_get_autocommit(db_.db_)) return;
  const char* sql = nested_ ? "ROLLBACK TO ledger_nested; RELEASE ledger_nested;" : "ROLLBACK;";
  sqlite3_exec(db_.db_, sql, nullptr, nullptr, nullptr);
}
