#include <stdexcept>

#include "platform/files.h"
#include "suite/core/helpers.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"
#include "suite/core/json_limits.h"

namespace {

constexpr int kDefaultKeepCount = 30;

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
  if (!platform::WriteFileAtomic(DataPath(FileName), DumpPretty(Document), error))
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
  d["localFolder"] = BaseDir + "backups";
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
  return LoadObjectStore(kBusinessFile, TJson::object());
}

TJson TVelkanManager::LoadCustomers() { return LoadArrayStore(kCustomersFile); }
