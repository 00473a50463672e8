/*
 * Checks the messaging send endpoint end to end: the exact request each SMS, email and WhatsApp
 * provider receives, how a provider's refusal, a cut connection or a dead address turns into a
 * 502, and which incomplete settings are refused with a 422 before anything is sent. ProviderCases
 * builds one table of provider cases against a given base address, and several tests walk it,
 * calling Store with each case's settings before posting through the fixture's dispatcher. The
 * fixture's fake service records every request, so tests compare RequestCount before and after a
 * send and inspect Last(). A separate test checks how the environment variable replaces a real
 * service's address.
 */
#include "suite/integrations/service_bases.h"
#include "tests/suite/integrations/integrations_fixture.h"

namespace {

// Every test posts here; the channel, provider and recipient in the body decide which outside
// service is called.
constexpr char kSendPath[] = "/api/velkan/messaging/send";
// The Content-Type of form bodies; providers whose expected body is percent-encoded use this one,
// the others use kJsonType.
constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJsonType[] = "application/json";
// Blanks, quotes and an ampersand: every provider must escape or encode them.
constexpr char kText[] = R"(Hi "crew" & co)";
// kText as it must appear inside a JSON string: the quotes are escaped with backslashes and the
// ampersand stays as it is.
constexpr char kTextJson[] = R"(Hi \"crew\" & co)";
// kText percent-encoded for form bodies: a blank becomes %20, a quote %22 and the ampersand %26,
// so the ampersand cannot start a new field.
constexpr char kTextForm[] = "Hi%20%22crew%22%20%26%20co";
// A number with a plus, blanks and hyphens; the cases show Vonage and Meta receive the digits only
// (254712345678), while ClickSend receives it exactly as typed.
constexpr char kPhone[] = "+254 712-345-678";
// kPhone as a form value: the plus becomes %2B and the blanks %20, and the hyphens are kept.
constexpr char kPhoneForm[] = "%2B254%20712-345-678";

// Shared by the email cases; with_email copies it and lets a case add or replace keys, as Mailgun
// does with its own key and domain.
const TJson kEmailConfig = {
    {"apiKey", "mail-key"}, {"fromEmail", "ops@fleet.co.ke"}, {"fromName", "Fleet Ops"}};

// One provider: what is stored, what is asked, and the one request the
// provider must receive.
struct ProviderCase {
  // Used as the SCOPED_TRACE label and as the key that ServiceName looks up for the
  // unreachable-service sentence.
  const char* name;
  // Passed to Store before the send, so the endpoint reads the provider and its config from the
  // stored settings.
  TJson stored;
  TJson request;
  // Compared with the request target the fake saw, including any account or instance segments.
  std::string path;
  std::vector<std::string> auth_lines;  // must be among the header lines
  std::string content_type;
  std::string body;  // as received, CR LF included
  std::string sent;  // the answer on success
  std::string fail;  // the error on a 401, "%d" for the code
};

// Takes the base address only because UltraMsg's instanceUrl is stored as a full address; the
// other providers reach the fake through the fixture's VELKAN_*_BASE variables. The order matters:
// RedirectStatusCountsAsSent takes the Twilio case by its index, 1.
std::vector<ProviderCase> ProviderCases(const std::string& fake_base) {
  const TJson sms = {{"channel", "sms"}, {"recipient", kPhone}, {"message", kText}};
  const TJson wa = {{"channel", "whatsapp"}, {"recipient", kPhone}, {"message", kText}};
  const TJson mail = {{"channel", "email"},
                      {"recipient", "owner@example.com"},
                      {"subject", "Trip"},
                      {"message", kText}};
  const std::string sms_fail = "Could not send via %s (code %d). Please check your settings.";
  // Fills in only the service name and leaves %d for the test, so "Twilio" gives "Could not send
  // via Twilio (code %d). Please check your settings.".
  auto sms_failure = [&](const std::string& name) {
    std::string f = sms_fail;
    return f.replace(f.find("%s"), 2, name);
  };
  const std::string mail_sent = R"({"ok":true,"message":"Email sent cleanly!"})";
  const std::string mail_fail = "Could not send email (code %d). Please check your email settings.";
  const std::string wa_sent = R"({"ok":true,"message":"WhatsApp message sent!"})";
  const std::string wa_fail =
      "Could not send WhatsApp message (code %d). Please check your settings.";
  // Copies kEmailConfig, writes each key of extra over the copy, and wraps the result as the
  // emailProvider and emailProviderConfig settings.
  auto with_email = [&](const char* provider, TJson extra = TJson::object()) {
    TJson config = kEmailConfig;
    for (auto& [k, v] : extra.items()) config[k] = v;
    return TJson{{"emailProvider", provider}, {"emailProviderConfig", config}};
  };
  return {
      {"africastalking",
       {{"smsProvider", "africastalking"},
        {"smsProviderConfig",
         {{"username", "fleetco"}, {"apiKey", "at-key"}, {"senderId", "TARO"}}}},
       sms,
       "/version1/messaging",
       {"apiKey: at-key"},
       kForm,
       std::string("username=fleetco&to=") + kPhoneForm + "&message=" + kTextForm +
           "&from=TARO\r\n",
       R"({"ok":true,"message":"SMS sent via Africa's Talking!"})",
       sms_failure("Africa's Talking")},
      {"twilio",
       {{"smsProvider", "twilio"},
        {"smsProviderConfig",
         {{"accountSid", "AC123"}, {"authToken", "tok"}, {"fromNumber", "+15005550006"}}}},
       sms,
       "/2010-04-01/Accounts/AC123/Messages.json",
       {"Authorization: Basic QUMxMjM6dG9r"},
       kForm,
       std::string("To=") + kPhoneForm + "&From=%2B15005550006&Body=" + kTextForm + "\r\n",
       R"({"ok":true,"message":"SMS sent via Twilio!"})",
       sms_failure("Twilio")},
      {"vonage",
       {{"smsProvider", "vonage"}, {"smsProviderConfig", {{"apiKey", "vk"}, {"apiSecret", "vs"}}}},
       sms,
       "/sms/json",
       {},
       kJsonType,
       std::string(R"({"api_key":"vk","api_secret":"vs","from":"Tarovelo Fleet",)") +
           R"("to":"254712345678","text":")" + kTextJson + "\"}\r\n",
       R"({"ok":true,"message":"SMS sent via Vonage!"})",
       sms_failure("Vonage")},
      {"clicksend",
       {{"smsProvider", "clicksend"},
        {"smsProviderConfig", {{"username", "cs"}, {"apiKey", "ck"}}}},
       sms,
       "/v3/sms/send",
       {"Authorization: Basic Y3M6Y2s="},
       kJsonType,
       std::string(R"({"messages":[{"source":"velkan","body":")") + kTextJson + R"(","to":")" +
           kPhone + "\"}]}\r\n",
       R"({"ok":true,"message":"SMS sent via ClickSend!"})",
       sms_failure("ClickSend")},
      {"resend",
       with_email("resend"),
       mail,
       "/emails",
       {"Authorization: Bearer mail-key"},
       kJsonType,
       std::string(R"({"from":"Fleet Ops <ops@fleet.co.ke>","to":["owner@example.com"],)") +
           R"("subject":"Trip","text":")" + kTextJson + "\"}\r\n",
       mail_sent,
       mail_fail},
      {"sendgrid",
       with_email("sendgrid"),
       mail,
       "/v3/mail/send",
       {"Authorization: Bearer mail-key"},
       kJsonType,
       std::string(R"({"personalizations":[{"to":[{"email":"owner@example.com"}]}],)") +
           R"("from":{"email":"ops@fleet.co.ke","name":"Fleet Ops"},"subject":"Trip",)" +
           R"("content":[{"type":"text/plain","value":")" + kTextJson + "\"}]}\r\n",
       mail_sent,
       mail_fail},
      {"brevo",
       with_email("brevo"),
       mail,
       "/v3/smtp/email",
       {"api-key: mail-key"},
       kJsonType,
       std::string(R"({"sender":{"email":"ops@fleet.co.ke","name":"Fleet Ops"},)") +
           R"("to":[{"email":"owner@example.com"}],"subject":"Trip","textContent":")" + kTextJson +
           "\"}\r\n",
       mail_sent,
       mail_fail},
      {"mailgun",
       with_email("mailgun", {{"apiKey", "mg-key"}, {"domain", "mg.fleet.co.ke"}}),
       mail,
       "/v3/mg.fleet.co.ke/messages",
       {"Authorization: Basic YXBpOm1nLWtleQ=="},
       kForm,
       std::string("from=Fleet%20Ops%20%3Cops%40fleet.co.ke%3E&to=owner%40example.com"
                   "&subject=Trip&text=") +
           kTextForm + "\r\n",
       mail_sent,
       mail_fail},
      {"postmark",
       with_email("postmark"),
       mail,
       "/email",
       {"X-Postmark-Server-Token: mail-key"},
       kJsonType,
       std::string(R"({"From":"ops@fleet.co.ke","To":"owner@example.com","Subject":"Trip",)") +
           R"("TextBody":")" + kTextJson + "\"}\r\n",
       mail_sent,
       mail_fail},
      {"meta_cloud",
       {{"waProvider", "meta_cloud"},
        {"waProviderConfig", {{"phoneNumberId", "1055"}, {"accessToken", "EAAG"}}}},
       wa,
       "/v21.0/1055/messages",
       {"Authorization: Bearer EAAG"},
       kJsonType,
       std::string(R"({"messaging_product":"whatsapp","to":"254712345678","type":"text",)") +
           R"("text":{"body":")" + kTextJson + "\"}}\r\n",
       wa_sent,
       wa_fail},
      {"twilio_wa",
       {{"waProvider", "twilio_wa"},
        {"waProviderConfig",
         {{"accountSid", "AC9"}, {"authToken", "t9"}, {"fromNumber", "+14155238886"}}}},
       wa,
       "/2010-04-01/Accounts/AC9/Messages.json",
       {"Authorization: Basic QUM5OnQ5"},
       kForm,
       std::string("To=whatsapp%3A%2B254712345678&From=whatsapp%3A%2B14155238886&Body=") +
           kTextForm + "\r\n",
       wa_sent,
       wa_fail},
      {"ultramsg",
       {{"waProvider", "ultramsg"},
        {"waProviderConfig",
         {{"instanceUrl", fake_base + "/instance42/messages/chat"}, {"accessToken", "um"}}}},
       wa,
       "/instance42/messages/chat",
       {"Authorization: Bearer um"},
       kJsonType,
       std::string(R"({"token":"um","to":"+254712345678","body":")") + kTextJson + "\"}\r\n",
       wa_sent,
       wa_fail},
  };
}

using MessagingTest = IntegrationsTest;

// A 201 answer stands for every request here; it still counts as sent, because any status from 200
// to 399 does.
TEST_F(MessagingTest, EveryProviderGetsItsExactRequest) {
  fake_.Answer({.status = 201, .body = R"({"id":"m1"})"});
  for (const ProviderCase& c : ProviderCases(fake_.BaseUrl())) {
    SCOPED_TRACE(c.name);
    Store(c.stored);
    // Counting before the send lets the check below prove that each send makes exactly one
    // request.
    size_t before = fake_.RequestCount();
    Reply r = Post(kSendPath, c.request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.sent);
    ASSERT_EQ(fake_.RequestCount(), before + 1);
    fakes::TFakeRequest got = fake_.Last();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, c.path);
    // Every provider is asked for a JSON answer, including those sent a form body.
    EXPECT_EQ(got.Header("Accept"), "application/json");
    EXPECT_EQ(got.Header("Content-Type"), c.content_type);
    for (const std::string& line : c.auth_lines)
      EXPECT_NE(std::find(got.header_lines.begin(), got.header_lines.end(), line),
                got.header_lines.end())
          << line;
    // Vonage carries its key and secret in the JSON body, so its case lists no auth lines and the
    // request must have no Authorization header at all.
    if (c.auth_lines.empty()) {
      EXPECT_EQ(got.HeaderCount("Authorization"), 0u);
    }
    // Compared byte for byte, so field order, escaping and the trailing CR LF all count.
    EXPECT_EQ(got.body, c.body);
  }
}

// The service each provider is, in the sentence for a connection that failed.
std::string ServiceName(const std::string& provider) {
  // The keys match the name of each ProviderCase, so every case has a sentence for an unreachable
  // service.
  const std::pair<const char*, const char*> names[] = {{"africastalking", "Africa's Talking"},
                                                       {"twilio", "Twilio"},
                                                       {"vonage", "Vonage"},
                                                       {"clicksend", "ClickSend"},
                                                       {"resend", "Resend"},
                                                       {"sendgrid", "SendGrid"},
                                                       {"brevo", "Brevo"},
                                                       {"mailgun", "Mailgun"},
                                                       {"postmark", "Postmark"},
                                                       {"meta_cloud", "Meta WhatsApp Cloud"},
                                                       {"twilio_wa", "Twilio WhatsApp"},
                                                       {"ultramsg", "UltraMsg"}};
  for (const auto& [key, name] : names)
    if (provider == key) return name;
  // A non-fatal failure: the test goes on, and the empty name makes the comparison that follows
  // fail as well.
  ADD_FAILURE() << "no service name for " << provider;
  return "";
}

// Builds the 502 error expected when no answer arrives, e.g. "The engine could not reach Twilio:
// check the internet connection.".
std::string Unreached(const std::string& provider) {
  return "The engine could not reach " + ServiceName(provider) + ": check the internet connection.";
}

// A refusal names the code and the settings; a connection cut before any
// answer names the service and the connection, never "code 0".
TEST_F(MessagingTest, ProviderRefusalOrSilenceGives502) {
  for (const ProviderCase& c : ProviderCases(fake_.BaseUrl())) {
    SCOPED_TRACE(c.name);
    Store(c.stored);
    // The 401 body holds a detail that must not reach the caller: the expected error carries only
    // the status code.
    fake_.Queue({.status = 401, .body = R"({"error":"provider secret detail"})"});
    Reply r = Post(kSendPath, c.request);
    std::string error = c.fail;
    // The code is written into the provider's sentence, so mail_fail becomes "Could not send email
    // (code 401). Please check your email settings.".
    error.replace(error.find("%d"), 2, "401");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, TJson({{"ok", false}, {"error", error}}).dump());

    // The fake cuts the connection without answering; the reply must name the service, not a code.
    fake_.Queue({.drop = true});
    r = Post(kSendPath, c.request);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, TJson({{"ok", false}, {"error", Unreached(c.name)}}).dump());
  }
}

TEST_F(MessagingTest, NoServiceListeningNamesTheServiceAndTheConnection) {
  std::string dead_base;
  {
    // Once this block ends the fake stops, leaving dead_base pointing at a port nothing listens
    // on.
    fakes::FakeService gone;  // its port is free again once it has stopped
    dead_base = gone.BaseUrl();
  }
  std::vector<std::unique_ptr<ScopedEnv>> dead;
  // These overwrite the fixture's base variables for the rest of the test, so every provider is
  // sent to the dead port.
  for (const char* name : kBaseVariables)
    dead.push_back(std::make_unique<ScopedEnv>(name, dead_base.c_str()));
  // Building the cases with dead_base also points UltraMsg's stored instanceUrl at the dead port.
  for (const ProviderCase& c : ProviderCases(dead_base)) {
    Store(c.stored);
    Reply r = Post(kSendPath, c.request);
    EXPECT_EQ(r.status, 502) << c.name;
    EXPECT_EQ(r.json()["error"], Unreached(c.name)) << c.name;
  }
  // The live fake must see nothing, proving that no provider fell back to the fixture's addresses.
  EXPECT_EQ(fake_.RequestCount(), 0u);
}

TEST_F(MessagingTest, RedirectStatusCountsAsSent) {
  // A 302 without a Location is the final answer; 200-399 all count as sent.
  Store(ProviderCases(fake_.BaseUrl())[1].stored);
  // A 302 answer with no Location header; the send must stop here and report success rather than
  // follow it.
  fake_.Answer({.status = 302, .body = "moved"});
  // With no channel in the request the SMS provider is used, here the stored Twilio settings.
  Reply r = Post(kSendPath, {{"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"message":"SMS sent via Twilio!"})");
}

TEST_F(MessagingTest, RequestedProviderUsesTheStoredConfigOfItsChannel) {
  // The stored provider is Twilio, but the config holds ClickSend's fields; the request names
  // ClickSend, so those fields must be read as ClickSend credentials.
  Store({{"smsProvider", "twilio"}, {"smsProviderConfig", {{"username", "cs"}, {"apiKey", "ck"}}}});
  // A padded, upper-case channel and a capitalised provider name still select SMS and ClickSend.
  Reply r = Post(kSendPath, {{"channel", " SMS "},
                             {"provider", "ClickSend"},
                             {"recipient", "0712345678"},
                             {"message", "Hi"}});
  EXPECT_EQ(r.body, R"({"ok":true,"message":"SMS sent via ClickSend!"})");
  EXPECT_EQ(fake_.Last().path, "/v3/sms/send");
  // The same Basic value as the ClickSend table case, showing the credentials came from the stored
  // config.
  EXPECT_EQ(fake_.Last().Header("Authorization"), "Basic Y3M6Y2s=");
}

TEST_F(MessagingTest, SmsWithoutProviderGoesThroughMspace) {
  // No smsProvider is stored, so SMS goes through MSpace at the fixture's VELKAN_MSPACE_URL.
  Store({{"mspaceApiKey", "k"}, {"mspaceUsername", "u"}, {"mspaceSenderId", "S"}});
  fake_.Answer({.body = R"({"message":[{"status":111}]})"});
  // The sender ID in the request ("T") takes the place of the stored one ("S"), as the expected
  // body shows.
  Reply r =
      Post(kSendPath, {{"recipient", "0712345678"}, {"message", "Hi"}, {"mspaceSenderId", "T"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["sentCount"], 1);
  fakes::TFakeRequest got = fake_.Last();
  EXPECT_EQ(got.path, "/smsapi/v2/sendtext");
  EXPECT_EQ(got.body, R"({"username":"u","senderId":"T","recipient":"0712345678","message":"Hi"})"
                      "\r\n");
  // The status number from the fake's answer, 111, is written into the first entry of the SMS log.
  EXPECT_EQ(M().LoadSmsLog()[0]["status"], "Sent (111)");
}

TEST_F(MessagingTest, AfricasTalkingSandboxOnlyForTheExactName) {
  // The sandbox base ends in a slash, yet the expected path has a single slash, so joining must
  // not double it.
  ScopedEnv sandbox("VELKAN_AFRICASTALKING_SANDBOX_BASE", (fake_.BaseUrl() + "/sandbox/").c_str());
  // "SandBox" reaches the sandbox, so case is ignored, but "sandbox1" does not, so the whole
  // username must match.
  const std::pair<const char*, const char*> cases[] = {
      {"SandBox", "/sandbox/version1/messaging"},
      {"sandbox1", "/version1/messaging"},
  };
  for (const auto& [username, path] : cases) {
    Store({{"smsProvider", "africastalking"},
           {"smsProviderConfig", {{"username", username}, {"apiKey", "k"}}}});
    Post(kSendPath, {{"recipient", "0712345678"}, {"message", "Hi"}});
    EXPECT_EQ(fake_.Last().path, path) << username;
    // No senderId is stored in either case, so the form body must have no from field.
    EXPECT_EQ(fake_.Last().body.find("&from="), std::string::npos);
  }
}

TEST_F(MessagingTest, EmailSubjectDefaultsToTheAppName) {
  Store({{"emailProvider", "postmark"}, {"emailProviderConfig", kEmailConfig}});
  // No subject is sent, so the fake must see the app name from the fixture followed by "
  // Notification".
  Post(kSendPath, {{"channel", "email"}, {"recipient", "a@b.co"}, {"message", "Hi"}});
  EXPECT_EQ(TJson::parse(fake_.Last().body)["Subject"], "Tarovelo Fleet Notification");
}

TEST_F(MessagingTest, TwilioWhatsAppKeepsPrefixedAddresses) {
  // The from number already carries the whatsapp: prefix, and the recipient does too below.
  Store({{"waProvider", "twilio_wa"},
         {"waProviderConfig",
          {{"accountSid", "AC9"}, {"authToken", "t9"}, {"fromNumber", "whatsapp:+14155238886"}}}});
  // Neither prefix may be doubled, and the blank in the recipient is kept and encoded as %20
  // rather than removed.
  Post(kSendPath, {{"channel", "whatsapp"}, {"recipient", "whatsapp:+254 700"}, {"message", "Hi"}});
  EXPECT_EQ(fake_.Last().body,
            "To=whatsapp%3A%2B254%20700&From=whatsapp%3A%2B14155238886&Body=Hi\r\n");
}

// A national number means nothing to a WhatsApp provider; each gets the
// "+254..." form SMS uses (Meta without the plus, as its API wants digits).
TEST_F(MessagingTest, WhatsAppNumbersInNationalFormReachEveryProviderAs254) {
  const struct {
    const char* provider;
    TJson config;
    // For JSON bodies, the key that holds the number; "To=" marks a form body, checked by its
    // first field instead.
    const char* field;
    const char* sent;
  } cases[] = {
      {"meta_cloud", {{"phoneNumberId", "1055"}, {"accessToken", "EAAG"}}, "to", "254712345678"},
      {"twilio_wa",
       {{"accountSid", "AC9"}, {"authToken", "t9"}, {"fromNumber", "+14155238886"}},
       "To=",
       "whatsapp%3A%2B254712345678"},
      {"ultramsg",
       {{"instanceUrl", fake_.BaseUrl() + "/um"}, {"accessToken", "um"}},
       "to",
       "+254712345678"},
  };
  fake_.Answer({.status = 200, .body = R"({"id":"m1"})"});
  for (const auto& c : cases) {
    // A leading zero, inner blanks and a bare nine-digit number all become 254712345678.
    for (const char* national : {"0712345678", "0712 345 678", "712345678"}) {
      Store({{"waProvider", c.provider}, {"waProviderConfig", c.config}});
      Reply r =
          Post(kSendPath, {{"channel", "whatsapp"}, {"recipient", national}, {"message", "Hi"}});
      EXPECT_EQ(r.status, 200) << c.provider << " " << r.body;
      const std::string body = fake_.Last().body;
      if (std::string(c.field) == "To=") {  // a form body
        // rfind from position 0 returns 0 only when the body starts with this To field and its
        // ampersand.
        EXPECT_EQ(body.rfind(std::string("To=") + c.sent + "&", 0), 0u) << national << body;
      } else {
        EXPECT_EQ(TJson::parse(body)[c.field], c.sent) << c.provider << " " << national;
      }
    }
  }
}

// Nothing is stored, and the channel is written "WhatsApp", so the channel name is matched without
// regard to case.
TEST_F(MessagingTest, DirectWhatsAppSendsNothing) {
  // Nothing stored at all: the default provider opens WhatsApp on the device.
  Reply r =
      Post(kSendPath, {{"channel", "WhatsApp"}, {"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"directWa":true,"message":"Opening WhatsApp directly."})");
  // Direct WhatsApp is answered by the endpoint alone; no request reaches any service.
  EXPECT_EQ(fake_.RequestCount(), 0u);
}

TEST_F(MessagingTest, RefusalsBeforeSending) {
  struct Case {
    TJson stored;
    TJson request;  // recipient and message are added unless present
    const char* error;
  };
  // Each case leaves out or spoils one setting; e.g. a config stored as a string instead of an
  // object, or a blank fromNumber, counts as missing credentials, and Meta is chosen from the
  // request when no waProvider is stored.
  const Case cases[] = {
      {TJson::object(), {{"recipient", " "}}, "Enter recipient and message first."},
      {TJson::object(), {{"channel", "fax"}}, "Unknown messaging channel."},
      {{{"smsProvider", "twilio"}}, TJson::object(), "Save your SMS provider credentials first."},
      {{{"smsProvider", "twilio"}, {"smsProviderConfig", "AC1:tok"}},
       TJson::object(),
       "Save your SMS provider credentials first."},
      {{{"smsProvider", "africastalking"}, {"smsProviderConfig", {{"username", "u"}}}},
       TJson::object(),
       "Save your Africa's Talking Username & Secret Key first."},
      {{{"smsProvider", "twilio"},
        {"smsProviderConfig", {{"accountSid", "A"}, {"authToken", "t"}, {"fromNumber", " "}}}},
       TJson::object(),
       "Save your Twilio Account ID, Secret Key & From Number first."},
      {{{"smsProvider", "vonage"}, {"smsProviderConfig", {{"apiKey", "k"}}}},
       TJson::object(),
       "Save your Vonage Key & Secret first."},
      {{{"smsProvider", "clicksend"}, {"smsProviderConfig", {{"apiKey", "k"}}}},
       TJson::object(),
       "Save your ClickSend Username & Secret Key first."},
      {{{"smsProvider", "textly"}, {"smsProviderConfig", TJson::object()}},
       TJson::object(),
       "Unsupported SMS provider."},
      {TJson::object(), {{"channel", "email"}}, "Save your Email provider settings first."},
      {{{"emailProviderConfig", {{"apiKey", "k"}}}},
       {{"channel", "email"}},
       "Save your Email Service Key and From Email first."},
      {{{"emailProvider", "smtp"}, {"emailProviderConfig", {{"fromEmail", "a@b.co"}}}},
       {{"channel", "email"}},
       "Save your Email Service Key and From Email first."},
      {{{"emailProvider", "smtp"}, {"emailProviderConfig", kEmailConfig}},
       {{"channel", "email"}},
       "Choose Resend, SendGrid, Brevo, Mailgun, or Postmark."},
      {{{"emailProvider", "mailgun"}, {"emailProviderConfig", kEmailConfig}},
       {{"channel", "email"}},
       "Enter your Mailgun domain."},
      {{{"waProvider", "meta_cloud"}},
       {{"channel", "whatsapp"}},
       "Save your WhatsApp Business settings first."},
      {{{"waProviderConfig", {{"phoneNumberId", "1"}}}},
       {{"channel", "whatsapp"}, {"provider", "meta_cloud"}},
       "Save your Meta WhatsApp Phone Number ID & Access Key first."},
      {{{"waProvider", "twilio_wa"}, {"waProviderConfig", {{"authToken", "t"}}}},
       {{"channel", "whatsapp"}},
       "Save Twilio WhatsApp credentials first."},
      {{{"waProvider", "ultramsg"}, {"waProviderConfig", {{"accessToken", "t"}}}},
       {{"channel", "whatsapp"}},
       "Save your WhatsApp Service Link & Access Key first."},
      {{{"waProvider", "wati"}, {"waProviderConfig", TJson::object()}},
       {{"channel", "whatsapp"}},
       "Unsupported WhatsApp provider."},
  };
  for (const Case& c : cases) {
    Store(c.stored);
    // Every case starts from a valid recipient and message, and the case's fields overwrite them,
    // so the first case sends a blank recipient.
    TJson body = {{"recipient", "0712345678"}, {"message", "Hi"}};
    for (auto& [k, v] : c.request.items()) body[k] = v;
    Reply r = Post(kSendPath, body);
    EXPECT_EQ(r.status, 422) << c.error;
    EXPECT_EQ(r.body, TJson({{"ok", false}, {"error", c.error}}).dump());
  }
  // None of the refusals may reach the fake, so each is decided before any request is made.
  EXPECT_EQ(fake_.RequestCount(), 0u);
}

}  // namespace

namespace {

TEST(ServiceBase, EnvironmentOverridesTheRealService) {
  // An unset or blank variable leaves the real address; blanks around a value are trimmed and one
  // trailing slash is dropped, so "twilio//" becomes "twilio/".
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "https://api.twilio.com"},
      {"   ", "https://api.twilio.com"},  // blanks count as unset
      {" http://127.0.0.1:9/ ", "http://127.0.0.1:9"},
      {"http://gw.local/twilio//", "http://gw.local/twilio/"},  // one slash only
  };
  for (const auto& [value, want] : cases) {
    ScopedEnv env("VELKAN_TWILIO_BASE", value);
    EXPECT_EQ(ServiceBase(TOutsideService::Twilio), want) << (value ? value : "unset");
  }
}

}  // namespace
