// TFleetApiThread::HandleRequest in-process, without a server: the suite
// routes, the request gate and the fleet routes over a ledger in a scratch
// folder. The input is three parts: the first line is the method, the
// second the request target (path and optional "?query"), the rest the body.
//
// Routes that reach outside this process are never called: they start
// programs, open windows or serial ports, talk to payment, SMS, cloud or
// update services, write to folders a body names, or end the process.
// The vendor and cloud addresses point at a closed loopback port in case a
// background pass runs.
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "ledger/udb.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"
#include "web/uapi.h"

namespace {

constexpr std::array<std::string_view, 23> kOutsidePaths = {
    "/api/velkan/hardware/scan",
    "/api/velkan/hardware/print",
    "/api/velkan/hardware/cash-drawer",
    "/api/velkan/check-update",
    "/api/velkan/restart-update",
    "/api/velkan/open-url",
    "/api/velkan/support-ticket",
    "/api/velkan/sms/send",
    "/api/velkan/messaging/send",
    "/api/velkan/provider-request",
    "/api/velkan/customer-paystack/charge",
    "/api/velkan/customer-paystack/verify",
    "/api/velkan/customer-paypal/create",
    "/api/velkan/customer-paypal/verify",
    "/api/velkan/sync/cloud-now",
    "/api/velkan/notify",
    "/api/velkan/error-report",
    "/api/velkan/backup/config",
    "/api/velkan/backup/pick-folder",
    "/api/velkan/backup/run-now",
    "/api/velkan/backup/cloud/status",
    "/api/velkan/backup/cloud/restore",
    "/api/velkan/backup/cloud/delete",
};

struct TService {
  std::string Base;
  std::unique_ptr<TFleetDB> Db;
  std::unique_ptr<TFleetApiThread> Api;

  TService() {
    Base = fuzz::ScratchDir("fuzz-http");
    // Nothing the routes write may land in the real home folder.
    setenv("HOME", Base.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Base + "/config").c_str(), 1);
    for (const char* name : {"VELKAN_API_BASE", "VELKAN_CLOUD_BASE", "VELKAN_MSPACE_URL"})
      setenv(name, "http://127.0.0.1:9", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Db = std::make_unique<TFleetDB>(Base + "/data/" + TFleetDB::kDatabaseFileName);
    int32_t id = 0;
    std::string error;
    Db->SaveVehicle("KDA123A", "F7", "Town - Rongai", "Owner", "0712345678", "Crew", "B1", 3000,
                    200, 100, "2030-01-01", "2030-01-01", id, error);
    Api = std::make_unique<TFleetApiThread>(Db.get(), Base, 19015);
  }
};

bool ReachesOutside(const std::string& path) {
  return std::find(kOutsidePaths.begin(), kOutsidePaths.end(), path) != kOutsidePaths.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TService* service = new TService();  // lives for the process

  std::string_view rest = fuzz::AsText(data, size);
  THttpRequest req;
  req.Method = fuzz::TakeLine(rest);
  std::string target(fuzz::TakeLine(rest));
  req.Body = rest;
  size_t q = target.find('?');
  req.Path = target.substr(0, q);
  if (q != std::string::npos) req.Query = target.substr(q + 1);
  if (ReachesOutside(req.Path)) return -1;  // -1: not worth keeping in the corpus
  // As the interface sends it, so the routes behind the service's checks
  // stay reachable.
  req.Headers.emplace("Host", "127.0.0.1:19015");
  req.Headers.emplace("Content-Type", "application/json");
  // The server library hands the handler its decoded parameters.
  httplib::Params params;
  httplib::detail::parse_query_text(req.Query, params);
  for (auto& [k, v] : params) req.Params.emplace(k, v);

  THttpReply reply;
  service->Api->HandleRequest(req, reply);
  fuzz::Check(reply.Status >= 100 && reply.Status <= 599, "a reply has a valid status");
  if (reply.ContentType.rfind("application/json", 0) == 0) {
    auto doc = nlohmann::json::parse(reply.Body, nullptr, false);
    fuzz::Check(!doc.is_discarded(), "a JSON reply parses");
  }

  // A saved staff document would gate every later request; start each
  // input with access off so the routes behind the gate stay reachable.
  ::unlink(service->Api->SuiteManager()->DataPath(kRbacFile).c_str());
  return 0;
}
