// The doors in front of every route: the service's Host, origin and body
// type checks and the staff gate with staff access on. Whatever the
// request, a caller without a session never passes the gate to a route
// that needs one, a signed-in cashier never passes to what the role table
// withholds, the caller's rights match the role, every refusal is a JSON
// envelope, and the engine's own names and same-origin writes always pass.
//
// The input is lines: the method, the request target, who calls ("0"
// nobody, "1" a cashier, "2" the owner, anything else that text as the
// session token), header lines up to an empty line, then the body.
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "suite/access/rbac.h"
#include "suite/core/helpers.h"
#include "suite/core/uvelkan.h"
#include "web/request_guard.h"

namespace {

struct TGate {
  TVelkanManager* Manager;
  std::string CashierToken;
  std::string OwnerToken;
};

TGate& Gate() {
  static TGate gate = [] {
    std::string base = fuzz::ScratchDir("fuzz-gate");
    auto* m = new TVelkanManager("tarovelo-fleet", "Tarovelo", base, 19015);
    TJson doc = TVelkanManager::DefaultRbacDocument();
    doc["enabled"] = true;
    doc["users"][0]["pinHash"] = m->HashPin(JsonText(doc["users"][0], "id"), "4321");
    TJson cashier = TJson::object();
    cashier["id"] = "usr-cashier";
    cashier["name"] = "Cashier";
    cashier["roleId"] = "cashier";
    cashier["active"] = true;
    doc["users"].push_back(cashier);
    m->SaveRbac(doc);
    const TJson owner = doc["users"][0];
    return TGate{m, m->NewSessionToken(cashier), m->NewSessionToken(owner)};
  }();
  return gate;
}

void CheckRefusal(const std::string& answer, int status) {
  fuzz::Check(status == 401 || status == 403 || status == 413, "a refusal is 401, 403 or 413");
  TJson doc = TJson::parse(answer, nullptr, false);
  fuzz::Check(doc.is_object() && doc.value("ok", true) == false, "a refusal is an envelope");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TGate& gate = Gate();
  std::string_view rest = fuzz::AsText(data, size);
  THttpRequest http;
  http.Method = fuzz::TakeLine(rest);
  const std::string target(fuzz::TakeLine(rest));
  const std::string who(fuzz::TakeLine(rest));
  for (std::string_view line = fuzz::TakeLine(rest); !line.empty(); line = fuzz::TakeLine(rest)) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    http.Headers.emplace(std::string(line.substr(0, colon)),
                         Trim(std::string(line.substr(colon + 1))));
  }
  http.Body = rest;
  const size_t q = target.find('?');
  http.Path = target.substr(0, q);
  if (q != std::string::npos) http.Query = target.substr(q + 1);

  // The service's own checks: pure functions of the headers.
  web::TOwnNames own{"192.168.1.20", "office-pc", nullptr};
  web::IsOwnHost(http.Header("Host"), own);
  web::IsJsonContentType(http.Header("Content-Type"));
  const bool cross = web::IsCrossSite(http);
  const std::string host = http.Header("Host");
  if (!host.empty() && http.Header("Origin") == "http://" + host)
    fuzz::Check(!cross, "a same-origin request is never cross-site");
  fuzz::Check(web::IsOwnHost("127.0.0.1:19015", own) && web::IsOwnHost("OFFICE-PC.local", own),
              "the engine's own names pass");

  std::string token = who == "0"   ? ""
                      : who == "1" ? gate.CashierToken
                      : who == "2" ? gate.OwnerToken
                                   : who;
  TSuiteRequest request{http.Method, http.Path, http.Query, http.Body, token, "192.168.1.30"};
  TAccessGrant grant;
  std::string answer;
  int status = 0;
  const bool refused = gate.Manager->RbacGate(request, grant, answer, status);
  if (refused) CheckRefusal(answer, status);

  const std::string method = UpperAscii(Trim(http.Method));
  const bool api = http.Path.rfind("/api/", 0) == 0;
  // A real token may also arrive in the query or the body (the older
  // forms), in any letter case.
  const std::string everything = LowerAscii(token + " " + target + " " + std::string(http.Body));
  const bool signed_in = everything.find(LowerAscii(gate.CashierToken)) != std::string::npos ||
                         everything.find(LowerAscii(gate.OwnerToken)) != std::string::npos;
  if (api && !signed_in && method != "OPTIONS" && !IsGateFreePath(http.Path))
    fuzz::Check(refused, "no route that needs a session is reached without one");
  if (api && token == gate.CashierToken) {
    fuzz::Check(
        grant.SignedIn && !grant.CanDelete && !grant.CanManageSettings && !grant.CanManageUsers,
        "a cashier's rights are the cashier role's");
    const TGateRule rule = ClassifyGateRequest(method, http.Path);
    if (method != "OPTIONS" && !IsGateFreePath(http.Path) &&
        (rule == TGateRule::Delete || rule == TGateRule::Settings))
      fuzz::Check(refused, "a cashier never deletes or changes settings");
  }
  if (api && token == gate.OwnerToken && !refused)
    fuzz::Check(grant.CanManageUsers && grant.CanViewFinancials, "the owner has every right");
  return 0;
}
