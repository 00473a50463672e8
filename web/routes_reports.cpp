// Management report preview and the report pack export.
#include <stdexcept>

#include "documents/ureceipt.h"
#include "ledger/udb.h"
#include "platform/files.h"
#include "web/fields.h"
#include "web/uapi.h"

namespace fleet {

// Every report and the audit CSV are money documents.
void ReportPreview(TFleetCall& call) {
  if (!SeesFinancials(call)) return RefuseRestricted(call);
  std::string kind = QueryText(call.Req, "kind");
  if (kind.empty()) kind = "summary";
  Json answer = OkObject();
  answer["html"] =
      TReceiptFormatter::BuildReportHtml(call.Db, kind, QueryInt(call.Req, "vehicleId"), "");
  Answer(call, answer);
}

void ExportReports(TFleetCall& call) {
  if (!SeesFinancials(call)) return RefuseRestricted(call);
  // The body is optional here: without one the pack covers vehicle 0.
  auto body = OptionalBody(call);
  const int32_t vehicleId = body ? IntField(*body, "vehicleId") : 0;
  const std::string dir = call.BaseDir + "exports/";
  if (!platform::MakeDirectories(dir, platform::kPrivateDirMode))
    throw std::runtime_error("Could not create the folder " + dir + ".");

  struct TPage {
    const char* Kind;
    const char* File;
  };
  static const TPage kPages[] = {{"summary", "1_stage_closing_signoff.html"},
                                 {"compliance", "2_ntsa_insurance_watchlist.html"},
                                 {"owners", "3_owner_payout_schedule.html"},
                                 {"vehicle", "4_vehicle_statement.html"}};
  static const char* kCsv = "fleet_remittances_audit.csv";

  Json files = Json::array();
  for (const TPage& page : kPages) {
    TReceiptFormatter::BuildReportPage(call.Db, page.Kind, dir + page.File, vehicleId);
    files.push_back(page.File);
  }
  TReceiptFormatter::ExportRemittancesCsv(call.Db, dir + kCsv);
  files.push_back(kCsv);

  Json answer = OkObject();
  answer["exportDir"] = dir;
  answer["files"] = std::move(files);
  Answer(call, answer);
}

}  // namespace fleet
