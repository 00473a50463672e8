// The RBAC document as it is read back from data/: whatever the file holds
// (damaged JSON, wrong types, odd users and roles), loading it and every
// operation that walks it (configuration answer, sessions, the permission
// test, the request gate, sign-in, sign-out, save, audit) must answer
// without crashing. The input is the file; text after a line "#body" is
// also sent as the body of the sign-in and save routes.
#include "fuzz/fuzz_support.h"
#include "suite/access/rbac.h"
#include "suite/core/helpers.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr size_t kUsersWalked = 8;  // enough to mix kinds; bounds the time per input

const char* const kFlags[] = {"canCreate", "canEdit",           "canDelete",        "canExport",
                              "canPrint",  "canViewFinancials", "canManageSettings", "canManageUsers"};

struct TGateCase {
  const char* Method;
  const char* Path;
};
const TGateCase kGateCases[] = {{"GET", "/api/state"},
                                {"POST", "/api/remittance"},
                                {"DELETE", "/api/velkan/customers"},
                                {"POST", "/api/settings"},
                                {"GET", "/api/velkan/backup/download"},
                                {"POST", "/api/velkan/notify"},
                                {"GET", "/api/velkan/sync/export"}};

TVelkanManager& Manager() {
  static TVelkanManager* manager = [] {
    std::string base = fuzz::ScratchDir("fuzz-rbac");
    return new TVelkanManager("tarovelo-fleet", "Tarovelo", base, 19015);
  }();
  return *manager;
}

void CheckJsonObject(const std::string& text, const char* what) {
  TJson doc = TJson::parse(text, nullptr, false);
  fuzz::Check(!doc.is_discarded() && doc.is_object(), what);
}

void SignedInAs(TVelkanManager& m, const TJson& user) {
  const std::string token = m.NewSessionToken(user);
  const TJson doc = m.LoadRbac();
  for (const char* flag : kFlags) m.HasPermission(doc, m.SessionUser(doc, token), flag);
  for (const TGateCase& c : kGateCases) {
    std::string answer;
    int status = 0;
    if (m.RbacGate(c.Method, c.Path, "_vlk_tok=" + token, "", answer, status)) {
      CheckJsonObject(answer, "a gate refusal is a JSON object");
      fuzz::Check(status == 401 || status == 403, "a gate refusal is 401 or 403");
    }
  }
  CheckJsonObject(m.HandleRbacConfig("_vlk_tok=" + token), "the configuration is a JSON object");
  TJson logout = TJson::object();
  logout["token"] = token;  // also keeps the session table from growing over the run
  m.HandleRbacLogout(logout);
}

// Checks an answer and signs out the session it may carry, so the session
// table does not grow over the run.
void SignOut(TVelkanManager& m, const std::string& answer, const char* what) {
  TJson doc = TJson::parse(answer, nullptr, false);
  fuzz::Check(!doc.is_discarded() && doc.is_object(), what);
  TJson logout = TJson::object();
  logout["token"] = JsonText(doc, "token");
  if (!JsonText(logout, "token").empty()) m.HandleRbacLogout(logout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TVelkanManager& m = Manager();
  std::string_view input = fuzz::AsText(data, size);
  std::string_view document = input, body;
  if (size_t cut = input.find("\n#body\n"); cut != std::string_view::npos) {
    document = input.substr(0, cut);
    body = input.substr(cut + 7);
  }
  fuzz::WriteFile(m.DataPath(kRbacFile), document);

  const TJson doc = m.LoadRbac();
  fuzz::Check(doc.is_object(), "the loaded document is an object");
  CheckJsonObject(m.BuildRbacConfig(doc, ""), "the configuration is a JSON object");

  if (JsonHas(doc, "users") && doc.at("users").is_array()) {
    size_t walked = 0;
    for (const TJson& user : doc.at("users")) {
      if (++walked > kUsersWalked) break;
      SignedInAs(m, user);
      PublicUser(user.is_object() ? user : TJson::object());
    }
  }

  const TJson request = ParseJsonObject(std::string(body));
  int status = 0;
  SignOut(m, m.HandleRbacLogin(request, status), "a sign-in answer is a JSON object");
  SignOut(m, m.HandleRbacSave(request, status), "a save answer is a JSON object");
  fuzz::Check(m.LoadRbac().is_object(), "the document still loads after a save");
  TJson audit = TJson::object();
  audit["event"] = "fuzz";
  m.HandleRbacAudit(audit);
  return 0;
}
