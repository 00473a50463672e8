#include <stdexcept>

#include "platform/files.h"
#include "suite/backup/backup_files.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"

namespace {

// The parsed file when it holds the expected kind of value; otherwise
// nothing. Read and parse errors are expected inputs here, not failures.
TJson ReadStore(const std::string& path, bool want_object) {
  std::string text;
  if (!platform::ReadWholeFile(path, text)) return TJson(nullptr);
  TJson doc = ParseJsonLimited(text);
  if (doc.is_discarded()) return TJson(nullptr);
  if (want_object ? !doc.is_object() : !doc.is_array()) return TJson(nullptr);
  return doc;
}

}  // namespace

TJson TVelkanManager::LoadObjectStore(const std::string& FileName, const TJson& Default) {
  TJson doc = ReadStore(DataPath(FileName), /*want_object=*/true);
  return doc.is_null() ? Default : doc;
}

TJson TVelkanManager::LoadArrayStore(const std::string& FileName) {
  TJson doc = ReadStore(DataPath(FileName), /*want_object=*/false);
  return doc.is_null() ? TJson::array() : doc;
}

void TVelkanManager::SaveStore(const std::string& FileName, const TJson& Document) {
  std::string error;
  if (!platform::WriteFileAtomic(DataPath(FileName), DumpCompact(Document), error))
    throw std::runtime_error(error);
}

TJson TVelkanManager::DefaultIntegrations() {
  // The provider config objects are absent until a provider is configured.
  TJson d = TJson::object();
  d["paystackPublicKey"] = "";
  d["paystackSecretKey"] = "";
  d["paystackCurrency"] = "KES";
  d["paypalClientId"] = "";
  d["paypalClientSecret"] = "";
  d["paypalMode"] = "live";
  d["mspaceEndpoint"] = BuiltinMspaceEndpoint();
  d["mspaceApiKey"] = "";
  d["mspaceUsername"] = "";
  d["mspaceSenderId"] = "";
  d["mspaceMethod"] = "POST_JSON";
  d["smsProvider"] = "mspace";
  d["emailProvider"] = "resend";
  d["waProvider"] = "direct_wa";
  d["defaultSmsChannel"] = "mspace";
  d["defaultPrinter"] = "";
  d["modemPort"] = "";
  d["modemImei"] = "";
  d["modemModel"] = "";
  d["simNetwork"] = "";
  d["syncRoomCode"] = "";
  d["syncPasskey"] = "";
  d["cloudSyncEnabled"] = false;
  d["lastCloudSyncAt"] = "";
  d["notificationsEnabled"] = true;
  return d;
}

TJson TVelkanManager::DefaultBackupConfig() const {
  TJson d = TJson::object();
  d["enabled"] = false;
  d["interval"] = "daily";
  d["localFolder"] = BackupsDir();
  d["networkFolder"] = "";
  d["remoteCloudEnabled"] = false;
  d["cloudEmail"] = "";
  d["lastCloudBackupAt"] = "";
  d["passphrase"] = "";
  d["keepCount"] = kDefaultKeepCount;
  d["lastBackupAt"] = "";
  d["lastBackupStatus"] = "never";
  d["lastBackupMessage"] = "";
  d["lastBackupFile"] = "";
  d["nextBackupEpoch"] = 0;
  return d;
}

TJson TVelkanManager::LoadIntegrations() {
  return LoadObjectStore(kIntegrationsFile, DefaultIntegrations());
}

void TVelkanManager::SaveIntegrations(const TJson& Document) {
  SaveStore(kIntegrationsFile, Document);
}

TJson TVelkanManager::LoadBackupConfig() {
  return LoadObjectStore(kBackupConfigFile, DefaultBackupConfig());
}

void TVelkanManager::SaveBackupConfig(const TJson& Document) {
  SaveStore(kBackupConfigFile, Document);
}

TJson TVelkanManager::LoadSmsLog() { return LoadArrayStore(kSmsLogFile); }

TJson TVelkanManager::LoadNotifications() { return LoadArrayStore(kNotificationsFile); }

TJson TVelkanManager::LoadBusinessProfile() {
  // Older versions stored every member a save sent, the interface's session
  // token included; whatever the start-up clean-up could not rewrite is
  // still never handed out.
  TJson profile = LoadObjectStore(kBusinessFile, TJson::object());
  DropClientMembers(profile);
  return profile;
}

TJson TVelkanManager::LoadCustomers() { return LoadArrayStore(kCustomersFile); }

void TVelkanManager::DropStoredClientMembers() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  // The business profile kept every member of a save at its top level; the
  // integrations keep the provider settings objects as they were sent.
  TJson profile = LoadObjectStore(kBusinessFile, TJson(nullptr));
  bool changed = DropClientMembers(profile);
  // A profile beyond the size cap can only have been filled by a client
  // that was not the profile form: its own members are kept, the rest go.
  if (profile.is_object() && DumpCompact(profile).size() > kMaxBusinessProfileBytes) {
    for (auto it = profile.begin(); it != profile.end();)
      it = IsKnownProfileMember(it.key()) ? std::next(it) : profile.erase(it);
    changed = true;
  }
  if (changed) SaveStore(kBusinessFile, profile);

  TJson integrations = LoadObjectStore(kIntegrationsFile, TJson(nullptr));
  changed = DropClientMembers(integrations);
  for (auto& value : integrations) changed = DropClientMembers(value) || changed;
  if (changed) SaveStore(kIntegrationsFile, integrations);

  TJson customers = LoadArrayStore(kCustomersFile);
  changed = false;
  for (auto& customer : customers) changed = DropClientMembers(customer) || changed;
  if (changed) SaveStore(kCustomersFile, customers);
}
