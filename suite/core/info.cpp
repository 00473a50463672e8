/*
 * Builds the suite info answer that the start screen reads. The app identity, version, machine id,
 * URLs and vendor card are always filled in. When staff access is on and no session came, the
 * answer stops there. Otherwise, under Lock, it adds the update state, the stored stores and
 * DisplayIntegrations, so secrets appear only as flags and masks.
 */
#include "platform/files.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/provider_secrets.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"

namespace {

// The vendor's contact card, a setting of the deployment.
TJson AboutCard() {
  TJson a = TJson::object();
  a["company"] = "VelkanCode Technologies";
  a["headquarters"] = "Nairobi";
  a["website"] = "https://velkancode.com";
  a["aboutUrl"] = "https://velkancode.com/about";
  a["email"] = "hello@velkancode.com";
  a["supportEmail"] = "support@velkancode.com";
  a["enterpriseEmail"] = "enterprise@velkancode.com";
  a["phone"] = "+254 700 123 456";
  a["whatsapp"] = "+254 700 123 456 - WhatsApp";
  a["whatsappUrl"] = "https://wa.me/254700123456";
  return a;
}

// True only when the member is a JSON string with something besides blanks: a number, or a string
// of spaces, counts as not configured.
bool Configured(const TJson& doc, const char* key) { return !Trim(JsonText(doc, key)).empty(); }

// Gives MaskedProviderConfig an object in every case: a missing member, or one stored as an array
// or text, becomes {}.
TJson ObjectOrEmpty(const TJson& doc, const char* key) {
  if (doc.contains(key) && doc[key].is_object()) return doc[key];
  return TJson::object();
}

// The integrations document as the interface may see it: the four secrets
// are replaced by configured flags and masks and never copied, and so are
// the secrets inside the provider settings.
TJson DisplayIntegrations(const TJson& d) {
  TJson o = TJson::object();
  o["paystackPublicKey"] = JsonText(d, "paystackPublicKey");
  o["paystackSecretConfigured"] = Configured(d, "paystackSecretKey");
  // MaskSecret answers "" for a blank secret and the same fixed mask for any other, so the length
  // of the key is never shown either.
  o["paystackSecretMask"] = TVelkanManager::MaskSecret(JsonText(d, "paystackSecretKey"));
  // JsonTextOr falls back only when the member is missing or not a string, so an unset currency
  // shows "KES" but a stored empty string shows empty.
  o["paystackCurrency"] = JsonTextOr(d, "paystackCurrency", "KES");
  o["paypalClientId"] = JsonText(d, "paypalClientId");
  o["paypalSecretConfigured"] = Configured(d, "paypalClientSecret");
  o["paypalSecretMask"] = TVelkanManager::MaskSecret(JsonText(d, "paypalClientSecret"));
  o["paypalMode"] = JsonTextOr(d, "paypalMode", "live");
  o["mspaceEndpoint"] = JsonTextOr(d, "mspaceEndpoint", BuiltinMspaceEndpoint());
  o["mspaceApiKeyConfigured"] = Configured(d, "mspaceApiKey");
  o["mspaceApiKeyMask"] = TVelkanManager::MaskSecret(JsonText(d, "mspaceApiKey"));
  o["mspaceUsername"] = JsonText(d, "mspaceUsername");
  o["mspaceSenderId"] = JsonText(d, "mspaceSenderId");
  o["mspaceMethod"] = JsonTextOr(d, "mspaceMethod", "POST_JSON");
  o["smsProvider"] = JsonTextOr(d, "smsProvider", "mspace");
  o["smsProviderConfig"] = MaskedProviderConfig(ObjectOrEmpty(d, "smsProviderConfig"));
  o["emailProvider"] = JsonTextOr(d, "emailProvider", "resend");
  o["emailProviderConfig"] = MaskedProviderConfig(ObjectOrEmpty(d, "emailProviderConfig"));
  o["waProvider"] = JsonTextOr(d, "waProvider", "direct_wa");
  o["waProviderConfig"] = MaskedProviderConfig(ObjectOrEmpty(d, "waProviderConfig"));
  o["defaultSmsChannel"] = JsonTextOr(d, "defaultSmsChannel", "mspace");
  o["defaultPrinter"] = JsonText(d, "defaultPrinter");
  o["modemPort"] = JsonText(d, "modemPort");
  o["modemImei"] = JsonText(d, "modemImei");
  o["modemModel"] = JsonText(d, "modemModel");
  o["simNetwork"] = JsonText(d, "simNetwork");
  o["syncRoomCode"] = JsonText(d, "syncRoomCode");
  o["syncPasskeyConfigured"] = Configured(d, "syncPasskey");
  o["cloudSyncEnabled"] = JsonBool(d, "cloudSyncEnabled", false);
  o["lastCloudSyncAt"] = JsonText(d, "lastCloudSyncAt");
  o["notificationsEnabled"] = JsonBool(d, "notificationsEnabled", true);
  return o;
}

}  // namespace

std::string TVelkanManager::BuildSuiteInfo(const TAccessGrant& Grant) {
  TJson doc = TJson::object();
  doc["ok"] = true;
  doc["appSlug"] = AppSlug;
  doc["appName"] = AppName;
  doc["version"] = kSuiteVersion;
  doc["platform"] = PlatformName();
  doc["machineId"] = MachineId;
  doc["lanPhoneURL"] = LanPhoneUrl();
  doc["productPageURL"] = VendorApiBase() + "/apps/" + AppSlug;
  doc["about"] = AboutCard();
  // Before sign-in the About screen is all there is to show; the settings,
  // logs, tickets and the business profile wait for a session.
  if (Grant.GateOn && !Grant.SignedIn) return DumpCompact(doc);

  // Everything below reads under one lock, so the stores and the update fields form one snapshot.
  // A recursive mutex lets anything called from here on this thread take it again.
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson integrations = LoadIntegrations();
  TJson sms_log = LoadSmsLog();

  TJson update = TJson::object();
  update["status"] = UpdateStatus;
  update["currentVersion"] = kSuiteVersion;
  update["latestVersion"] = LatestVersion;
  update["releaseNotes"] = ReleaseNotes;
  // Both parts must hold: a "ready_to_restart" status with no staged script still reports false.
  update["readyToRestart"] = UpdateStatus == "ready_to_restart" && !PendingUpdateScript.empty();
  update["message"] = UpdateMessage;
  doc["update"] = update;

  doc["integrations"] = DisplayIntegrations(integrations);
  doc["businessProfile"] = LoadBusinessProfile();
  doc["notifications"] = LoadNotifications();

  // The cached scan text goes through the depth limit. Empty, damaged or non-object text leaves
  // "hardware" out of the answer rather than sending null.
  TJson hardware = ParseJsonLimited(HardwareScanCache);
  if (!hardware.is_discarded() && hardware.is_object()) doc["hardware"] = hardware;

  // Loaded earlier under the lock but added here, because ordered_json keeps insertion order and
  // that order fixes where "smsLogs" sits in the answer.
  doc["smsLogs"] = sms_log;
  // A damaged tickets file reads as no tickets, like every other store,
  // rather than taking the whole start screen down with it.
  doc["tickets"] = LoadArrayStore(kTicketsFile);
  return DumpCompact(doc);
}
