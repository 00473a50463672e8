// Client keys of writes: one write per key, however often it is sent.
#include <chrono>

#include "ledger/statement.h"
#include "ledger/udb.h"
#include "platform/clock.h"

namespace {

constexpr const char* kStampFormat = "%Y-%m-%d %H:%M:%S";
// Expired keys are dropped this often; a lookup ignores them in between,
// so the period only bounds how long dead rows linger.
constexpr auto kPrunePeriod = std::chrono::hours(1);

}  // namespace

void TFleetDB::PruneClientRefs(std::chrono::system_clock::time_point now) {
  // A clock set back also prunes, rather than waiting for the old time.
  if (now >= clientRefsPruned_ && now - clientRefsPruned_ < kPrunePeriod) return;
  const std::string cutoff =
      platform::FormatLocal(now - std::chrono::days(kClientRefDays), kStampFormat);
  Prepare("DELETE FROM client_refs WHERE created_at < :cut;").Bind(":cut", cutoff).Run();
  clientRefsPruned_ = now;
}

bool TFleetDB::WriteOnce(std::string_view key, const char* kind, const TKeyedWrite& write,
                         std::string& documentNo, bool& repeated, std::string& error) {
  documentNo.clear();
  repeated = false;
  error.clear();
  const std::string k = ledger::Trim(key);
  if (k.empty()) return write(documentNo, error);
  if (!ledger::CheckTextLimits({{k, ledger::kMaxCodeChars, "client reference"}}, error)) {
    return false;
  }
  const auto now = platform::Now();
  const std::string stamp = platform::FormatLocal(now, kStampFormat);
  const std::string cutoff =
      platform::FormatLocal(now - std::chrono::days(kClientRefDays), kStampFormat);
  try {
    TTransaction tx(*this);
    {
      TStatement known = Prepare(
          "SELECT kind, document_no FROM client_refs WHERE key = :key AND created_at >= :cut;");
      known.Bind(":key", k).Bind(":cut", cutoff);
      if (known.Step()) {
        const std::string usedFor = known.ColumnText(0);
        if (usedFor != kind) {
          error = "The client reference \"" + k + "\" was already used for a " + usedFor +
                  "; send this " + kind + " with a new reference.";
          return false;
        }
        documentNo = known.ColumnText(1);
        repeated = true;
        return true;
      }
    }
    if (!write(documentNo, error)) return false;
    PruneClientRefs(now);
    // REPLACE: an expired row of the same key that the prune has not
    // reached yet gives way to the new write.
    Prepare(
        "INSERT OR REPLACE INTO client_refs (key, kind, document_no, created_at) "
        "VALUES (:key, :kind, :doc, :cat);")
        .Bind(":key", k)
        .Bind(":kind", kind)
        .Bind(":doc", documentNo)
        .Bind(":cat", stamp)
        .Run();
    tx.Commit();
  } catch (const TSqliteError& e) {
    documentNo.clear();
    error = e.what();
    return false;
  }
  return true;
}
