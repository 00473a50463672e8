// The background pass: ticket resend, automatic team sync and the update
// check, at most one at a time.
#include <mutex>

#include "suite/core/uvelkan.h"
#include "suite/integrations/curl_easy.h"
#include "suite/sync/team_sync.h"

void TVelkanManager::StartBackgroundPass() { BgThreads.Start(this); }

void TVelkanManager::BackgroundPass() {
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (BackgroundPassRunning) return;
    BackgroundPassRunning = true;
  }
  // Cleared however the pass ends, an error included, so a failed pass
  // never blocks the later ones.
  struct TPassFlag {
    TVelkanManager& M;
    ~TPassFlag() {
      std::lock_guard<std::recursive_mutex> guard(M.Lock);
      M.BackgroundPassRunning = false;
    }
  } flag{*this};

  // Every step talks to an outside service, so once the engine stops its
  // transfers the rest of the pass would only fail; it ends at the next
  // step instead.
  SyncTickets();
  if (TransfersStopped()) return;

  bool due = false;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    due = CloudSyncDue(LoadIntegrations());
  }
  if (due) {
    // Empty credentials: the push uses the stored ones and leaves them as
    // they are. Its answer is for an interface, and there is none here. No
    // one is signed in for it, so it reads the state with the engine's own
    // token (staff access may be on).
    int status = 200;
    CloudSyncPush("", "", status, EngineStateToken());
  }
  if (TransfersStopped()) return;

  CheckForUpdate();
}
