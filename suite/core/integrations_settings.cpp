#include "platform/secret_store.h"
#include "suite/core/helpers.h"
#include "suite/core/provider_secrets.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr char kIntegrationsSaved[] = "Saved Paystack, MSpace Bulk SMS & Hardware preferences.";
// What a set secret looks like in an answer, whatever its length: no
// character of it, not even a few, leaves the engine.
constexpr char kSecretMask[] = "********";

// How a plain text setting is stored.
enum class TCase { Keep, Lower, Upper };

// Applies one request key to the document. Only keys present in the request
// are touched; a value that is not a string counts as `fallback`.
void ApplyText(TJson& doc, const TJson& req, const char* key, TCase mode = TCase::Keep,
               const std::string& fallback = "") {
  if (!JsonHas(req, key)) return;
  std::string value = Trim(JsonTextOr(req, key, fallback));
  if (mode == TCase::Lower) value = LowerAscii(value);
  if (mode == TCase::Upper) value = UpperAscii(value);
  doc[key] = value;
}

// A secret is only ever replaced by a new non-empty value, so a form that
// sends the field back blank keeps what is stored; `clear_key` true empties it.
void ApplySecret(TJson& doc, const TJson& req, const char* key, const char* clear_key) {
  if (JsonHas(req, key)) {
    std::string value = Trim(JsonText(req, key));
    if (!value.empty()) doc[key] = value;
  }
  if (clear_key && JsonBool(req, clear_key, false)) doc[key] = "";
}

// A provider config is replaced whole by a new object, but for its secrets
// sent back blank or masked; any other JSON type leaves the stored one alone.
void ApplyObject(TJson& doc, const TJson& req, const char* key) {
  if (!JsonHas(req, key) || !req[key].is_object()) return;
  TJson stored = doc.contains(key) && doc[key].is_object() ? doc[key] : TJson::object();
  TJson incoming = req[key];
  DropClientMembers(incoming);
  doc.erase(key);
  doc[key] = MergeProviderConfig(stored, incoming);
}

void ApplyBool(TJson& doc, const TJson& req, const char* key, bool fallback) {
  if (JsonHas(req, key)) doc[key] = JsonBool(req, key, fallback);
}

}  // namespace

bool IsProviderSecretMember(const std::string& Name) {
  for (const char* secret : {"apiKey", "apiSecret", "authToken", "accessToken"})
    if (Name == secret) return true;
  return false;
}

TJson MaskedProviderConfig(const TJson& Config) {
  TJson out = Config;
  for (auto& [name, value] : out.items())
    if (IsProviderSecretMember(name) && value.is_string())
      value = TVelkanManager::MaskSecret(value.get<std::string>());
  return out;
}

TJson MergeProviderConfig(const TJson& Stored, const TJson& Incoming) {
  TJson out = Incoming;
  for (auto& [name, value] : out.items()) {
    if (!IsProviderSecretMember(name) || !value.is_string()) continue;
    const std::string before = JsonText(Stored, name.c_str());
    const std::string sent = Trim(value.get<std::string>());
    if (!before.empty() && (sent.empty() || sent == TVelkanManager::MaskSecret(before)))
      value = before;
  }
  return out;
}

std::string TVelkanManager::MaskSecret(const std::string& Secret) {
  return Trim(Secret).empty() ? "" : kSecretMask;
}

std::string TVelkanManager::HandleIntegrationsSave(const TJson& Body) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson doc = LoadIntegrations();

  ApplyText(doc, Body, "paystackPublicKey");
  ApplySecret(doc, Body, "paystackSecretKey", "clearPaystackSecret");
  ApplyText(doc, Body, "paystackCurrency", TCase::Upper, "KES");
  ApplyText(doc, Body, "paypalClientId");
  ApplySecret(doc, Body, "paypalClientSecret", "clearPaypalSecret");
  ApplyText(doc, Body, "paypalMode", TCase::Lower, "live");
  if (JsonHas(Body, "mspaceEndpoint")) {
    std::string endpoint = Trim(JsonText(Body, "mspaceEndpoint"));
    doc["mspaceEndpoint"] = endpoint.empty() ? BuiltinMspaceEndpoint() : endpoint;
  }
  ApplySecret(doc, Body, "mspaceApiKey", "clearMspaceApiKey");
  ApplyText(doc, Body, "mspaceUsername");
  ApplyText(doc, Body, "mspaceSenderId");
  ApplyText(doc, Body, "mspaceMethod", TCase::Upper, "POST_JSON");
  ApplyText(doc, Body, "smsProvider", TCase::Lower, "mspace");
  ApplyObject(doc, Body, "smsProviderConfig");
  ApplyText(doc, Body, "emailProvider", TCase::Lower, "resend");
  ApplyObject(doc, Body, "emailProviderConfig");
  ApplyText(doc, Body, "waProvider", TCase::Lower, "direct_wa");
  ApplyObject(doc, Body, "waProviderConfig");
  ApplyText(doc, Body, "defaultSmsChannel", TCase::Lower, "mspace");
  ApplyText(doc, Body, "defaultPrinter");
  ApplyText(doc, Body, "modemPort");
  if (JsonHas(Body, "modemImei")) doc["modemImei"] = DigitsOnly(JsonText(Body, "modemImei"));
  ApplyText(doc, Body, "modemModel");
  ApplyText(doc, Body, "simNetwork");
  ApplyText(doc, Body, "syncRoomCode", TCase::Upper);
  ApplySecret(doc, Body, "syncPasskey", nullptr);
  // The sync pass key opens the team's room: sealed for this user like the
  // one a sync run saves.
  if (const std::string key = JsonText(doc, "syncPasskey");
      !key.empty() && !platform::IsProtectedSecret(key))
    doc["syncPasskey"] = platform::ProtectSecretOrKeep(key);
  ApplyBool(doc, Body, "cloudSyncEnabled", false);
  ApplyBool(doc, Body, "notificationsEnabled", true);
  ApplyText(doc, Body, "allowedHostNames", TCase::Lower);

  SaveIntegrations(doc);
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["message"] = kIntegrationsSaved;
  return DumpCompact(answer);
}

std::vector<std::string> TVelkanManager::ExtraHostNames() {
  std::string text;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    text = JsonText(LoadIntegrations(), "allowedHostNames");
  }
  std::vector<std::string> names;
  std::string name;
  for (char c : text + ",") {
    if (c == ',' || c == ' ' || c == ';' || c == '\n' || c == '\t') {
      if (!name.empty()) names.push_back(std::move(name));
      name.clear();
    } else {
      name.push_back(c);
    }
  }
  return names;
}
