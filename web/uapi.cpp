#include "web/uapi.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ledger/udb.h"
#include "platform/lan.h"
#include "platform/text.h"
#include "suite/backup/upload.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/uvelkan.h"
#include "web/alerts.h"
#include "web/connection.h"
#include "web/elastic_queue.h"
#include "web/fields.h"
#include "web/request_guard.h"
#include "web/routes.h"

namespace {

constexpr int kPortAttempts = 16;
constexpr size_t kServiceStack = 4 << 20;
// The largest JSON body; anything bigger is refused with 413. Backup files
// arrive as raw bytes on their own routes, up to kMaxBackupUploadBytes, which
// is the library's limit for every request.
constexpr size_t kMaxBodyBytes = 64u << 20;
// A 2 GiB backup over a slow office network; the usual body deadline would
// cut it off. Only a caller the staff gate admitted gets it.
constexpr std::chrono::minutes kUploadBodyDeadline{30};

const char* const kSlug = "tarovelo-fleet";
const char* const kSuiteName = "Tarovelo \xE2\x80\x94 Matatu SACCO, NTSA Guard & Payouts";
const char* const kJsonType = "application/json; charset=utf-8";
const char* const kNotAvailable = R"({"ok":false,"error":"Requested action is not available."})";
const char* const kTooLarge = "The request is too large.";
const char* const kUnreadable = "The request could not be read.";
const char* const kForeignHost =
    "This engine does not answer to that address. Open it by its own address, or add the name "
    "to the allowed host names in the settings.";
const char* const kCrossSite = "Requests from another web site are refused.";
const char* const kNotJson = "Send the request body as JSON (Content-Type: application/json).";
const char* const kNotOctets =
    "Send the backup file as raw bytes (Content-Type: application/octet-stream).";
const char* const kUploadTooLarge = "The backup file is larger than 2 GiB.";
// What a suite operation that threw is answered with: its own message may
// name a file of the application folder, which is no business of a client.
const char* const kEngineFailed =
    "The engine could not complete the request. Check the disk space and the permissions of the "
    "application folder, then try again.";

// The interface's code: "/app.js", "/<name>.js" and "/screens/<name>.js",
// names of lower-case letters, digits and hyphens only, so a request can
// never climb out of ui/ or name a file that is not a module.
bool IsInterfaceModule(const std::string& path) {
  std::string name;
  if (path.rfind("/screens/", 0) == 0) name = path.substr(9);
  else if (path.rfind("/ui-", 0) == 0 || path == "/app.js") name = path.substr(1);
  else return false;
  if (name.size() < 4 || name.size() > 64 || name.compare(name.size() - 3, 3, ".js") != 0)
    return false;
  for (size_t i = 0; i + 3 < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Methods the routes serve; any other is answered like an unknown path.
bool IsKnownMethod(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" ||
         method == "PATCH" || method == "DELETE" || method == "OPTIONS";
}

// Everything but the body, which the caller reads into place itself.
THttpRequest FromLibrary(const httplib::Request& req) {
  THttpRequest r;
  r.Method = req.method;
  r.Path = req.path;
  auto q = req.target.find('?');
  if (q != std::string::npos) r.Query = req.target.substr(q + 1);
  for (auto& [k, v] : req.params) r.Params.emplace(k, v);
  for (auto& [k, v] : req.headers) r.Headers.emplace(k, v);
  r.RemoteAddr = req.remote_addr;
  return r;
}

// The request's Content-Length names more bytes than `limit`; a value too
// long for 64 bits does too, as it does for the library.
bool ClaimsMoreThan(const httplib::Request& req, size_t limit) {
  const std::string value = req.get_header_value("Content-Length");
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    if (n > (UINT64_MAX - 9) / 10) return true;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n > limit;
}

// The reply is spent: its body, a receipt's answer runs to some 30 KB, is
// moved rather than copied once more.
void ToLibrary(THttpReply& reply, httplib::Response& res) {
  res.status = reply.Status;
  // The library writes its own "Connection: close"; a second would
  // duplicate the header on the wire.
  for (auto& [k, v] : reply.Headers)
    if (!platform::EqualsNoCaseAscii(k, "Connection")) res.set_header(k, v);
  if (!reply.ContentType.empty()) res.set_header("Content-Type", reply.ContentType);
  res.body = std::move(reply.Body);
}

void AnswerJson(httplib::Response& res, const std::string& message, int status) {
  THttpReply reply;
  TFleetApiThread::SendJson(TFleetApiThread::ErrorBody(message), status, reply);
  ToLibrary(reply, res);
}

// Reads the body of `req` into `body` through the library's reader: a
// chunked body and one with a Content-Length alike, never more than
// kMaxBodyBytes. A request with neither header has no body, as HTTP/1.1
// says (the library would otherwise read until the client closes). False
// when the body is too large or could not be read whole; `too_large` tells
// which. A claimed length over the limit is read and dropped by the library
// before the refusal: answering before the body would reset an honest
// upload mid-way, and the client would never see the answer.
bool ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, std::string& body,
              bool& too_large) {
  const bool chunked = req.has_header("Transfer-Encoding");
  too_large = !chunked && ClaimsMoreThan(req, kMaxBodyBytes);
  if (!chunked && !req.has_header("Content-Length")) return true;
  if (too_large) {
    reader([](const char*, size_t) { return true; });  // read and dropped
    return false;
  }
  if (!chunked && !too_large) body.reserve(req.get_header_value<uint64_t>("Content-Length"));
  const bool read = reader([&](const char* data, size_t length) {
    if (length > kMaxBodyBytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  return read && !too_large;
}

// A backup file sent as raw bytes: the staff gate decides before a byte is
// stored, the body streams into a temporary file in backups/, and the file
// is then handed to the JSON route that works on a backup file path. The
// temporary file is gone when this returns, whatever the outcome.
void ReceiveBackupUpload(TFleetApiThread& api, const THttpRequest& request,
                         const httplib::Request& req, const httplib::ContentReader& reader,
                         const char* target, THttpReply& reply) {
  // A refusal is sent once the body has been read: answering mid-upload
  // would reset the connection and the client would never see why.
  auto refuse = [&](const std::string& answer, int status) {
    reader([](const char*, size_t) { return true; });
    TFleetApiThread::SendJson(answer, status, reply);
  };
  TVelkanManager* manager = api.SuiteManager();
  if (!manager) return refuse(kNotAvailable, 404);
  TAccessGrant grant;
  std::string answer;
  int status = 200;
  TSuiteRequest gate{request.Method,
                     request.Path,
                     request.Query,
                     "",
                     platform::Trim(request.Header("X-Velkan-Session")),
                     request.RemoteAddr};
  if (manager->RbacGate(gate, grant, answer, status)) return refuse(answer, status);
  if (ClaimsMoreThan(req, kMaxBackupUploadBytes))
    return refuse(TFleetApiThread::ErrorBody(kUploadTooLarge), 413);

  TFleetHttpServer::StartBodyDeadline(kUploadBodyDeadline);
  TBackupUpload file(manager->BackupsDir());
  if (!file.Opened()) return refuse(TFleetApiThread::ErrorBody(kEngineFailed), 500);
  const bool chunked = req.has_header("Transfer-Encoding");
  const bool read =
      (!chunked && !req.has_header("Content-Length")) ||
      reader([&](const char* data, size_t length) { return file.Append(data, length); });
  if (!file.Finish() || !read) {
    if (file.TooLarge()) return refuse(TFleetApiThread::ErrorBody(kUploadTooLarge), 413);
    if (!file.Error().empty()) return refuse(TFleetApiThread::ErrorBody(kEngineFailed), 500);
    return TFleetApiThread::SendJson(TFleetApiThread::ErrorBody(kUnreadable), 400, reply);
  }

  TJson body = TJson::object();
  body["filePath"] = file.Path();
  body["passphrase"] = BackupUploadPassword(request.Header("X-Backup-Password"),
                                            request.Header("X-Backup-Password-Base64"));
  THttpRequest inner = request;
  inner.Path = target;
  inner.Body = DumpCompact(body);
  for (const char* name : {"Content-Type", "Content-Length", "Transfer-Encoding"})
    inner.Headers.erase(name);
  inner.Headers.emplace("Content-Type", "application/json");
  inner.Headers.emplace("Content-Length", std::to_string(inner.Body.size()));
  api.HandleRequest(inner, reply);
}

}  // namespace

TFleetApiThread::TFleetApiThread(TFleetDB* Db, const std::string& BaseDir, uint16_t Port)
    : Db(Db),
      BaseDir(BaseDir.empty() || BaseDir.back() == '/' ? BaseDir : BaseDir + "/"),
      Port(Port) {
  Server = NewServer();
  Manager = std::make_unique<TVelkanManager>(kSlug, kSuiteName, this->BaseDir, Port);
  OwnNames.LanIp = platform::LanIPv4();
  OwnNames.DeviceName = DeviceName();
  OwnNames.Extra = [manager = Manager.get()] { return manager->ExtraHostNames(); };
  Manager->SetLocalService([this](const TLocalRequest& Local) { return HandleLocal(Local); });
  Manager->StartBackgroundPass();
  Alerts = std::make_unique<alerts::TAlertsEngine>(*Db, Lock, alerts::SuiteSender(*Manager));
}

TFleetApiThread::~TFleetApiThread() {
  StopServer();
  if (Started) WaitFor();
  {
    std::lock_guard<std::mutex> guard(ServerMutex);
    Server.reset();
  }
  if (Manager) Manager->LaunchPendingUpdate();
  Alerts.reset();  // stops its thread, which sends through the manager
  Manager.reset();
}

std::unique_ptr<httplib::Server> TFleetApiThread::NewServer() {
  auto server = std::make_unique<TFleetHttpServer>();
  server->new_task_queue = [] { return new TElasticTaskQueue(); };
  // Only SO_REUSEADDR: the library's default adds SO_REUSEPORT on Linux,
  // which would let a second engine share a port instead of moving on.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->set_payload_max_length(kMaxBackupUploadBytes);
  // Every answer says "Connection: close"; the library must also act on it
  // rather than hold the socket for keep-alive.
  server->set_keep_alive_max_count(1);
  // Runs once the request line and headers are in, before any body is read.
  server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!IsKnownMethod(req.method)) {
      THttpReply reply;
      SendJson(kNotAvailable, 404, reply);
      ToLibrary(reply, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    TFleetHttpServer::StartBodyDeadline();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that asks before sending (Expect: 100-continue) learns at once
  // that its body is too large, and sends none of it.
  server->set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
    const bool upload = BackupUploadTarget(req.path) != nullptr;
    if (!ClaimsMoreThan(req, upload ? kMaxBackupUploadBytes : kMaxBodyBytes)) return 100;
    AnswerJson(res, upload ? kUploadTooLarge : kTooLarge, 413);
    return 413;
  });
  // Only the library's own refusals, which come without a body; our
  // handlers' answers pass untouched.
  server->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 413) {
          AnswerJson(res, kTooLarge, 413);
        } else if (res.status == 400 && !req.method.empty() && !IsKnownMethod(req.method)) {
          THttpReply reply;
          SendJson(kNotAvailable, 404, reply);
          ToLibrary(reply, res);
        } else if (res.status == 400) {
          AnswerJson(res, kUnreadable, 400);
        } else {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Our handler stops exceptions itself; this covers the library's own
  // code, whose default would send the exception text in a header.
  server->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.headers.clear();
        AnswerJson(res, kEngineFailed, 500);
      });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    THttpReply reply;
    HandleRequest(FromLibrary(req), reply);
    ToLibrary(reply, res);
  };
  // Methods with a body: the checks that need only the headers run before
  // a byte of the body is read, and the body is read once, into place.
  auto reading = [this](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) {
    THttpReply reply;
    THttpRequest request = FromLibrary(req);
    const char* upload_target = req.method == "POST" ? BackupUploadTarget(req.path) : nullptr;
    if (upload_target) {
      if (Admit(request, reply))
        ReceiveBackupUpload(*this, request, req, reader, upload_target, reply);
    } else if (Admit(request, reply)) {
      bool too_large = false;
      if (!ReadBody(req, reader, request.Body, too_large))
        SendJson(ErrorBody(too_large ? kTooLarge : kUnreadable), too_large ? 413 : 400, reply);
      else
        HandleRequest(request, reply);
    }
    ToLibrary(reply, res);
  };
  server->Get(".*", handler);
  server->Post(".*", reading);
  server->Put(".*", reading);
  server->Patch(".*", reading);
  server->Delete(".*", reading);
  server->Options(".*", handler);
  return server;
}

void* TFleetApiThread::ThreadMain(void* self) {
  auto* api = static_cast<TFleetApiThread*>(self);
  api->Execute();
  api->Running.store(false);
  return nullptr;
}

void TFleetApiThread::Start() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kServiceStack);
  Running.store(true);
  int rc = pthread_create(&Thread, &attr, ThreadMain, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    Running.store(false);
    throw std::runtime_error("Could not start the service thread.");
  }
  Started = true;
  Alerts->Start();
}

void TFleetApiThread::Execute() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    httplib::Server* server;
    {
      std::lock_guard<std::mutex> guard(ServerMutex);
      if (Stopping) return;
      server = Server.get();
      if (!server->bind_to_port("0.0.0.0", Port.load())) {
        Server = NewServer();
        Port.fetch_add(1);
        continue;
      }
    }
    Bound.store(true);
    if (Manager) Manager->SetServicePort(Port.load());
    // A stop that lands before the accept loop starts is repeated by
    // WaitFor until this returns.
    server->listen_after_bind();
    return;
  }
}

bool TFleetApiThread::WaitUntilBound(int BudgetMs) const {
  constexpr int kStepMs = 10;
  for (int waited = 0; !Bound.load(); waited += kStepMs) {
    if (waited >= BudgetMs || !Running.load()) return Bound.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
  return true;
}

void TFleetApiThread::StopServer() {
  std::lock_guard<std::mutex> guard(ServerMutex);
  Stopping = true;
  if (Server) Server->stop();
}

void TFleetApiThread::WaitFor() {
  if (!Started) return;
  // The server may not have entered its accept loop when the first stop
  // arrived; stop again until the thread body has returned.
  while (Running.load()) {
    StopServer();
    struct timespec ts {
      0, 10 * 1000 * 1000
    };
    nanosleep(&ts, nullptr);
  }
  pthread_join(Thread, nullptr);
  Started = false;
}

bool TFleetApiThread::Admit(const THttpRequest& Req, THttpReply& Reply) const {
  if (!web::IsOwnHost(Req.Header("Host"), OwnNames)) {
    SendJson(ErrorBody(kForeignHost), 421, Reply);
    return false;
  }
  if (web::IsWriteMethod(Req.Method) && web::IsCrossSite(Req)) {
    SendJson(ErrorBody(kCrossSite), 403, Reply);
    return false;
  }
  // A page of another site may post text/plain without asking first; the
  // engine's own callers always say JSON. An empty body needs no type.
  const bool hasBody = !Req.Body.empty() || !Req.Header("Content-Length").empty() ||
                       !Req.Header("Transfer-Encoding").empty();
  // The backup upload routes take raw bytes and nothing else.
  const bool upload = BackupUploadTarget(Req.Path) != nullptr;
  const std::string length = platform::Trim(Req.Header("Content-Length"));
  const std::string type = Req.Header("Content-Type");
  if (web::IsWriteMethod(Req.Method) && hasBody && length != "0" &&
      Req.Path.rfind("/api/", 0) == 0 &&
      !(upload ? web::IsOctetStreamContentType(type) : web::IsJsonContentType(type))) {
    SendJson(ErrorBody(upload ? kNotOctets : kNotJson), 415, Reply);
    return false;
  }
  if (JsonNestedDeeperThan(Req.Body)) {
    SendJson(ErrorBody(kNestedTooDeeply), 400, Reply);
    return false;
  }
  return true;
}

void TFleetApiThread::HandleRequest(const THttpRequest& Req, THttpReply& Reply) {
  if (!Admit(Req, Reply)) return;
  TAccessGrant grant;
  if (Manager) try {
      std::string contentType, body;
      int status = 200;
      TSuiteRequest request{Req.Method,
                            Req.Path,
                            Req.Query,
                            Req.Body,
                            platform::Trim(Req.Header("X-Velkan-Session")),
                            Req.RemoteAddr,
                            Req.AsEngine};
      if (Manager->DispatchRequest(request, grant, contentType, body, status)) {
        Reply.Status = status;
        Reply.ContentType = contentType;
        Reply.Headers = {{"Connection", "close"}, {"Cache-Control", "no-cache"}};
        Reply.Body = std::move(body);  // binary bodies pass through byte for byte
        return;
      }
    } catch (const std::exception&) {
      Reply = THttpReply{};
      SendJson(ErrorBody(kEngineFailed), 500, Reply);
      return;
    }

  try {
    const std::string path = Req.Path.empty() ? "/" : Req.Path;
    if (Req.Method == "GET" && (path == "/" || path == "/index.html")) {
      SendFile(BaseDir + "ui/index.html", "text/html; charset=utf-8", Reply);
      return;
    }
    if (Req.Method == "GET" && path == "/fonts/fontawesome.ttf") {
      SendFile(BaseDir + "ui/fontawesome.ttf", "font/ttf", Reply);
      return;
    }
    if (Req.Method == "GET" && IsInterfaceModule(path)) {
      SendFile(BaseDir + "ui" + path, "text/javascript; charset=utf-8", Reply);
      return;
    }
    const TFleetRoute* route = nullptr;
    for (const TFleetRoute& r : FleetRoutes()) {
      if (Req.Method == r.Method && path == r.Path) {
        route = &r;
        break;
      }
    }
    // A path no route serves is answered without waiting for the fleet lock.
    if (!route) return SendJson(kNotAvailable, 404, Reply);
    std::function<nlohmann::ordered_json()> pending;
    std::string auditEvent;
    {
      std::lock_guard<std::mutex> guard(Lock);
      TFleetCall call{*Db, BaseDir, Req, Reply, &pending, &grant};
      call.PickupThrottle = &PickupThrottle;
      call.AuditEvent = &auditEvent;
      call.Alerts = Alerts.get();
      route->Run(call);
    }
    // The staff log is the suite's, behind its own lock: written after the
    // fleet lock is let go, so neither lock is ever held waiting on the other.
    if (!auditEvent.empty() && grant.GateOn && Manager) {
      int status = 200;
      Manager->HandleRbacAudit(nlohmann::json{{"event", auditEvent}}, status, grant.SessionToken);
    }
    if (pending) fleet::SendAnswer(pending(), Reply);
  } catch (const std::exception& e) {
    Reply = THttpReply{};
    SendJson(ErrorBody(e.what()), 500, Reply);
  }
}

TLocalAnswer TFleetApiThread::HandleLocal(const TLocalRequest& Local) {
  THttpRequest req;
  req.Method = Local.Method;
  const size_t q = Local.Target.find('?');
  req.Path = Local.Target.substr(0, q);
  if (q != std::string::npos) {
    req.Query = Local.Target.substr(q + 1);
    // The parser the server fills its own requests' parameters with.
    httplib::Params params;
    httplib::detail::parse_query_text(req.Query, params);
    for (auto& [k, v] : params) req.Params.emplace(k, v);
  }
  req.Body = Local.Body;
  // Headers as a loopback client of this engine would send them, so the
  // action meets the same checks an interface request meets.
  req.Headers.emplace("Host", "127.0.0.1:" + std::to_string(Port.load()));
  req.Headers.emplace("Accept", "application/json");
  if (!req.Body.empty()) {
    req.Headers.emplace("Content-Type", "application/json");
    req.Headers.emplace("Content-Length", std::to_string(req.Body.size()));
  }
  if (!Local.SessionToken.empty()) req.Headers.emplace("X-Velkan-Session", Local.SessionToken);
  req.RemoteAddr = "127.0.0.1";
  req.AsEngine = Local.SessionToken.empty();
  THttpReply reply;
  HandleRequest(req, reply);
  return TLocalAnswer{reply.Status, std::move(reply.Body)};
}

void TFleetApiThread::SendFile(const std::string& Path, const std::string& ContentType,
                               THttpReply& Reply) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    Reply.Status = 404;
    Reply.ContentType.clear();
    Reply.Headers.clear();
    Reply.Body = "Not found";
    return;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Could not read " + Path);
  Reply.Status = 200;
  Reply.ContentType = ContentType;
  Reply.Headers = {
      {"Connection", "close"},
      {"Cache-Control", ContentType.rfind("font/", 0) == 0 ? "public, max-age=86400" : "no-cache"}};
  Reply.Body = std::move(bytes);
}

void TFleetApiThread::SendJson(std::string Body, int Status, THttpReply& Reply) {
  Reply.Status = Status;
  Reply.ContentType = kJsonType;
  Reply.Headers = {{"Connection", "close"}, {"Cache-Control", "no-cache"}};
  Reply.Body = std::move(Body);
}

std::string TFleetApiThread::ErrorBody(const std::string& Message) {
  nlohmann::ordered_json j;
  j["ok"] = false;
  j["error"] = Message;
  // Invalid UTF-8 in a message (say, from a file name) must not turn the
  // error answer itself into an exception.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::ordered_json> TFleetApiThread::ParseJsonObject(const std::string& Body) {
  std::string text = platform::Trim(Body);
  if (text.empty()) return std::nullopt;
  if (JsonNestedDeeperThan(text)) throw std::runtime_error(kNestedTooDeeply);
  nlohmann::ordered_json j =
      nlohmann::ordered_json::parse(text);  // throws with the parser's message
  if (!j.is_object()) return std::nullopt;
  return j;
}
