// M-Pesa paybill statements: import, the unmatched queue and the template.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "ledger/statement.h"
#include "ledger/udb.h"
#include "platform/clock.h"

namespace {

constexpr const char* kTemplateHeader =
    "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference(VehiclePlate_e.g._KDP882M),"
    "PaidInKES";

// Splits one statement line at commas. A double quote opens or closes a
// quoted stretch in which commas are text; a doubled quote inside it is one
// quote character.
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

// The amount with grouping commas removed; 0 when it is not a number.
double ParseAmount(const std::string& text) {
  std::string s;
  for (char c : ledger::Trim(text)) {
    if (c != ',') s += c;
  }
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return 0;
  return v;
}

}  // namespace

bool TFleetDB::ImportMpesaCsv(const std::string& csvPath, int32_t& matched, int32_t& unmatched,
                              int32_t& skippedDuplicates, std::string& error,
                              const std::string& workDate) {
  matched = unmatched = skippedDuplicates = 0;
  error.clear();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(csvPath, ec)) {
    error = "CSV file not found: " + csvPath;
    return false;
  }
  std::ifstream in(csvPath, std::ios::binary);
  if (!in) {
    error = "CSV file not found: " + csvPath;
    return false;
  }
  // Passed on as given: the posting itself falls back to today when the
  // text is not a valid date.
  const std::string day = workDate.empty() ? platform::LocalDate() : workDate;

  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // spreadsheet BOM
    first = false;
    if (ledger::Trim(line).empty()) continue;
    std::vector<std::string> f = SplitCsvLine(line);
    if (f.size() < 6) continue;
    std::string head = ledger::Trim(f[0]);
    if (ledger::EqualsNoCase(head, "ReceiptNo") || ledger::EqualsNoCase(head, "RefCode")) continue;

    const std::string code = ledger::Upper(head);
    const std::string time = ledger::Trim(f[1]);
    const std::string phone = NormalizePhone(ledger::Trim(f[2]));
    const std::string name = ledger::Trim(f[3]);
    const std::string reference = ledger::Trim(f[4]);
    const std::string plate = NormalizePlate(reference);
    const double amount = ParseAmount(f[5]);
    if (code.empty() || !(amount > 0)) continue;

    std::string doc;
    if (FindDocumentByRef(code, doc)) {
      ++skippedDuplicates;
      continue;
    }
    // A plate match wins over another vehicle's fleet-code match. An empty
    // reference names no vehicle (it would otherwise equal every empty
    // fleet code).
    int32_t vehicleId = 0;
    if (!reference.empty()) {
      TFleetQuery v = OpenQuery(
          "SELECT id FROM vehicles WHERE plate_no = :plt OR fleet_code = :fcd "
          "ORDER BY CASE WHEN plate_no = :plt1 THEN 0 ELSE 1 END LIMIT 1;",
          {{":plt", plate}, {":fcd", ledger::Upper(reference)}, {":plt1", plate}});
      if (!v.Eof()) vehicleId = static_cast<int32_t>(v.Int("id"));
    }
    if (vehicleId > 0) {
      TRemittanceRecord rec;
      std::string postError;
      if (RecordRemittance(vehicleId, day, 1, "M-Pesa Paybill", code, amount, 0,
                           "Paybill Stage Auto-Match (" + reference + ")", rec, postError)) {
        ++matched;
        continue;
      }
    }
    TTransaction tx(*this);
    Prepare(
        "INSERT INTO mpesa_unmatched (ref_code, sender_phone, sender_name, plate_hint, "
        "amount_kes, tx_time, status) VALUES (:c, :ph, :nm, :plt, :amt, :tm, 'OPEN');")
        .Bind(":c", code)
        .Bind(":ph", phone)
        .Bind(":nm", name)
        .Bind(":plt", reference)
        .Bind(":amt", amount)
        .Bind(":tm", time)
        .Run();
    tx.Commit();
    ++unmatched;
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
