/*
 * Exercises the info document and the integrations save through the in-process CoreTest fixture.
 * Info() fetches the document and keeps its raw text in raw_, so tests can search the exact bytes
 * sent. SaveIntegrations posts a body, checks the fixed success message, and returns the file as
 * stored on disk, because the response itself carries only that message. Tests prepare state with
 * Store, WriteData, the manager probe and ScopedEnv, then read it back through Info or
 * SaveIntegrations.
 */
#include <gtest/gtest.h>

#include "platform/secret_store.h"
#include "suite/core/helpers.h"
#include "tests/suite/core/core_fixture.h"

namespace {

class InfoTest : public CoreTest {
 protected:
  // Fails the calling test unless the route was handled with 200; raw_ is overwritten on every
  // call.
  TJson Info() {
    auto a = Call("GET", "/api/velkan/info");
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.handled);
    raw_ = a.body;
    return a.json();
  }
  TJson SaveIntegrations(const TJson& body) {
    auto a = Call("POST", "/api/velkan/integrations", body.dump());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body,
              R"({"ok":true,"message":"Saved Paystack, MSpace Bulk SMS & Hardware preferences."})");
    // Reads the store file rather than the response, so the tests see normalised and kept values.
    return TJson::parse(ReadData("velkan_integrations.json"));
  }
  std::string raw_;
};

TEST_F(InfoTest, NewInstallationReportsEveryDefault) {
  // Fixes the vendor base so productPageURL is predictable: the trailing slash is trimmed and
  // /apps/ plus the slug is appended.
  ScopedEnv base("VELKAN_API_BASE", "http://127.0.0.1:1/");
  TJson info = Info();
  std::vector<std::string> keys;
  for (auto& [k, v] : info.items()) keys.push_back(k);
  // Compared as a list, so both which keys appear and their order are checked.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "appSlug", "appName", "version", "platform",
                                            "machineId", "lanPhoneURL", "productPageURL", "about",
                                            "update", "integrations", "businessProfile",
                                            "notifications", "hardware", "smsLogs", "tickets"}));
  EXPECT_EQ(info["appSlug"], "tarovelo-fleet");
  EXPECT_EQ(info["appName"], "Tarovelo Fleet");
  EXPECT_EQ(info["version"], "1.2.0");
  EXPECT_EQ(info["platform"], "linux64");
  EXPECT_EQ(info["machineId"], TVelkanManagerProbe::MachineId(M()));
  EXPECT_EQ(info["lanPhoneURL"], "http://" + TVelkanManagerProbe::LanIp(M()) + ":19015/");
  EXPECT_EQ(info["productPageURL"], "http://127.0.0.1:1/apps/tarovelo-fleet");
  EXPECT_EQ(info["about"].size(), 10u);
  EXPECT_EQ(info["update"].dump(),
            R"({"status":"up_to_date","currentVersion":"1.2.0","latestVersion":"1.2.0",)"
            R"("releaseNotes":"","readyToRestart":false,"message":""})");

  TJson expected = {{"paystackPublicKey", ""},
                    {"paystackSecretConfigured", false},
                    {"paystackSecretMask", ""},
                    {"paystackCurrency", "KES"},
                    {"paypalClientId", ""},
                    {"paypalSecretConfigured", false},
                    {"paypalSecretMask", ""},
                    {"paypalMode", "live"},
                    {"mspaceEndpoint", BuiltinMspaceEndpoint()},
                    {"mspaceApiKeyConfigured", false},
                    {"mspaceApiKeyMask", ""},
                    {"mspaceUsername", ""},
                    {"mspaceSenderId", ""},
                    {"mspaceMethod", "POST_JSON"},
                    {"smsProvider", "mspace"},
                    {"smsProviderConfig", TJson::object()},
                    {"emailProvider", "resend"},
                    {"emailProviderConfig", TJson::object()},
                    {"waProvider", "direct_wa"},
                    {"waProviderConfig", TJson::object()},
                    {"defaultSmsChannel", "mspace"},
                    {"defaultPrinter", ""},
                    {"modemPort", ""},
                    {"modemImei", ""},
                    {"modemModel", ""},
                    {"simNetwork", ""},
                    {"syncRoomCode", ""},
                    {"syncPasskeyConfigured", false},
                    {"cloudSyncEnabled", false},
                    {"lastCloudSyncAt", ""},
                    {"notificationsEnabled", true}};
  // Compared as dumped text, so key order matters as well as values.
  EXPECT_EQ(info["integrations"].dump(), expected.dump());
  EXPECT_EQ(info["businessProfile"], TJson::object());
  EXPECT_EQ(info["notifications"], TJson::array());
  EXPECT_EQ(info["hardware"].dump(), R"({"printers":[],"modems":[]})");
  EXPECT_EQ(info["smsLogs"], TJson::array());
  EXPECT_EQ(info["tickets"], TJson::array());
}

// With staff access on, a caller without a session reads the About card
// and nothing of the settings, logs, tickets or business profile.
TEST_F(InfoTest, BeforeSignInOnlyTheIdentityAndTheSupportCardAreShown) {
  ScopedEnv base("VELKAN_API_BASE", "http://127.0.0.1:1/");
  // Stored before access control is switched on, so the anonymous body can be searched for the
  // secret's head and the printer name.
  Store({{"paystackSecretKey", "sk_live_abcdefghijkl"}, {"defaultPrinter", "Till"}});
  TJson rbac = TVelkanManager::DefaultRbacDocument();
  rbac["enabled"] = true;
  // The admin needs a PIN hash before a session token can be issued for it at the end of the test.
  rbac["users"][0]["pinHash"] = M().HashPin("usr-admin", "2468");
  M().SaveRbac(rbac);
  auto get = [&](const std::string& token) {
    const std::string none;
    // The third field is empty because a GET carries no body; the token field is what decides
    // between the About card and the full document.
    TSuiteRequest request{"GET", "/api/velkan/info", "", none, token, "192.168.1.50"};
    TAccessGrant grant;
    std::string type, body;
    int status = 0;
    // The return value reports the request as handled, even for a caller with no session.
    EXPECT_TRUE(M().DispatchRequest(request, grant, type, body, status));
    EXPECT_EQ(status, 200);
    return body;
  };
  const std::string anonymous = get("");
  TJson card = TJson::parse(anonymous);
  std::vector<std::string> keys;
  for (auto& [k, v] : card.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"ok", "appSlug", "appName", "version", "platform",
                                      "machineId", "lanPhoneURL", "productPageURL", "about"}));
  EXPECT_EQ(card["about"]["supportEmail"], "support@velkancode.com");
  // sk_li is the first characters of the stored key, so even a partly masked secret would fail
  // here.
  for (const char* hidden : {"sk_li", "Till", "integrations", "businessProfile", "tickets"})
    EXPECT_EQ(anonymous.find(hidden), std::string::npos) << hidden;

  // A token for the admin user lifts the restriction, and the same request returns the settings.
  const std::string token = M().NewSessionToken(rbac["users"][0]);
  TJson full = TJson::parse(get(token));
  EXPECT_EQ(full["integrations"]["defaultPrinter"], "Till");
  EXPECT_TRUE(full.contains("tickets"));
}

TEST_F(InfoTest, SecretsAreMaskedAndNeverSent) {
  SaveIntegrations(
      {{"paystackSecretKey", "sk_live_ABCD"},  // 12 characters
       {"paypalClientSecret", "short"},
       {"mspaceApiKey", "mk-0123456789xyz"},
       {"syncPasskey", "room-pass-4711"},
       {"emailProviderConfig", {{"apiKey", "re_0123456789"}, {"fromEmail", "a@b.ke"}}},
       {"smsProviderConfig", {{"authToken", "tw-token-55"}, {"accountSid", "AC1"}}},
       {"waProviderConfig", {{"accessToken", "EAAG-long-token"}, {"apiSecret", "x"}}}});
  // The pass key is stored protected on disk, not as the text that was sent.
  EXPECT_TRUE(platform::IsProtectedSecret(
      TJson::parse(ReadData("velkan_integrations.json"))["syncPasskey"].get<std::string>()));
  TJson i = Info()["integrations"];
  EXPECT_EQ(i["paystackSecretConfigured"], true);
  EXPECT_EQ(i["paystackSecretMask"], "********");
  EXPECT_EQ(i["paypalSecretConfigured"], true);
  EXPECT_EQ(i["paypalSecretMask"], "********");
  EXPECT_EQ(i["mspaceApiKeyMask"], "********");
  EXPECT_EQ(i["syncPasskeyConfigured"], true);
  // The pass key reports only whether it is set, with no mask field at all.
  EXPECT_FALSE(i.contains("syncPasskeyMask"));
  // Provider settings come back as stored but for their secrets, masked.
  EXPECT_EQ(i["emailProviderConfig"], TJson({{"apiKey", "********"}, {"fromEmail", "a@b.ke"}}));
  EXPECT_EQ(i["smsProviderConfig"], TJson({{"authToken", "********"}, {"accountSid", "AC1"}}));
  EXPECT_EQ(i["waProviderConfig"], TJson({{"accessToken", "********"}, {"apiSecret", "********"}}));
  // Not even a few characters of a secret leave the engine.
  for (const char* secret : {"sk_live_ABCD", "short", "mk-0123456789xyz", "room-pass-4711",
                             "re_0123456789", "tw-token-55", "EAAG-long-token", "sk_li", "mk-01",
                             "9xyz", "re_01", "tw-to", "n-55", "EAAG-"})
    EXPECT_EQ(raw_.find(secret), std::string::npos) << secret;
  // The closing quote limits the match to the exact member name: mspaceApiKeyConfigured and
  // syncPasskeyConfigured may appear, but the stored-secret member names must not.
  for (const char* key :
       {"paystackSecretKey", "paypalClientSecret", "mspaceApiKey\"", "syncPasskey\""})
    EXPECT_EQ(raw_.find(key), std::string::npos) << key;
}

TEST_F(InfoTest, StoredShapesAndUpdateState) {
  // Every member here has the wrong JSON type, and each reads back as its default, except
  // notificationsEnabled, which is a real boolean and is kept.
  WriteData(
      "velkan_integrations.json",
      R"({"emailProviderConfig":"text","paypalMode":5,"cloudSyncEnabled":"yes","notificationsEnabled":false})");
  WriteData("velkan_tickets.json", R"({"not":"an array"})");
  WriteData("velkan_sms_log.json", R"([{"to":"+254712345678"}])");
  // A hardware cache that is not JSON leaves the hardware member out entirely, rather than sending
  // an empty one.
  TVelkanManagerProbe::SetHardwareScanCache(M(), "not json");
  // A ready_to_restart status alone is not enough; readyToRestart turns true only once an update
  // script path is also set.
  TVelkanManagerProbe::SetUpdate(M(), "ready_to_restart", "");
  TJson info = Info();
  EXPECT_EQ(info["integrations"]["emailProviderConfig"], TJson::object());
  EXPECT_EQ(info["integrations"]["paypalMode"], "live");
  EXPECT_EQ(info["integrations"]["cloudSyncEnabled"], false);
  EXPECT_EQ(info["integrations"]["notificationsEnabled"], false);
  EXPECT_EQ(info["tickets"], TJson::array());
  EXPECT_EQ(info["smsLogs"], TJson::parse(R"([{"to":"+254712345678"}])"));
  EXPECT_FALSE(info.contains("hardware"));
  EXPECT_EQ(info["update"]["readyToRestart"], false);

  WriteData("velkan_tickets.json", R"([{"id":"T-1"}])");
  TVelkanManagerProbe::SetHardwareScanCache(M(), R"({"printers":["Till"],"modems":[]})");
  TVelkanManagerProbe::SetUpdate(M(), "ready_to_restart", "/app/updates/apply_update.sh");
  info = Info();
  EXPECT_EQ(info["tickets"], TJson::parse(R"([{"id":"T-1"}])"));
  EXPECT_EQ(info["hardware"]["printers"][0], "Till");
  EXPECT_EQ(info["update"]["readyToRestart"], true);
}

TEST_F(InfoTest, IntegrationsSaveRules) {
  // Each text setting is normalised on save: currency trimmed and upper-cased, mode and provider
  // lower-cased, room code and method upper-cased.
  TJson d = SaveIntegrations({{"paystackSecretKey", "sk_live_1234567"},
                              {"paystackCurrency", " kes "},
                              {"paypalMode", "SandBox"},
                              {"syncRoomCode", "room-7a"},
                              {"modemImei", "35 209-900 176148 1"},
                              {"mspaceMethod", "post_xml"},
                              {"smsProvider", "Twilio"},
                              {"smsProviderConfig", {{"sid", "AC1"}, {"token", "t"}}}});
  EXPECT_EQ(d["paystackSecretKey"], "sk_live_1234567");
  EXPECT_EQ(d["paystackCurrency"], "KES");
  EXPECT_EQ(d["paypalMode"], "sandbox");
  EXPECT_EQ(d["syncRoomCode"], "ROOM-7A");
  // Only the digits of the IMEI are kept: "35 209-900 176148 1" becomes the 15 digits
  // 352099001761481.
  EXPECT_EQ(d["modemImei"], "352099001761481");
  EXPECT_EQ(d["mspaceMethod"], "POST_XML");
  EXPECT_EQ(d["smsProvider"], "twilio");

  // Blank or non-text secrets keep the stored one; other keys untouched.
  d = SaveIntegrations({{"paystackSecretKey", "   "}, {"mspaceApiKey", 12}});
  EXPECT_EQ(d["paystackSecretKey"], "sk_live_1234567");
  EXPECT_EQ(d["paypalMode"], "sandbox");

  // Non-text values take the key's default; configs only change to objects,
  // and then wholesale.
  d = SaveIntegrations({{"paystackCurrency", 1},
                        {"smsProviderConfig", "oops"},
                        {"notificationsEnabled", "no"},
                        {"cloudSyncEnabled", 1}});
  EXPECT_EQ(d["paystackCurrency"], "KES");
  EXPECT_EQ(d["smsProviderConfig"], TJson({{"sid", "AC1"}, {"token", "t"}}));
  EXPECT_EQ(d["notificationsEnabled"], true);
  EXPECT_EQ(d["cloudSyncEnabled"], false);
  // An object replaces the whole stored config, so the earlier token member is gone.
  d = SaveIntegrations({{"smsProviderConfig", {{"sid", "AC2"}}}});
  EXPECT_EQ(d["smsProviderConfig"], TJson({{"sid", "AC2"}}));
  // A provider secret sent back masked or blank keeps the stored one; a new
  // value replaces it.
  d = SaveIntegrations({{"smsProviderConfig", {{"sid", "AC2"}, {"authToken", "tw-token-55"}}}});
  // A config sent back with the mask keeps the stored token, while its other members still take
  // the new values.
  d = SaveIntegrations({{"smsProviderConfig", {{"sid", "AC3"}, {"authToken", "********"}}}});
  EXPECT_EQ(d["smsProviderConfig"], TJson({{"sid", "AC3"}, {"authToken", "tw-token-55"}}));
  d = SaveIntegrations({{"smsProviderConfig", {{"sid", "AC3"}, {"authToken", " "}}}});
  EXPECT_EQ(d["smsProviderConfig"]["authToken"], "tw-token-55");
  d = SaveIntegrations({{"smsProviderConfig", {{"sid", "AC3"}, {"authToken", "tw-new-66"}}}});
  EXPECT_EQ(d["smsProviderConfig"]["authToken"], "tw-new-66");
  // Resets the config to one member before the final key count.
  d = SaveIntegrations({{"smsProviderConfig", {{"sid", "AC2"}}}});

  // A clear flag wins over a new secret sent with it; an empty endpoint
  // restores the built-in one.
  d = SaveIntegrations({{"paystackSecretKey", "sk_new_99999"},
                        {"clearPaystackSecret", true},
                        {"mspaceEndpoint", "  "}});
  EXPECT_EQ(d["paystackSecretKey"], "");
  EXPECT_EQ(d["mspaceEndpoint"], BuiltinMspaceEndpoint());
  d = SaveIntegrations({{"clearPaypalSecret", "true"}});  // only JSON true clears
  EXPECT_EQ(d["paypalClientSecret"], "");
  EXPECT_EQ(d.size(), TVelkanManager::DefaultIntegrations().size() + 1);  // + smsProviderConfig
}

// A store that is not an object is discarded: the result is exactly the defaults plus the trimmed
// request value.
TEST_F(InfoTest, DamagedIntegrationsAreReplacedByDefaultsPlusTheRequest) {
  WriteData("velkan_integrations.json", "[\"damaged\"]");
  TJson d = SaveIntegrations({{"defaultPrinter", " Till 1 "}});
  TJson expected = TVelkanManager::DefaultIntegrations();
  expected["defaultPrinter"] = "Till 1";
  EXPECT_EQ(d, expected);
}

}  // namespace
