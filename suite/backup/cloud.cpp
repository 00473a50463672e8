// The vendor's cloud vault: upload after a run, and the status, restore and
// delete routes of the restore screen. Each exchange runs without the
// manager lock; only the configuration is read under it.
#include "platform/base64.h"
#include "platform/clock.h"
#include "suite/backup/backup_files.h"
#include "suite/backup/container.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/uvelkan.h"

namespace {

// Passed both as the media type of the request body and as the type asked for in reply.
constexpr char kJson[] = "application/json";
// The vault address of the vendor service; VELKAN_CLOUD_BASE replaces it
// for tests and self-hosting.
constexpr char kBuiltinCloudBase[] = "https://api.velkancode.com/api/suite/";

// VELKAN_CLOUD_BASE, when set and not blank after trimming, wins over the built-in base; one
// trailing '/' is dropped because callers join paths with "/".
std::string CloudBase() {
  std::string base = Trim(EnvText("VELKAN_CLOUD_BASE"));
  if (base.empty()) base = kBuiltinCloudBase;
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Sets the caller's status and returns the {"ok":false,"error":...} body that every local refusal
// of these routes uses.
std::string Refuse(int& status, int code, const std::string& message) {
  status = code;
  TJson a = TJson::object();
  a["ok"] = false;
  a["error"] = message;
  return DumpCompact(a);
}

}  // namespace

// Access is proved with VaultProof of the identity and the password, where the identity is the
// lower-cased e-mail or, when none is given, the machine id; the container travels base64-encoded
// inside the JSON body.
bool TVelkanManager::CloudUpload(const std::string& FileName, const std::string& CloudEmail,
                                 const std::string& Password, const std::string& Container,
                                 std::string& Error) {
  Error.clear();
  const std::string email = LowerAscii(Trim(CloudEmail));
  const std::string identity = email.empty() ? MachineId : email;
  std::string device = Trim(DeviceName());
  if (device.empty()) device = "Linux PC";

  TJson body = TJson::object();
  body["email"] = email;
  body["machine_id"] = MachineId;
  body["vault_proof"] = VaultProof(identity, Password);
  body["filename"] = FileName;
  body["device_name"] = device;
  body["app_version"] = kSuiteVersion;
  body["backup_base64"] = platform::Base64Encode(Container);

  std::string answer_text;
  int status = 0;
  if (!HttpRequest("POST", CloudBase() + "/" + AppSlug + "/cloud-backup/upload", DumpCompact(body),
                   kJson, kJson, {}, answer_text, status)) {
    // No answer at all leaves the local archive as the only copy, which the message tells the
    // user.
    Error = UnreachableText("Remote Cloud") + " Your backup is still saved safely on this device.";
    return false;
  }
  TJson answer = ParseJsonLimited(answer_text);
  const bool is_object = !answer.is_discarded() && answer.is_object();
  // Success needs all three: a JSON object, a 2xx status and "ok": true; a 2xx reply whose body
  // lacks ok still fails.
  if (is_object && status >= 200 && status <= 299 && JsonBool(answer, "ok", false)) return true;
  // The vault's own error text is preferred; the message with the status code is used when the
  // body is not an object or names no error.
  Error = is_object ? Trim(JsonText(answer, "error")) : "";
  if (Error.empty())
    Error = "Remote Cloud upload did not complete (code " + std::to_string(status) + ").";
  return false;
}

namespace {

// Who a vault request speaks for: the e-mail and password the screen sent,
// else the configured ones; the proof is made for the e-mail, or for this
// machine when there is none.
struct TVaultLogin {
  std::string email;
  std::string password;
  // What the vault proof is made for: email when set, otherwise machine_id.
  std::string identity;
  std::string machine_id;
};

// `load_config` reads the backup configuration; the caller takes the
// manager lock inside it.
template <class LoadConfig>
TVaultLogin ReadVaultLogin(const TJson& body, const std::string& machine_id,
                           LoadConfig&& load_config) {
  // Values in the request body win; the configuration fills only those left blank after trimming,
  // and the e-mail is lower-cased either way so one account always yields one identity.
  TVaultLogin login;
  login.email = LowerAscii(Trim(JsonText(body, "cloudEmail")));
  login.password = Trim(JsonText(body, "passphrase"));
  {
    // The configuration is loaded on every call, even when the body already has both values, and
    // the copy is dropped at the end of the block.
    const TJson config = load_config();
    if (login.email.empty()) login.email = LowerAscii(Trim(JsonText(config, "cloudEmail")));
    if (login.password.empty()) login.password = Trim(ConfiguredPassword(config));
  }
  login.identity = login.email.empty() ? machine_id : login.email;
  login.machine_id = machine_id;
  return login;
}

bool HasProof(const TVaultLogin& login) {
  // Counts the trimmed password's characters; below kMinPasswordChars no proof is sent for status
  // or delete, and restore refuses.
  return static_cast<int>(login.password.size()) >= kMinPasswordChars;
}

// POSTs the vault request body to <cloud base>/<slug>/cloud-backup/<action>;
// false when no answer came.
bool PostToVault(const TVelkanManager& manager, const std::string& slug, const std::string& action,
                 const TVaultLogin& login, bool with_proof, bool as_json, std::string& answer,
                 int& status) {
  TJson body = TJson::object();
  body["email"] = login.email;
  body["machine_id"] = login.machine_id;
  // Without a proof the request carries only the e-mail and the machine id.
  if (with_proof) body["vault_proof"] = manager.VaultProof(login.identity, login.password);
  // Set only for downloads, whose reply is then read as JSON with a backup_base64 member.
  if (as_json) body["as_json"] = true;
  return TVelkanManager::HttpRequest("POST", CloudBase() + "/" + slug + "/cloud-backup/" + action,
                                     DumpCompact(body), kJson, kJson, {}, answer, status);
}

// A body without a readable status still came from the vault; it is passed
// on as a refusal of an outside service.
std::string PassOn(int& Status, int status, std::string answer) {
  // Example: a vault reply with status 404 is passed on as 404 with its body untouched; a status
  // of 0 or below becomes 502.
  Status = status > 0 ? status : 502;
  return answer;
}

}  // namespace

// The proof is sent only when a long enough password is known, so status can be asked for before
// one is entered.
std::string TVelkanManager::HandleCloudStatus(const TJson& Body, int& Status) {
  Status = 200;
  const TVaultLogin login = ReadVaultLogin(Body, MachineId, [this] {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return LoadBackupConfig();
  });
  std::string answer;
  int status = 0;
  if (!PostToVault(*this, AppSlug, "status", login, HasProof(login), false, answer, status))
    return Refuse(Status, 503, UnreachableText("Remote Cloud"));
  return PassOn(Status, status, std::move(answer));
}

// A backup id is required, then a password long enough for a proof; the id is URL-encoded into the
// download path, a non-2xx reply is passed on as it came, and the body's backup_base64 goes to
// HandleBackupRestore with the same password.
std::string TVelkanManager::HandleCloudRestore(const TJson& Body, int& Status) {
  Status = 200;
  const std::string id = Trim(JsonText(Body, "backupId"));
  if (id.empty()) return Refuse(Status, 422, "Select a Remote Cloud backup to restore.");
  const TVaultLogin login = ReadVaultLogin(Body, MachineId, [this] {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return LoadBackupConfig();
  });
  if (!HasProof(login))
    return Refuse(Status, 422,
                  "Enter your Backup Password (at least 4 characters) to unlock and restore this "
                  "cloud backup.");
  std::string answer_text;
  int status = 0;
  if (!PostToVault(*this, AppSlug, "download/" + UrlEncode(id), login, true, true, answer_text,
                   status))
    return Refuse(Status, 503, UnreachableText("Remote Cloud"));
  if (status < 200 || status > 299) return PassOn(Status, status, std::move(answer_text));
  TJson answer = ParseJsonLimited(answer_text);
  if (answer.is_discarded() || !answer.is_object())
    return Refuse(Status, 502, "Could not read Remote Cloud backup.");
  const std::string data = Trim(JsonText(answer, "backup_base64"));
  // An object without backup_base64, or with only blanks in it, is reported as an empty copy
  // instead of being handed to the restore.
  if (data.empty()) return Refuse(Status, 404, "Remote Cloud backup copy was empty.");
  TJson restore = TJson::object();
  restore["dataBase64"] = data;
  restore["passphrase"] = login.password;
  // HandleBackupRestore sets Status from here on, so the final code is that of the local restore,
  // not of the download.
  return HandleBackupRestore(restore, Status);
}

// As with status, the proof is attached only when the password is long enough, and the id is
// URL-encoded into the path.
std::string TVelkanManager::HandleCloudDelete(const TJson& Body, int& Status) {
  Status = 200;
  const std::string id = Trim(JsonText(Body, "backupId"));
  if (id.empty()) return Refuse(Status, 422, "Missing backup ID.");
  const TVaultLogin login = ReadVaultLogin(Body, MachineId, [this] {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return LoadBackupConfig();
  });
  std::string answer;
  int status = 0;
  if (!PostToVault(*this, AppSlug, "delete/" + UrlEncode(id), login, HasProof(login), false, answer,
                   status))
    return Refuse(Status, 503, UnreachableText("Remote Cloud"));
  return PassOn(Status, status, std::move(answer));
}
