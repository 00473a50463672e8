// Remittance rows written straight into the database, for the cases where
// only the size of daily_remittances matters.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Inserts `count` rows into daily_remittances in one transaction on `db`.
// Row i belongs to vehicle_ids[i % size]; every third row is cash, the rest
// carry the code "K<100000 + i>"; gross amounts run from 3,000 to 3,699.
inline void FillRemittances(sqlite3* db, int count, const std::vector<int32_t>& vehicle_ids) {
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO daily_remittances (receipt_no, vehicle_id, work_date, "
                     "payment_mode, ref_code, gross_kes, sacco_fee_kes, fuel_garage_kes, "
                     "created_at) VALUES (?1, ?2, '2025-03-10', ?3, ?4, ?5, 200, 100, "
                     "'2025-03-10 08:00:00');",
                     -1, &ins, nullptr);
  for (int i = 0; i < count; ++i) {
    const std::string rno = "REM-2025-" + std::to_string(i + 1);
    const bool cash = i % 3 == 0;
    sqlite3_bind_text(ins, 1, rno.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 2, vehicle_ids[static_cast<size_t>(i) % vehicle_ids.size()]);
    sqlite3_bind_text(ins, 3, cash ? "Stage Cash" : "M-Pesa Paybill", -1, SQLITE_STATIC);
    if (cash) {
      sqlite3_bind_null(ins, 4);
    } else {
      const std::string code = "K" + std::to_string(100000 + i);
      sqlite3_bind_text(ins, 4, code.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_bind_double(ins, 5, 3000 + i % 700);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
}

}  // namespace bench
