// Management report preview, the report pack export, and the list and
// download of the files kept in the exports folder.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "documents/ureceipt.h"
#include "ledger/udb.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "web/fields.h"
#include "web/uapi.h"

namespace fleet {

namespace {

constexpr char kBadExportName[] = "Give the plain name of a file in the exports folder.";
constexpr char kNoExport[] = "That export file was not found in the exports folder.";

// Export names are ours ("1_stage_closing_signoff_2025-03-10_20250310-183000.html"), so
// anything else, a path above all, is refused before the disk is touched.
constexpr size_t kMaxExportName = 200;

bool IsPlainExportName(const std::string& name) {
  if (name.empty() || name.size() > kMaxExportName || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '.' || ch == '_' || ch == '-';
  });
}

bool ReadPeriod(TFleetCall& call, const std::string& from, const std::string& to,
                TReportRequest& request) {
  TFleetPeriod period;
  if (!ReadPeriodDates(call, from, to, period)) return false;
  request.From = std::move(period.From);
  request.To = std::move(period.To);
  return true;
}

bool IsSummary(const std::string& kind) {
  const std::string k = platform::UpperAscii(platform::TrimView(kind));
  return k != "COMPLIANCE" && k != "OWNERS" && k != "VEHICLE" && k != "OWNER";
}

// The closing sign-off is a day's paper: without a period it covers today.
void SignOffDefaultsToToday(TReportRequest& r) {
  if (IsSummary(r.Kind) && r.From.empty() && r.To.empty()) r.From = r.To = platform::LocalDate();
}

// "all", "2025-03-10", "2025-03-01_to_2025-03-10", "from_2025-03-01", "to_2025-03-10".
std::string PeriodLabel(const std::string& from, const std::string& to) {
  if (from.empty() && to.empty()) return "all";
  if (from == to) return from;
  if (from.empty()) return "to_" + to;
  if (to.empty()) return "from_" + from;
  return from + "_to_" + to;
}

}  // namespace

// Every report and the audit CSV are money documents.
void ReportPreview(TFleetCall& call) {
  if (!SeesFinancials(call)) return RefuseRestricted(call);
  TReportRequest request;
  request.Kind = QueryText(call.Req, "kind");
  if (request.Kind.empty()) request.Kind = "summary";
  request.VehicleId = QueryInt(call.Req, "vehicleId");
  request.Owner = QueryText(call.Req, "owner");
  if (!ReadPeriod(call, QueryText(call.Req, "from"), QueryText(call.Req, "to"), request)) return;
  SignOffDefaultsToToday(request);
  Json answer = OkObject();
  answer["html"] = TReceiptFormatter::BuildReportHtml(call.Db, request);
  Answer(call, answer);
}

void ExportReports(TFleetCall& call) {
  if (!SeesFinancials(call)) return RefuseRestricted(call);
  // The body is optional here: without one the pack covers vehicle 0.
  auto body = OptionalBody(call);
  const int32_t vehicleId = body ? IntField(*body, "vehicleId") : 0;
  TReportRequest period;
  if (!ReadPeriod(call, body ? TextField(*body, "from") : "", body ? TextField(*body, "to") : "",
                  period)) {
    return;
  }
  const std::string owner = body ? TextField(*body, "owner") : "";
  const std::string dir = call.BaseDir + "exports/";
  if (!platform::MakeDirectories(dir, platform::kPrivateDirMode))
    throw std::runtime_error("Could not create the folder " + dir + ".");

  struct TPage {
    const char* Kind;
    const char* File;  // the latest copy, under the name callers have always read
    const char* Kept;  // the kept copy's name, before its period and time
  };
  static const TPage kPages[] = {
      {"summary", "1_stage_closing_signoff.html", "1_stage_closing_signoff"},
      {"compliance", "2_ntsa_insurance_watchlist.html", "2_ntsa_insurance_watchlist"},
      {"owners", "3_owner_payout_schedule.html", "3_owner_payout_schedule"},
      {"vehicle", "4_vehicle_statement.html", "4_vehicle_statement"},
      {"owner", nullptr, "5_owner_statement"}};
  static const char* kCsv = "fleet_remittances_audit.csv";
  static const char* kAuditCsv = "fleet_audit";

  std::vector<TReportRequest> requests;
  for (const TPage& page : kPages) {
    TReportRequest r = period;
    r.Kind = page.Kind;
    r.VehicleId = vehicleId;
    r.Owner = owner;
    SignOffDefaultsToToday(r);
    requests.push_back(std::move(r));
  }
  // Kept copies carry their period and the export time; a second export in
  // the same second takes the next free number, so nothing is overwritten.
  const std::string time = platform::FormatLocal(platform::Now(), "%Y%m%d-%H%M%S");
  auto keptName = [&](const char* base, const TReportRequest& r, const std::string& stamp,
                      const char* ext) {
    return std::string(base) + "_" + PeriodLabel(r.From, r.To) + "_" + stamp + ext;
  };
  std::string stamp = time;
  for (int n = 2;; ++n) {
    bool free = !platform::FileExists(dir + keptName(kAuditCsv, period, stamp, ".csv"));
    for (size_t i = 0; free && i < std::size(kPages); ++i)
      free = !platform::FileExists(dir + keptName(kPages[i].Kept, requests[i], stamp, ".html"));
    if (free) break;
    stamp = time + "-" + std::to_string(n);
  }

  Json files = Json::array();
  Json kept = Json::array();
  for (size_t i = 0; i < std::size(kPages); ++i) {
    const std::string name = keptName(kPages[i].Kept, requests[i], stamp, ".html");
    TReceiptFormatter::BuildReportPage(call.Db, requests[i], dir + name);
    kept.push_back(name);
    if (kPages[i].File) {
      TReceiptFormatter::BuildReportPage(call.Db, kPages[i].Kind, dir + kPages[i].File, vehicleId);
      files.push_back(kPages[i].File);
    }
  }
  TReceiptFormatter::ExportRemittancesCsv(call.Db, dir + kCsv);
  files.push_back(kCsv);
  const std::string csv = keptName(kAuditCsv, period, stamp, ".csv");
  TReceiptFormatter::ExportAuditCsv(call.Db, dir + csv, period.From, period.To);
  kept.push_back(csv);

  Json answer = OkObject();
  answer["exportDir"] = dir;
  answer["files"] = std::move(files);
  answer["keptFiles"] = std::move(kept);
  answer["from"] = period.From;
  answer["to"] = period.To;
  Answer(call, answer);
}

// The files of the exports folder, newest first.
void ExportList(TFleetCall& call) {
  if (!SeesFinancials(call)) return RefuseRestricted(call);
  namespace fs = std::filesystem;
  const std::string dir = call.BaseDir + "exports/";
  std::vector<std::pair<std::string, platform::TFileStamp>> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    // symlink_status: a link planted in the folder is not one of our files.
    if (!fs::is_regular_file(it->symlink_status(e))) continue;
    const std::string name = it->path().filename().string();
    // Half-written temporaries of an atomic write are not exports.
    if (!IsPlainExportName(name) || name.find(".tmp.") != std::string::npos) continue;
    platform::TFileStamp stamp = platform::FileStamp(dir + name);
    if (stamp.Exists) entries.emplace_back(name, stamp);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second.ModifiedNs != b.second.ModifiedNs ? a.second.ModifiedNs > b.second.ModifiedNs
                                                      : a.first > b.first;
  });
  Json list = Json::array();
  for (const auto& [name, stamp] : entries) {
    const platform::Clock::time_point at{std::chrono::duration_cast<platform::Clock::duration>(
        std::chrono::nanoseconds(stamp.ModifiedNs))};
    Json item = Json::object();
    item["name"] = name;
    item["sizeBytes"] = stamp.Size;
    item["modified"] = platform::FormatLocal(at, "%Y-%m-%d %H:%M:%S");
    list.push_back(std::move(item));
  }
  Json answer = OkObject();
  answer["exportDir"] = dir;
  answer["exports"] = std::move(list);
  Answer(call, answer);
}

// One file of the exports folder, by its plain name, as a download.
void ExportFile(TFleetCall& call) {
  if (!SeesFinancials(call)) return RefuseRestricted(call);
  const std::string name = QueryText(call.Req, "name");
  if (!IsPlainExportName(name)) return Refuse(call, kBadExportName);
  std::string data;
  // A link planted in the folder must not hand out the file it points to.
  if (!platform::ReadRegularFile(call.BaseDir + "exports/" + name, data))
    return Refuse(call, kNoExport, 404);
  const auto endsWith = [&](std::string_view ext) {
    return name.size() >= ext.size() &&
           name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
  };
  call.Reply.Status = 200;
  call.Reply.ContentType = endsWith(".html")  ? "text/html; charset=utf-8"
                           : endsWith(".csv") ? "text/csv; charset=utf-8"
                                              : "application/octet-stream";
  call.Reply.Body = std::move(data);
  call.Reply.Headers = {{"Content-Disposition", "attachment; filename=\"" + name + "\""},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cache-Control", "no-store"}};
}

}  // namespace fleet
