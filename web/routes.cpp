/*
 * Holds the fleet route table that FleetRoutes hands out: one fixed list of method, path and
 * handler, in the order the service tries them.
 */
#include "web/routes.h"

const std::vector<TFleetRoute>& FleetRoutes() {
  // A function-local static, built once on the first call (thread-safe since C++11), so every
  // caller shares one vector for the life of the program. /api/parcel-view is listed under both
  // GET and POST with one handler.
  static const std::vector<TFleetRoute> routes = {
      {"GET", "/api/state", fleet::State},
      {"GET", "/api/charts", fleet::Charts},
      {"POST", "/api/preset", fleet::Preset},
      {"POST", "/api/settings", fleet::Settings},
      {"POST", "/api/vehicle", fleet::Vehicle},
      {"POST", "/api/remittance", fleet::Remittance},
      {"GET", "/api/remittance-view", fleet::RemittanceView},
      {"GET", "/api/stage-pass", fleet::StagePass},
      {"POST", "/api/payout", fleet::Payout},
      {"GET", "/api/payout-view", fleet::PayoutView},
      {"POST", "/api/parcel", fleet::Parcel},
      {"POST", "/api/parcel-collect", fleet::ParcelCollect},
      {"GET", "/api/parcel-view", fleet::ParcelView},
      {"POST", "/api/parcel-view", fleet::ParcelView},
      {"POST", "/api/service-log", fleet::ServiceLog},
      {"POST", "/api/import-mpesa", fleet::ImportMpesa},
      {"POST", "/api/assign-unmatched", fleet::AssignUnmatched},
      {"POST", "/api/template", fleet::Template},
      {"GET", "/api/report-preview", fleet::ReportPreview},
      {"POST", "/api/export-reports", fleet::ExportReports},
      {"POST", "/api/remittance/void", fleet::VoidRemittance},
      {"POST", "/api/payout/void", fleet::VoidPayout},
      {"POST", "/api/vehicle/retire", fleet::RetireVehicle},
      {"POST", "/api/vehicle/reactivate", fleet::ReactivateVehicle},
      {"POST", "/api/mpesa-unmatched/dismiss", fleet::DismissUnmatched},
      {"POST", "/api/mpesa-unmatched/restore", fleet::RestoreUnmatched},
  };
  return routes;
}
