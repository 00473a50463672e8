// Ledger store figures, each beside a hand-written loop that runs the same
// SQL on its own connection with prepared statements kept for the whole run:
// remittance postings per second, the import of a paybill statement, and the
// six KPI queries over a large remittance table; and the import of a portal
// statement export against the same payments in the template layout.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/posting_workload.h"
#include "bench/remittance_rows.h"
#include "ledger/udb.h"
#include "platform/clock.h"

namespace {

// Sizes of the generated inputs: statement lines, rows for the KPI queries and rows in the portal
// export.
constexpr int kStatementLines = 100000;
constexpr int kKpiRemittances = 200000;
constexpr int kPortalRows = 50000;

using posting::CodeOf;
using posting::IsCash;
using posting::kPostings;
using posting::kVehicles;
using posting::PlateOf;
using posting::Register;
using posting::WorkDayOf;

// ---- the baseline: one connection, statements prepared once -------------

struct Stmt {
  // Owns one prepared statement. It is prepared with the persistent hint because each one is
  // reused for the whole run, and a failed prepare throws SQLite's message.
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
  }
  ~Stmt() { sqlite3_finalize(s); }
  // Resets and clears every binding, so the next use starts with all parameters NULL instead of
  // the last call's values.
  void Done() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

// The hand-written side of each comparison. One connection, with every statement prepared in the
// constructor and then stepped and reset by the methods below.
class BaselinePoster {
 public:
  explicit BaselinePoster(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    // Connection settings: WAL journal, NORMAL sync, temporary tables in memory, a page cache of
    // about 8,000 KiB (a negative value counts KiB), 32 MiB of memory mapping, a 5 s wait on a
    // locked file, and foreign keys enforced.
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; "
                 "PRAGMA cache_size=-8000; PRAGMA mmap_size=33554432; PRAGMA busy_timeout=5000; "
                 "PRAGMA foreign_keys=ON;",
                 nullptr, nullptr, nullptr);
    // A code counts as known if it appears in any of the three tables; LIMIT 1 stops at the first
    // hit. CodeKnown binds the same code to all three parameters.
    find_ = std::make_unique<Stmt>(
        db_,
        "SELECT receipt_no AS doc FROM daily_remittances WHERE ref_code = :c1 UNION ALL "
        "SELECT voucher_no AS doc FROM owner_payouts WHERE ref_code = :c2 UNION ALL "
        "SELECT ref_code AS doc FROM mpesa_unmatched WHERE ref_code = :c3 LIMIT 1;");
    vehicle_ = std::make_unique<Stmt>(db_, "SELECT * FROM vehicles WHERE id = :vid;");
    // The next receipt number is the largest id plus one, and 1 on an empty table.
    next_ = std::make_unique<Stmt>(
        db_, "SELECT COALESCE(MAX(id), 0) + 1 AS nxt FROM daily_remittances;");
    // IMMEDIATE takes the write lock when the transaction begins, so the reads that follow in Post
    // see no competing writer.
    begin_ = std::make_unique<Stmt>(db_, "BEGIN IMMEDIATE;");
    commit_ = std::make_unique<Stmt>(db_, "COMMIT;");
    update_ = std::make_unique<Stmt>(
        db_,
        "UPDATE vehicles SET  owner_savings_kes = owner_savings_kes + :sav,  "
        "owner_payable_kes = :pay,  crew_shortfall_kes = crew_shortfall_kes + :shf "
        "WHERE id = :vid;");
    insert_ = std::make_unique<Stmt>(
        db_,
        "INSERT INTO daily_remittances (receipt_no, vehicle_id, work_date, trips_count, "
        "payment_mode, ref_code, gross_kes, sacco_fee_kes, savings_kes, fuel_garage_kes, "
        "net_owner_kes, target_kes, shortfall_kes, owner_payable_after_kes, notes, created_at) "
        "VALUES (:rno, :vid, :wd, :trp, :pm, :ref, :grs, :fee, :sav, :flg, :net, :tgt, :shf, "
        ":pay, :nts, :cat);");
    load_ = std::make_unique<Stmt>(
        db_,
        "SELECT r.*, v.plate_no, v.fleet_code, v.route_name, v.owner_name, v.crew_name "
        "FROM daily_remittances r JOIN vehicles v ON v.id = r.vehicle_id "
        "WHERE r.receipt_no = :rno LIMIT 1;");
    // Matches by plate or fleet code and prefers a plate match. :plt appears twice but is
    // parameter 1, while :fcd and :plt1 are 2 and 3, which is how Lookup binds them.
    lookup_ =
        std::make_unique<Stmt>(db_,
                               "SELECT id FROM vehicles WHERE plate_no = :plt OR fleet_code = :fcd "
                               "ORDER BY CASE WHEN plate_no = :plt1 THEN 0 ELSE 1 END LIMIT 1;");
    queue_ = std::make_unique<Stmt>(
        db_,
        "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, plate_hint, "
        "amount_kes, tx_time, status) VALUES (:c, :ph, :nm, :plt, :amt, :tm, 'OPEN');");
    // Sums one vehicle's postings on one work day that are not voided; COALESCE turns no rows into
    // zeros.
    day_ = std::make_unique<Stmt>(
        db_,
        "SELECT COALESCE(SUM(gross_kes),0) AS grs, COALESCE(SUM(sacco_fee_kes),0) AS fee, "
        "COALESCE(SUM(savings_kes),0) AS sav, COALESCE(SUM(shortfall_kes),0) AS shf "
        "FROM daily_remittances WHERE vehicle_id = :vid AND work_date = :wd AND voided_at = '';");
  }
  // Every statement is finalized before the close, because sqlite3_close fails with SQLITE_BUSY
  // while statements remain; the unique_ptr members would otherwise be destroyed only after this
  // body.
  ~BaselinePoster() {
    find_.reset();
    vehicle_.reset();
    next_.reset();
    begin_.reset();
    commit_.reset();
    update_.reset();
    insert_.reset();
    load_.reset();
    lookup_.reset();
    queue_.reset();
    day_.reset();
    sqlite3_close(db_);
  }

  bool CodeKnown(const std::string& code) {
    Stmt& f = *find_;
    for (int i = 1; i <= 3; ++i) sqlite3_bind_text(f.s, i, code.c_str(), -1, SQLITE_TRANSIENT);
    bool found = sqlite3_step(f.s) == SQLITE_ROW;
    f.Done();
    return found;
  }

  // Returns the vehicle id, or 0 when neither the plate nor the fleet code matches.
  int32_t Lookup(const std::string& plate, const std::string& reference) {
    Stmt& l = *lookup_;
    sqlite3_bind_text(l.s, 1, plate.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(l.s, 2, reference.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(l.s, 3, plate.c_str(), -1, SQLITE_TRANSIENT);
    int32_t id = sqlite3_step(l.s) == SQLITE_ROW ? sqlite3_column_int(l.s, 0) : 0;
    l.Done();
    return id;
  }

  // Each queued line runs in its own transaction, with a fixed phone, sender and time.
  void Queue(const std::string& code, double amount, const std::string& reference) {
    Exec(*begin_);
    Stmt& q = *queue_;
    sqlite3_bind_text(q.s, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(q.s, 2, "254700000001", -1, SQLITE_STATIC);
    sqlite3_bind_text(q.s, 3, "Sender", -1, SQLITE_STATIC);
    sqlite3_bind_text(q.s, 4, reference.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(q.s, 5, amount);
    sqlite3_bind_text(q.s, 6, "2025-03-10 08:00:00", -1, SQLITE_STATIC);
    Exec(q);
    Exec(*commit_);
  }

  // The posting as the store performs it: duplicate check, vehicle read,
  // receipt number, update + insert in one transaction, read back.
  bool Post(int32_t vehicleId, const std::string& mode, const std::string& code, double gross,
            const std::string& day) {
    if (!code.empty() && CodeKnown(code)) return false;
    Stmt& v = *vehicle_;
    sqlite3_bind_int(v.s, 1, vehicleId);
    if (sqlite3_step(v.s) != SQLITE_ROW) {
      v.Done();
      return false;
    }
    double fee = sqlite3_column_double(v.s, 9), sav = sqlite3_column_double(v.s, 10);
    double target = sqlite3_column_double(v.s, 8), payable = sqlite3_column_double(v.s, 14);
    v.Done();
    Exec(*begin_);
    double dayGross = 0, dayLevy = 0, daySavings = 0, dayShortfall = 0;
    {
      Stmt& d = *day_;
      sqlite3_bind_int(d.s, 1, vehicleId);
      sqlite3_bind_text(d.s, 2, day.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(d.s) == SQLITE_ROW) {
        dayGross = sqlite3_column_double(d.s, 0);
        dayLevy = sqlite3_column_double(d.s, 1);
        daySavings = sqlite3_column_double(d.s, 2);
        dayShortfall = sqlite3_column_double(d.s, 3);
      }
      d.Done();
    }
    // Levy and savings already taken on this vehicle-day reduce what is still due: a fee of 200
    // with 200 already taken leaves 0.
    fee = std::max(0.0, fee - dayLevy);
    sav = std::max(0.0, sav - daySavings);
    // Gross pays the levy first, then savings, and the rest goes to the owner. 3,500 against a fee
    // of 200 and savings of 100 gives 200, 100 and 3,200; 150 gives 150, 0 and 0.
    double rest = gross, levy = rest >= fee ? fee : rest;
    rest -= levy;
    double savings = rest >= sav ? sav : rest;
    rest -= savings;
    const double dayTotal = dayGross + gross;
    // Shortfall is counted against the day's total, less what the day already recorded. With a
    // target of 3,000, a first 1,000 gives 2,000; a second 1,000 gives 1,000 − 2,000 = −1,000, so
    // the vehicle's running shortfall drops to 1,000. The 0.009 absorbs rounding.
    double shortfall = (target > dayTotal + 0.009 ? target - dayTotal : 0) - dayShortfall;
    // Payable is carried forward as an absolute value, and the update sets the vehicle's payable
    // to it.
    double after = payable + rest;
    const std::string year = platform::FormatLocal(platform::Now(), "%Y");
    const std::string stamp = platform::LocalTimestamp();

    // The next id is read inside the IMMEDIATE transaction, so no other writer can take it before
    // the insert.
    Stmt& n = *next_;
    sqlite3_step(n.s);
    char receipt[64];
    // %.4lld pads to at least four digits: id 7 becomes REM-<year>-0007, and id 12345 keeps all
    // five digits.
    std::snprintf(receipt, sizeof receipt, "REM-%s-%.4lld", year.c_str(),
                  static_cast<long long>(sqlite3_column_int64(n.s, 0)));
    n.Done();
    Stmt& u = *update_;
    sqlite3_bind_double(u.s, 1, savings);
    sqlite3_bind_double(u.s, 2, after);
    sqlite3_bind_double(u.s, 3, shortfall);
    sqlite3_bind_int(u.s, 4, vehicleId);
    Exec(u);
    Stmt& in = *insert_;
    sqlite3_bind_text(in.s, 1, receipt, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(in.s, 2, vehicleId);
    sqlite3_bind_text(in.s, 3, day.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(in.s, 4, 1);
    sqlite3_bind_text(in.s, 5, mode.c_str(), -1, SQLITE_TRANSIENT);
    // Postings without a code store NULL instead of an empty string.
    if (code.empty()) {
      sqlite3_bind_null(in.s, 6);
    } else {
      sqlite3_bind_text(in.s, 6, code.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_bind_double(in.s, 7, gross);
    sqlite3_bind_double(in.s, 8, levy);
    sqlite3_bind_double(in.s, 9, savings);
    sqlite3_bind_double(in.s, 10, 0);
    sqlite3_bind_double(in.s, 11, rest);
    sqlite3_bind_double(in.s, 12, target);
    sqlite3_bind_double(in.s, 13, shortfall);
    sqlite3_bind_double(in.s, 14, after);
    sqlite3_bind_text(in.s, 15, "", -1, SQLITE_STATIC);
    sqlite3_bind_text(in.s, 16, stamp.c_str(), -1, SQLITE_TRANSIENT);
    Exec(in);
    Exec(*commit_);
    // Reads the posted row back with its vehicle, as the store does. Each column's text is fetched
    // into a volatile so the conversion actually runs, and the result is whether the row was
    // found.
    Stmt& l = *load_;
    sqlite3_bind_text(l.s, 1, receipt, -1, SQLITE_TRANSIENT);
    bool ok = sqlite3_step(l.s) == SQLITE_ROW;
    for (int c = 0; ok && c < sqlite3_column_count(l.s); ++c) {
      volatile const unsigned char* keep = sqlite3_column_text(l.s, c);
      (void)keep;
    }
    l.Done();
    return ok;
  }

  sqlite3* db() { return db_; }

 private:
  // Steps once and resets before any throw, so a failing statement stays usable. A returned row
  // counts as success, as does completion.
  void Exec(Stmt& s) {
    int rc = sqlite3_step(s.s);
    s.Done();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
  }

  // Declaration order does not matter for cleanup, because the destructor releases every statement
  // itself before closing db_.
  std::unique_ptr<Stmt> day_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Stmt> find_, vehicle_, next_, begin_, commit_, update_, insert_, load_, lookup_,
      queue_;
};

// A fresh database file with the schema and the vehicles.
std::string FreshDb(const std::string& tag, std::vector<int32_t>& ids) {
  // The TFleetDB is closed on return, which leaves a file with the schema and kVehicles vehicles;
  // ids receives their ids.
  std::string path = bench::TempDir(tag) + "/tarovelo_fleet.sqlite3";
  TFleetDB db(path);
  ids = Register(db);
  return path;
}

// Writes the header and 100,000 lines. i = 19 names UNKNOWN19, and other lines name vehicle i %
// kVehicles. The sender and the amount are quoted because they contain commas: i = 7 pays
// 1,270.00.
std::string WriteStatement(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "ReceiptNo,CompletionTime,SenderPhone,SenderName,"
         "AccountReference(VehiclePlate_e.g._KDP882M),PaidInKES\r\n";
  for (int i = 0; i < kStatementLines; ++i) {
    // One line in twenty names no vehicle and lands in the queue.
    std::string ref = i % 20 == 19 ? "UNKNOWN" + std::to_string(i) : PlateOf(i % kVehicles);
    out << "S" << (1000000 + i) << ",2025-03-10 08:00:00,0700 000 001,\"Sender, " << i << "\","
        << ref << ",\"1,2" << (i % 10) << "0.00\"\r\n";
  }
  return path;
}

// The portal's statement export: preamble, header, then rows as the portal
// lists them. Every payment is followed by its charge row, so half the rows
// are charges; one payment in ten failed, one in ten names no vehicle, one
// in twenty has its details wrapped over two lines inside quotes (as in
// statements converted from PDF), and the plates are typed in three
// spellings. `templatePath` gets the same payments in the template layout.
void WritePortalStatement(const std::string& path, const std::string& templatePath) {
  // Rows alternate: odd i is a charge with no paid-in amount, and even i is payment n = i / 2.
  // Payments with n % 10 == 9 failed and n % 10 == 8 name no vehicle. n % 3 chooses the plate as
  // typed, split by a dash or split by a space after three characters, and n % 20 == 0 puts CRLF
  // inside the quoted details. Only completed payments go to the template, with the same reference
  // and amount.
  std::ofstream out(path, std::ios::binary);
  std::ofstream tmpl(templatePath, std::ios::binary);
  out << "Account Holder:,TAROVELO SACCO LTD\r\nShort Code:,400200\r\n"
         "Time Period:,From 01-03-2025 To 10-03-2025\r\nOpening Balance:,\"0.00\"\r\n\r\n"
         "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,"
         "Withdrawn,Balance,Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,"
         "A/C No.\r\n";
  tmpl << "ReceiptNo,CompletionTime,SenderPhone,SenderName,"
          "AccountReference(VehiclePlate_e.g._KDP882M),PaidInKES\r\n";
  for (int i = 0; i < kPortalRows; ++i) {
    const std::string code = "RP" + std::to_string(1000000 + i);
    if (i % 2 == 1) {
      out << code << ",2025-03-10 08:00:00,2025-03-10 08:00:00,Pay Bill Charge,Completed,,-15.00,"
          << "\"1,000.00\",true,Pay Bill Charge,,,\r\n";
      continue;
    }
    const int n = i / 2;
    if (n % 10 == 9) {
      out << code << ",2025-03-10 08:00:00,2025-03-10 08:00:00,Pay Bill Online,Failed,500.00,,"
          << "\"1,000.00\",true,Pay Bill Online,,,\r\n";
      continue;
    }
    std::string plate = PlateOf(n % kVehicles);
    std::string ref = n % 10 == 8  ? "UNKNOWN" + std::to_string(i)
                      : n % 3 == 0 ? plate
                      : n % 3 == 1 ? plate.substr(0, 3) + "-" + plate.substr(3)
                                   : plate.substr(0, 3) + " " + plate.substr(3);
    std::string amount = "1,2" + std::to_string(n % 10) + "0.00";
    const char* wrap = n % 20 == 0 ? "\r\n" : " ";
    out << code << ",2025-03-10 08:00:00,2025-03-10 07:59:59,\"Pay Bill Online from 2547****678 - "
        << "SENDER " << i << wrap << "Acc. " << ref << "\",Completed,\"" << amount
        << "\",,\"1,000.00\",true,Pay Bill Online,2547****678 - SENDER " << i << ",," << ref
        << "\r\n";
    tmpl << code << ",2025-03-10 08:00:00,,SENDER " << i << "," << ref << ",\"" << amount
         << "\"\r\n";
  }
}

}  // namespace

// Postings per second of the posting loop `exe` on a fresh store, or 0 when
// it is missing or fails. The store's own loop is built with the bench; the
// store before the working-day rule is built from its commit by
// bench/build-parent (make bench does) and named by TAROVELO_PARENT_POSTING.
double PostingLoopRate(const char* exe) {
  // A null or empty path yields 0. The loop gets a fresh temporary folder as its argument, and its
  // first output line, up to 63 characters, is read as the rate; a non-zero exit status also
  // yields 0.
  if (!exe || !*exe) return 0;
  const std::string command = std::string(exe) + " " + bench::TempDir("ledger-post-loop");
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  return read && status == 0 ? std::atof(line) : 0;
}

BENCH_CASE("ledger: RecordRemittance postings per second") {
  // Each loop on a fresh file with the same vehicles and the same payments:
  // the hand-written posting with the day rule, the store, and the store as
  // it was before the rule.
  std::vector<int32_t> ids;
  double base = 0;
  {
    BaselinePoster poster(FreshDb("ledger-post-base", ids));
    double s = bench::Seconds([&] {
      for (int i = 0; i < kPostings; ++i) {
        bool cash = IsCash(i);
        // Vehicles are taken in turn by i % kVehicles. Cash postings carry no code, and the others
        // get CodeOf with 'P'.
        if (!poster.Post(ids[i % kVehicles], cash ? "Stage Cash" : "M-Pesa Paybill",
                         cash ? "" : CodeOf(i, 'P'), 3000 + i % 700, WorkDayOf(i))) {
          throw std::runtime_error("baseline posting failed");
        }
      }
    });
    // Rate in postings per second over the timed loop.
    base = kPostings / s;
  }
  // The store and the store before the rule, each as a fresh process of the
  // same loop, alternating three runs each.
  std::vector<double> engineRuns, parentRuns;
  for (int run = 0; run < 3; ++run) {
    parentRuns.push_back(PostingLoopRate(std::getenv("TAROVELO_PARENT_POSTING")));
    engineRuns.push_back(PostingLoopRate(TAROVELO_POSTING_LOOP));
  }
  // The vector is copied before sorting; with three runs the median is the middle one, index 1.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double engine = median(engineRuns), parent = median(parentRuns);
  rows.push_back({"RecordRemittance postings/s (50k, 200 vehicles)", engine, base, ">= 0.70x",
                  engine >= 0.70 * base, "3 instalments per vehicle-day"});
  // This row passes only when the older store ran at all (parent > 0) and reached 0.90 of its
  // rate.
  rows.push_back({"RecordRemittance with the day rule vs the store before it", engine, parent,
                  ">= 0.90x", parent > 0 && engine >= 0.90 * parent,
                  parent > 0 ? "baseline: commit 5e809df built by bench/build-parent"
                             : "baseline missing: run make bench (bench/build-parent)"});
}

// The baseline parses each line by its known positions and then posts, skips or queues through
// BaselinePoster; the store reads the same file.
BENCH_CASE("ledger: ImportMpesaCsv of a 100,000-line statement") {
  std::vector<int32_t> ids;
  std::string dir = bench::TempDir("ledger-import");
  std::string csv = WriteStatement(dir + "/statement.csv");

  std::string basePath = FreshDb("ledger-import-base", ids);
  const std::string today = platform::LocalDate();
  double base = 0;
  {
    BaselinePoster poster(basePath);
    base = bench::Seconds([&] {
      std::ifstream in(csv, std::ios::binary);
      std::string line;
      std::getline(in, line);  // header
      while (std::getline(in, line)) {
        // The fields are known to this loop: code, reference and amount.
        size_t c1 = line.find(',');
        std::string code = line.substr(0, c1);
        // The first quote pair encloses the sender's name, so the reference starts after the comma
        // that follows it. The amount is the rest of the line with commas, quotes and CR removed:
        // "1,200.00" becomes 1200.00.
        size_t quoteEnd = line.find('"', line.find('"') + 1);
        size_t r0 = line.find(',', quoteEnd) + 1;
        size_t r1 = line.find(',', r0);
        std::string ref = line.substr(r0, r1 - r0);
        std::string amt;
        for (char ch : line.substr(r1 + 1)) {
          if (ch != ',' && ch != '"' && ch != '\r') amt += ch;
        }
        double amount = std::stod(amt);
        // Known codes are skipped. The reference is tried as both plate and fleet code, and a line
        // with no vehicle or a failed posting goes to the queue.
        if (poster.CodeKnown(code)) continue;
        int32_t vid = poster.Lookup(ref, ref);
        if (vid > 0 && poster.Post(vid, "M-Pesa Paybill", code, amount, today)) continue;
        poster.Queue(code, amount, ref);
      }
    });
  }
  std::string enginePath = FreshDb("ledger-import-engine", ids);
  double engine = 0;
  // Out-counts filled by ImportMpesaCsv and shown in the row's note.
  int32_t matched = 0, unmatched = 0, skipped = 0;
  {
    TFleetDB db(enginePath);
    std::string error;
    engine = bench::Seconds([&] {
      if (!db.ImportMpesaCsv(csv, matched, unmatched, skipped, error)) {
        throw std::runtime_error(error);
      }
    });
  }
  rows.push_back({"ImportMpesaCsv 100k lines, seconds", engine, base, "<= 1.5x",
                  engine <= 1.5 * base,
                  std::to_string(matched) + " matched, " + std::to_string(unmatched) + " queued"});
}

BENCH_CASE("ledger: GetFleetKpis at 200,000 remittances") {
  std::vector<int32_t> ids;
  std::string path = FreshDb("ledger-kpis", ids);
  {
    // Filled by hand in one transaction: only the table size matters here.
    BaselinePoster raw(path);
    bench::FillRemittances(raw.db(), kKpiRemittances, ids);
    // One posting in fifty voided and one vehicle in twenty retired: the
    // totals must leave them out.
    sqlite3_exec(raw.db(),
                 "UPDATE daily_remittances SET voided_at = '2025-03-10 09:00:00', "
                 "void_reason = 'typed twice', void_ref_code = COALESCE(ref_code, ''), "
                 "ref_code = NULL WHERE id % 50 = 0; "
                 "UPDATE vehicles SET retired_at = '2025-03-10 09:00:00' WHERE id % 20 = 0;",
                 nullptr, nullptr, nullptr);
  }

  const std::string day = platform::LocalDate();
  // Six queries, one per KPI group, with today's date pasted in as text. The payment mode is
  // uppercased and stripped of spaces, dashes and tabs before the MPESA match: M-Pesa Paybill
  // becomes MPESAPAYBILL and counts, and Stage Cash becomes STAGECASH and does not.
  const std::string byHand[] = {
      "SELECT COALESCE(SUM(retired_at = ''),0) AS cnt, COALESCE(SUM(CASE WHEN retired_at = '' "
      "AND insurance_expiry >= '" +
          day + "' AND inspection_expiry >= '" + day +
          "' THEN 1 ELSE 0 END),0) AS ok_cnt, COALESCE(SUM(CASE WHEN retired_at = '' AND "
          "(insurance_expiry < '" +
          day + "' OR inspection_expiry < '" + day +
          "') THEN 1 ELSE 0 END),0) AS grd_cnt, COALESCE(SUM(owner_savings_kes),0) AS sav, "
          "COALESCE(SUM(owner_payable_kes),0) AS pay, COALESCE(SUM(crew_shortfall_kes),0) AS shf "
          "FROM vehicles;",
      "SELECT COUNT(*) AS cnt, COALESCE(SUM(gross_kes),0) AS grs, COALESCE(SUM(sacco_fee_kes),0) "
      "AS fee, COALESCE(SUM(fuel_garage_kes),0) AS flg, COALESCE(SUM(CASE WHEN "
      "REPLACE(REPLACE(REPLACE(UPPER(payment_mode),' ',''),'-',''),char(9),'') LIKE '%MPESA%' "
      "THEN gross_kes ELSE 0 END),0) AS mp, COALESCE(SUM(CASE WHEN "
      "REPLACE(REPLACE(REPLACE(UPPER(payment_mode),' ',''),'-',''),char(9),'') NOT LIKE "
      "'%MPESA%' THEN gross_kes ELSE 0 END),0) AS cs FROM daily_remittances WHERE voided_at = '';",
      "SELECT COUNT(*) AS cnt, COALESCE(SUM(amount_kes),0) AS pout FROM owner_payouts WHERE "
      "voided_at = '';",
      "SELECT COUNT(*) AS cnt FROM mpesa_unmatched WHERE status = 'OPEN';",
      "SELECT COUNT(*) AS cnt,  COALESCE(SUM(fee_kes), 0) AS rev,  COALESCE(SUM(CASE WHEN "
      "UPPER(status) <> 'COLLECTED' THEN 1 ELSE 0 END), 0) AS open_cnt FROM parcels;",
      "SELECT COUNT(*) AS cnt, COALESCE(SUM(cost_kes), 0) AS cst FROM service_logs;",
  };

  TFleetDB db(path);
  // A second connection on the same file for the hand queries; its prepared statements are not
  // used here.
  BaselinePoster raw(path);
  double sink = 0;
  auto hand = [&] {
    return bench::Seconds([&] {
      for (const std::string& sql : byHand) {
        sqlite3_stmt* s = nullptr;
        // Each sample prepares and finalizes every query, so the baseline includes parsing them.
        sqlite3_prepare_v2(raw.db(), sql.c_str(), -1, &s, nullptr);
        if (sqlite3_step(s) == SQLITE_ROW) {
          for (int c = 0; c < sqlite3_column_count(s); ++c) sink += sqlite3_column_double(s, c);
        }
        sqlite3_finalize(s);
      }
    });
  };
  auto engine = [&] {
    return bench::Seconds([&] {
      TFleetKpis k;
      db.GetFleetKpis(k);
      sink += k.GrossRemittedKES;
    });
  };
  hand();
  engine();  // warm the page caches of both connections
  double base = bench::Median(7, hand);
  double ours = bench::Median(7, engine);
  // sink is read so the summed results stay in use.
  if (sink < 0) std::puts("");
  rows.push_back({"GetFleetKpis at 200k remittances, ms", ours * 1000, base * 1000, "<= 1.2x",
                  ours <= 1.2 * base, "median of 7; 2% void rows, 5% retired vehicles"});
}

BENCH_CASE("ledger: ImportMpesaCsv of a 50,000-row portal statement") {
  std::vector<int32_t> ids;
  std::string dir = bench::TempDir("ledger-portal");
  const std::string portal = dir + "/portal.csv", tmpl = dir + "/template.csv";
  WritePortalStatement(portal, tmpl);
  auto import = [&](const std::string& csv, TMpesaImportCounts& counts) {
    // Each import opens a database made by FreshDb, so the two layouts are read into the same
    // registered vehicles.
    TFleetDB db(FreshDb("ledger-portal-db", ids));
    std::string error;
    return bench::Seconds([&] {
      if (!db.ImportMpesaCsv(csv, counts, error)) throw std::runtime_error(error);
    });
  };
  // The baseline is the same payments in the template layout, read by the
  // same store: the extra cost of reading a statement by column name.
  TMpesaImportCounts base, ours;
  double baseSeconds = import(tmpl, base);
  double seconds = import(portal, ours);
  // Both layouts must yield the same matched and queued counts, with no unreadable rows, or the
  // timings would not compare the same work.
  if (ours.Matched != base.Matched || ours.Unmatched != base.Unmatched ||
      ours.SkippedUnreadable != 0 || base.SkippedUnreadable != 0) {
    throw std::runtime_error("the statement and the template imported different payments");
  }
  // The limit is absolute, under 10 s; the template time is shown beside it for comparison.
  rows.push_back(
      {"ImportMpesaCsv 50k-row portal statement, seconds", seconds, baseSeconds, "< 10 s",
       seconds < 10,
       std::to_string(ours.Matched) + " matched, " + std::to_string(ours.Unmatched) + " queued, " +
           std::to_string(ours.SkippedNonPayments) +
           " not payments (half the rows charges); baseline: same payments as template"});
}
