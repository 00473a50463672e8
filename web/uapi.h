// TFleetApiThread: the local web service. One service thread binds the
// port and runs the HTTP server; each connection is handled on a thread of
// its own. Every request is offered to the suite manager first; what it
// declines is answered here: the start page, the icon font and the fleet
// JSON API, whose routes run one at a time under the fleet lock because
// they share the one database connection.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "suite/access/throttle.h"
#include "suite/core/request.h"
#include "web/http_types.h"
#include "web/request_guard.h"

class TFleetDB;
class TVelkanManager;
namespace alerts {
class TAlertsEngine;
}
struct TFleetPeriod;
struct TFleetSettings;
namespace httplib {
class Server;
}

class TFleetApiThread {
 public:
  // Creates the service suspended, with its server and suite manager.
  // `Db` is not owned and must outlive this object.
  TFleetApiThread(TFleetDB* Db, const std::string& BaseDir, uint16_t Port);

  // Stops the server, starts a staged update, frees the suite manager.
  // Call WaitFor() first when the thread was started.
  ~TFleetApiThread();

  TFleetApiThread(const TFleetApiThread&) = delete;
  TFleetApiThread& operator=(const TFleetApiThread&) = delete;

  // Starts the service thread (4 MiB stack). Call once.
  void Start();

  // Deactivates the server so that the thread body returns. Safe to call
  // twice and from any thread.
  void StopServer();

  // Blocks until the service thread has ended.
  void WaitFor();

  // The port the server binds next; only grows. Safe from any thread.
  uint16_t CurrentPort() const { return Port.load(); }

  // Waits up to `BudgetMs` until the port search has ended: true once a port
  // is bound (CurrentPort names it from then on), false when the search
  // failed or is still running. Until then CurrentPort may name a port that
  // another program holds.
  bool WaitUntilBound(int BudgetMs) const;

  // Answers one exchange. Called concurrently from connection threads.
  // Runs Admit first.
  void HandleRequest(const THttpRequest& Req, THttpReply& Reply);

  // Answers the engine's own request (team sync replay) in-process, as
  // HandleRequest answers the same request from a loopback client; without
  // a session token it runs as the engine itself. Any thread.
  TLocalAnswer HandleLocal(const TLocalRequest& Local);

  // The checks every request passes before a route sees it: the Host names
  // this engine (else 421), a write comes from no other web origin (else
  // 403), a body sent to the API is JSON (raw bytes on the backup upload
  // routes; else 415) and nested at most
  // kMaxJsonDepth deep (else 400). False with the refusal in Reply.
  bool Admit(const THttpRequest& Req, THttpReply& Reply) const;

  // File answer (200 with its bytes) or 404 "Not found".
  static void SendFile(const std::string& Path, const std::string& ContentType, THttpReply& Reply);

  // JSON answer with the engine's standard headers.
  static void SendJson(std::string Body, int Status, THttpReply& Reply);

  // The error envelope {"ok":false,"error":Message}.
  static std::string ErrorBody(const std::string& Message);

  // The trimmed body as a JSON object; nothing when it is empty or another
  // JSON value. Text that is not JSON throws (the handler answers 500).
  static std::optional<nlohmann::ordered_json> ParseJsonObject(const std::string& Body);

  // The dashboard document (GET /api/state) as compact JSON. Reads only;
  // call under the fleet lock. Database errors throw. Without
  // `WithFinancials` the money figures (key totals, vehicle balances,
  // remittance and payout amounts) are null; pickup codes are never in it.
  static std::string BuildStateJson(TFleetDB& Db, bool WithFinancials = true);
  // The same document for a period of working days (null: the whole
  // history, as above): its figures and lists cover the period, without the
  // vehicle register and the paybill queue (which no period changes), and
  // with "period" and "byVehicle" (every active vehicle's collections,
  // problems first) after the other members.
  static std::string BuildStateJson(TFleetDB& Db, bool WithFinancials, const TFleetPeriod* Period);

  // The settings object of the dashboard and of the preset answer.
  static nlohmann::ordered_json SettingsJson(const TFleetSettings& Settings);

  TVelkanManager* SuiteManager() const { return Manager.get(); }

 private:
  void Execute();
  static void* ThreadMain(void* self);
  std::unique_ptr<httplib::Server> NewServer();

  std::unique_ptr<httplib::Server> Server;  // guarded by ServerMutex
  TFleetDB* Db;
  std::mutex Lock;                 // the fleet lock: serialises every fleet route
  TSignInThrottle PickupThrottle;  // wrong pickup codes; guarded by Lock
  std::string BaseDir;
  std::atomic<uint16_t> Port;
  std::unique_ptr<TVelkanManager> Manager;
  // Sends through Manager and checks what is due from Start on; declared
  // after it, so it is gone first.
  std::unique_ptr<alerts::TAlertsEngine> Alerts;
  web::TOwnNames OwnNames;  // set by the constructor, read-only afterwards

  std::mutex ServerMutex;            // guards Server and Stopping
  bool Stopping = false;             // guarded by ServerMutex
  std::atomic<bool> Running{false};  // the thread body has not returned yet
  std::atomic<bool> Bound{false};    // a port is bound and accepting
  pthread_t Thread{};
  bool Started = false;
};
