// The engine's entry point: opens the fleet database, starts the local web
// service, hands the engine URL to a front end and shuts down in order
// (service first, database last) when the front end returns.
#include <openssl/crypto.h>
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
#include "suite/integrations/curl_easy.h"
#include "web/uapi.h"

namespace {

// The HTTP server library sets OpenSSL up as it loads, before main, and asks
// for all of libcrypto's error texts: several thousand strings and their
// table, close to half a megabyte that a resident engine keeps for good and
// nothing here shows. Entries of an executable's pre-initialisation array run before any
// library's own set-up, and once the texts are declined later requests for
// them are ignored. An OpenSSL error then reads as its codes, for example
// "error:03000064:lib(6)::reason(100)"; the engine's own messages are
// unchanged. Hardware acceleration is unaffected: this first call runs
// OpenSSL's processor detection itself.
void DeclineOpenSslErrorTexts(int, char**, char**) {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
}

}  // namespace

__attribute__((section(".preinit_array"),
               used)) static void (*gDeclineOpenSslErrorTexts)(int, char**,
                                                               char**) = DeclineOpenSslErrorTexts;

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

  if (!appDir.empty()) SecureAppFolder(appDir);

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
    // A download or a request to a slow service would otherwise hold the
    // shutdown for up to two minutes (a background pass, a request thread),
    // long enough for a service manager to kill the engine before the
    // database is checkpointed.
    StopAllTransfers();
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
