// The engine's entry point: opens the fleet database, starts the local web
// service, hands the engine URL to a front end and shuts down in order
// (service first, database last) when the front end returns.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <thread>

#include "host/startup.h"
#include "ledger/udb.h"
#include "platform/net.h"
#include "platform/process.h"
#include "suite/integrations/curl_api.h"
#include "web/uapi.h"

int main(int argc, char** argv) {
  BlockShutdownSignals();  // before any thread starts, so they all inherit the mask
  SetCommandLine(argc, argv);
  // libcurl's LDAP and RTMP libraries bring GnuTLS along, whose load-time
  // set-up (system priorities, PKCS#11 modules) costs most of a megabyte
  // that a resident engine keeps for good. Nothing in a headless engine uses
  // GnuTLS: those two set it up themselves, and only for ldap:// and rtmp://
  // URLs, which the transport never fetches. A windowed run hosts WebKit,
  // which may count on that set-up, so it keeps it. Children never see this.
  if (IsHeadlessMode()) platform::SetProcessOnlyVariable("GNUTLS_NO_IMPLICIT_INIT", "1");

  const std::string appDir = platform::ExecutableFolder();
  if (!appDir.empty() && std::filesystem::is_directory(appDir)) {
    if (chdir(appDir.c_str()) != 0) std::perror("chdir");
  }

  int exitCode = 0;
  std::unique_ptr<TFleetDB> db;
  std::unique_ptr<TFleetApiThread> api;
  try {
    db = std::make_unique<TFleetDB>(appDir + "data/tarovelo_fleet.sqlite3");
    api = std::make_unique<TFleetApiThread>(db.get(), appDir, kDefaultServicePort);
    api->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(kServiceStartPauseMs));
    // On a busy machine the port search can outlast the pause; a URL taken
    // before it ends could name another program's port.
    api->WaitUntilBound(kServiceBindBudgetMs);
    const std::string url = EngineUrl(api->CurrentPort());
    RunDesktopShell(kMainWindowTitle, url, kWindowWidth, kWindowHeight);
    api->StopServer();
    api->WaitFor();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarovelo: %s\n", e.what());
    exitCode = 1;
  }
  api.reset();  // the service (and the suite manager) before the database
  db.reset();
  CurlGlobalCleanup();  // libcurl is loaded by the first outbound exchange, if any
  return exitCode;
}
