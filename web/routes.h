// The fleet route table. Each area defines its routes in its own file
// (routes_settings.cpp, routes_money.cpp, routes_parcels.cpp,
// routes_paybill.cpp, routes_reports.cpp, routes_query.cpp); the table lists them in the
// order the service tries them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "suite/core/request.h"
#include "web/http_types.h"

class TFleetDB;
class TSignInThrottle;
namespace alerts {
class TAlertsEngine;
}
struct TRemittanceRecord;
struct TOwnerPayoutRecord;
struct TParcelRecord;
struct TServiceLogRecord;

// Everything a fleet route needs for one exchange. Runs under the fleet lock.
struct TFleetCall {
  TFleetDB& Db;
  const std::string& BaseDir;  // application folder, trailing '/'
  const THttpRequest& Req;
  THttpReply& Reply;
  // When set, a success answer is left here as a job that yields it; the
  // job runs, and its JSON is written out, after the fleet lock is released.
  // A receipt answer carries tens of kilobytes of HTML whose layout and
  // escaping need not hold up the next clerk's posting.
  std::function<nlohmann::ordered_json()>* Pending = nullptr;
  // The caller's rights as the staff gate found them; never null when the
  // service runs a route (tests may leave it null: everything granted).
  const TAccessGrant* Grant = nullptr;
  // Wrong pickup codes per parcel and per remote address, kept by the
  // service and guarded by the fleet lock; null (direct calls in tests): no
  // throttle.
  TSignInThrottle* PickupThrottle = nullptr;
  // Where a correction leaves the line the staff audit log gets once the
  // fleet lock is released (kept only under staff access); null: none kept.
  std::string* AuditEvent = nullptr;
  // The owner and crew alerts of the service; null (direct calls in tests):
  // the routes that send answer 503.
  alerts::TAlertsEngine* Alerts = nullptr;
};

struct TFleetRoute {
  const char* Method;
  const char* Path;
  void (*Run)(TFleetCall& Call);
};

// Routes in the order they are tried; methods and paths compare exactly.
const std::vector<TFleetRoute>& FleetRoutes();

// The route bodies. Each fills Call.Reply; unexpected errors throw and are
// answered 500 by the service.
namespace fleet {
void State(TFleetCall& Call);
void Charts(TFleetCall& Call);
void Preset(TFleetCall& Call);
void Settings(TFleetCall& Call);
void Vehicle(TFleetCall& Call);
void Remittance(TFleetCall& Call);
void RemittanceView(TFleetCall& Call);
void StagePass(TFleetCall& Call);
void Payout(TFleetCall& Call);
void PayoutView(TFleetCall& Call);
void Parcel(TFleetCall& Call);
void ParcelCollect(TFleetCall& Call);
void ParcelView(TFleetCall& Call);
void ServiceLog(TFleetCall& Call);
void ImportMpesa(TFleetCall& Call);
void AssignUnmatched(TFleetCall& Call);
void Template(TFleetCall& Call);
void ReportPreview(TFleetCall& Call);
void ExportReports(TFleetCall& Call);
void ExportList(TFleetCall& Call);
void ExportFile(TFleetCall& Call);
void VoidRemittance(TFleetCall& Call);
void VoidPayout(TFleetCall& Call);
void RetireVehicle(TFleetCall& Call);
void ReactivateVehicle(TFleetCall& Call);
void DismissUnmatched(TFleetCall& Call);
void RestoreUnmatched(TFleetCall& Call);
// The read API (routes_query.cpp): one page of a ledger list as records,
// newest first; the document search; the API's own description.
void Remittances(TFleetCall& Call);
void Payouts(TFleetCall& Call);
void Parcels(TFleetCall& Call);
void ServiceLogs(TFleetCall& Call);
void MpesaUnmatched(TFleetCall& Call);
void FindDocuments(TFleetCall& Call);
void OpenApi(TFleetCall& Call);
// The owner and crew alerts (routes_alerts.cpp).
void AlertSettings(TFleetCall& Call);
void AlertDigestNow(TFleetCall& Call);
void AlertTest(TFleetCall& Call);
void AlertPreview(TFleetCall& Call);
void AlertLog(TFleetCall& Call);
// The receipt, stage pass and 80 mm slip of a remittance, and the voucher
// of a payout, as the posting and reprint routes answer them.
void AnswerReceipt(TFleetCall& Call, const TRemittanceRecord& Record);
void AnswerVoucher(TFleetCall& Call, const TOwnerPayoutRecord& Record);
// A stored record as the read API and the lean posting answers give it
// (every money figure included; callers hide what the caller may not see).
nlohmann::ordered_json ToJson(const TRemittanceRecord& Record);
nlohmann::ordered_json ToJson(const TOwnerPayoutRecord& Record);
nlohmann::ordered_json ToJson(const TParcelRecord& Record);  // without the pickup code
nlohmann::ordered_json ToJson(const TServiceLogRecord& Record);
// The posting asked for no documents: "documents": false in the body, or
// ?documents=none. Its answer is then the record without HTML or slip text.
bool WantsLeanAnswer(const TFleetCall& Call, const nlohmann::ordered_json& Body);
}  // namespace fleet
