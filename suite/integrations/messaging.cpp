/*
 * Sends one message over SMS, e-mail or WhatsApp. HandleMessagingSend first trims the request into
 * a TMessage and copies the saved integrations under Lock. It then resolves the provider key for
 * the channel and finds that channel's config object and table row. Send calls the row's builder,
 * which is a pure function of the message and config. The builder returns either a refusal or one
 * POST to make, and Send turns the HTTP outcome into the JSON answer. SMS "mspace" and WhatsApp
 * "direct_wa" are answered before any config or table lookup.
 */
#include <vector>

#include "platform/base64.h"
#include "suite/core/helpers.h"
#include "suite/core/uvelkan.h"
#include "suite/integrations/service_bases.h"

namespace {

// Type for bodies built by hand from UrlEncode'd key=value pairs joined by '&'. The kJson builders
// serialize a TJson instead.
constexpr char kForm[] = "application/x-www-form-urlencoded";
// Both the type of TJson bodies and the type Send passes as HttpRequest's fifth argument on every
// provider call.
constexpr char kJson[] = "application/json";

// One message as the providers see it; texts trimmed.
struct TMessage {
  // Kept as the user typed it, apart from trimming. WhatsApp builders normalize it and Vonage and
  // Meta reduce it to digits.
  std::string Recipient;
  // Read only by the e-mail builders. HandleMessagingSend fills it with "<AppName> Notification"
  // when the request gives none.
  std::string Subject;
  std::string Text;
  // Fallback for the Vonage sender and the e-mail From name when those settings are blank.
  std::string AppName;
};

// What a provider builder produces: either a refusal (422 with `Refusal`,
// nothing sent) or the one POST to make.
struct TProviderCall {
  // Send looks only at this field: when it is non-empty the other members are ignored and nothing
  // goes out.
  std::string Refusal;
  std::string Url;
  std::string ContentType;
  // Each entry is a complete "Name: value" header line.
  std::vector<std::string> Headers;
  std::string Body;
};

using TBuilder = TProviderCall (*)(const TMessage& message, const TJson& config);

// One row of a channel table, found by FindProvider through Key.
struct TProvider {
  // Compared exactly against the lower-cased key from ProviderKey, so every Key must be written in
  // lower case.
  const char* Key;
  const char* Name;  // the service as the office knows it
  TBuilder Build;
  // Becomes the "message" member of the success answer built by Sent().
  const char* Sent;         // the success message
  // WithCode replaces only the first "%d" in it.
  const char* FailPattern;  // the failure error, "%d" replaced by the HTTP status
};

// Success answer, for example {"ok":true,"message":"SMS sent via Twilio!"}.
std::string Sent(const std::string& message) {
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["message"] = message;
  return DumpCompact(answer);
}

// Only the first "%d" is replaced. For example, "(code %d)" with 401 gives "(code 401)"; a pattern
// with no "%d" comes back unchanged.
std::string WithCode(const std::string& pattern, int code) {
  std::string out = pattern;
  size_t at = out.find("%d");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(code));
  return out;
}

// Trimmed, so a saved value made only of spaces counts as not saved in every emptiness check
// below.
std::string Setting(const TJson& config, const char* key) { return Trim(JsonText(config, key)); }

// HTTP Basic form: user and password joined by ':' and Base64-encoded as one string.
std::string BasicAuth(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + platform::Base64Encode(user + ":" + password);
}

// A call with only Refusal set; Send answers it with 422 and never reaches the network.
TProviderCall Refuse(const char* error) {
  TProviderCall call;
  call.Refusal = error;
  return call;
}

// ---- SMS ----

TProviderCall AfricasTalking(const TMessage& m, const TJson& config) {
  // Username and key are required, while the sender ID is optional and is added to the form only
  // when saved.
  const std::string username = Setting(config, "username");
  const std::string api_key = Setting(config, "apiKey");
  const std::string sender_id = Setting(config, "senderId");
  if (username.empty() || api_key.empty())
    return Refuse("Save your Africa's Talking Username & Secret Key first.");
  TProviderCall call;
  // Only the exact account name "sandbox" belongs to the test environment.
  call.Url = ServiceBase(EqualsNoCase(username, "sandbox") ? TOutsideService::AfricasTalkingSandbox
                                                           : TOutsideService::AfricasTalking) +
             "/version1/messaging";
  // The key travels in its own "apiKey" header rather than in Authorization.
  call.Headers = {"apiKey: " + api_key};
  call.ContentType = kForm;
  // Each value is URL-encoded so that '&', '=' or '+' in the text cannot split or alter the form
  // fields.
  call.Body = "username=" + UrlEncode(username) + "&to=" + UrlEncode(m.Recipient) +
              "&message=" + UrlEncode(m.Text);
  if (!sender_id.empty()) call.Body += "&from=" + UrlEncode(sender_id);
  return call;
}

// Shared by the SMS and WhatsApp Twilio builders. The account SID appears both in the URL path and
// as the Basic user name.
TProviderCall TwilioCall(const std::string& account_sid, const std::string& auth_token,
                         const std::string& to, const std::string& from, const std::string& text) {
  TProviderCall call;
  call.Url = ServiceBase(TOutsideService::Twilio) + "/2010-04-01/Accounts/" + account_sid +
             "/Messages.json";
  call.Headers = {BasicAuth(account_sid, auth_token)};
  call.ContentType = kForm;
  call.Body = "To=" + UrlEncode(to) + "&From=" + UrlEncode(from) + "&Body=" + UrlEncode(text);
  return call;
}

// All three settings are required here; Twilio has no fallback sender.
TProviderCall Twilio(const TMessage& m, const TJson& config) {
  const std::string sid = Setting(config, "accountSid");
  const std::string token = Setting(config, "authToken");
  const std::string from = Setting(config, "fromNumber");
  if (sid.empty() || token.empty() || from.empty())
    return Refuse("Save your Twilio Account ID, Secret Key & From Number first.");
  return TwilioCall(sid, token, m.Recipient, from, m.Text);
}

// The Vonage key and secret travel inside the JSON body, not in a header.
TProviderCall Vonage(const TMessage& m, const TJson& config) {
  const std::string api_key = Setting(config, "apiKey");
  const std::string api_secret = Setting(config, "apiSecret");
  std::string sender_id = Setting(config, "senderId");
  // A blank sender ID falls back to the application name, so "from" is never empty.
  if (sender_id.empty()) sender_id = m.AppName;
  if (api_key.empty() || api_secret.empty()) return Refuse("Save your Vonage Key & Secret first.");
  TJson body = TJson::object();
  body["api_key"] = api_key;
  body["api_secret"] = api_secret;
  body["from"] = sender_id;
  // Vonage receives only the digits of the recipient as DigitsOnly leaves them.
  body["to"] = DigitsOnly(m.Recipient);
  body["text"] = m.Text;
  TProviderCall call;
  call.Url = ServiceBase(TOutsideService::Vonage) + "/sms/json";
  call.ContentType = kJson;
  call.Body = DumpCompact(body);
  return call;
}

// ClickSend takes a "messages" array; this sends it with exactly one item.
TProviderCall ClickSend(const TMessage& m, const TJson& config) {
  const std::string username = Setting(config, "username");
  const std::string api_key = Setting(config, "apiKey");
  if (username.empty() || api_key.empty())
    return Refuse("Save your ClickSend Username & Secret Key first.");
  TJson item = TJson::object();
  // Every ClickSend message is tagged with the fixed source "velkan".
  item["source"] = "velkan";
  item["body"] = m.Text;
  item["to"] = m.Recipient;
  TJson body = TJson::object();
  body["messages"] = TJson::array({item});
  TProviderCall call;
  call.Url = ServiceBase(TOutsideService::ClickSend) + "/v3/sms/send";
  call.Headers = {BasicAuth(username, api_key)};
  call.ContentType = kJson;
  call.Body = DumpCompact(body);
  return call;
}

// ---- E-mail (apiKey and fromEmail are checked before the provider) ----

struct TSender {
  // The three e-mail sender settings, already trimmed by Setting.
  std::string ApiKey, FromEmail, FromName;
};

// Does not check ApiKey or FromEmail: HandleMessagingSend refuses empty values for both before any
// e-mail builder runs. FromName falls back to AppName.
TSender Sender(const TMessage& m, const TJson& config) {
  TSender s{Setting(config, "apiKey"), Setting(config, "fromEmail"), Setting(config, "fromName")};
  if (s.FromName.empty()) s.FromName = m.AppName;
  return s;
}

// Common shape of a JSON POST with one authentication header. The header line is moved into the
// call.
TProviderCall JsonCall(TOutsideService service, const std::string& path, std::string auth_line,
                       const TJson& body) {
  TProviderCall call;
  call.Url = ServiceBase(service) + path;
  call.Headers = {std::move(auth_line)};
  call.ContentType = kJson;
  call.Body = DumpCompact(body);
  return call;
}

TProviderCall Resend(const TMessage& m, const TJson& config) {
  TSender s = Sender(m, config);
  TJson body = TJson::object();
  body["from"] = s.FromName + " <" + s.FromEmail + ">";
  body["to"] = TJson::array({m.Recipient});
  body["subject"] = m.Subject;
  body["text"] = m.Text;
  return JsonCall(TOutsideService::Resend, "/emails", "Authorization: Bearer " + s.ApiKey, body);
}

// One personalization holding one recipient, and a single text/plain content part.
TProviderCall SendGrid(const TMessage& m, const TJson& config) {
  TSender s = Sender(m, config);
  TJson to = TJson::object();
  to["to"] = TJson::array({TJson::object({{"email", m.Recipient}})});
  TJson from = TJson::object();
  from["email"] = s.FromEmail;
  from["name"] = s.FromName;
  TJson content = TJson::object();
  content["type"] = "text/plain";
  content["value"] = m.Text;
  TJson body = TJson::object();
  body["personalizations"] = TJson::array({to});
  body["from"] = from;
  body["subject"] = m.Subject;
  body["content"] = TJson::array({content});
  return JsonCall(TOutsideService::SendGrid, "/v3/mail/send", "Authorization: Bearer " + s.ApiKey,
                  body);
}

// Brevo authenticates with an "api-key" header instead of Authorization.
TProviderCall Brevo(const TMessage& m, const TJson& config) {
  TSender s = Sender(m, config);
  TJson sender = TJson::object();
  sender["email"] = s.FromEmail;
  sender["name"] = s.FromName;
  TJson body = TJson::object();
  body["sender"] = sender;
  body["to"] = TJson::array({TJson::object({{"email", m.Recipient}})});
  body["subject"] = m.Subject;
  body["textContent"] = m.Text;
  return JsonCall(TOutsideService::Brevo, "/v3/smtp/email", "api-key: " + s.ApiKey, body);
}

// The only e-mail builder that can refuse, because the domain is a setting of its own. Basic auth
// always uses the fixed user "api".
TProviderCall Mailgun(const TMessage& m, const TJson& config) {
  TSender s = Sender(m, config);
  const std::string domain = Setting(config, "domain");
  if (domain.empty()) return Refuse("Enter your Mailgun domain.");
  TProviderCall call;
  call.Url = ServiceBase(TOutsideService::Mailgun) + "/v3/" + domain + "/messages";
  call.Headers = {BasicAuth("api", s.ApiKey)};
  call.ContentType = kForm;
  call.Body = "from=" + UrlEncode(s.FromName + " <" + s.FromEmail + ">") +
              "&to=" + UrlEncode(m.Recipient) + "&subject=" + UrlEncode(m.Subject) +
              "&text=" + UrlEncode(m.Text);
  return call;
}

// Postmark gets the bare sender address; FromName is built but not used here.
TProviderCall Postmark(const TMessage& m, const TJson& config) {
  TSender s = Sender(m, config);
  TJson body = TJson::object();
  body["From"] = s.FromEmail;
  body["To"] = m.Recipient;
  body["Subject"] = m.Subject;
  body["TextBody"] = m.Text;
  return JsonCall(TOutsideService::Postmark, "/email", "X-Postmark-Server-Token: " + s.ApiKey,
                  body);
}

// ---- WhatsApp ----
// Every WhatsApp provider gets the number in the "+254..." form SMS uses:
// a national "07..." number means nothing to them.

TProviderCall MetaCloud(const TMessage& m, const TJson& config) {
  // The phone number ID goes into the URL path; both settings are required.
  const std::string phone_id = Setting(config, "phoneNumberId");
  const std::string token = Setting(config, "accessToken");
  if (phone_id.empty() || token.empty())
    return Refuse("Save your Meta WhatsApp Phone Number ID & Access Key first.");
  TJson body = TJson::object();
  body["messaging_product"] = "whatsapp";
  // First put in the "+254..." form described above, then reduced to digits.
  body["to"] = DigitsOnly(NormalizeKenyanPhone(m.Recipient));
  body["type"] = "text";
  body["text"] = TJson::object({{"body", m.Text}});
  return JsonCall(TOutsideService::MetaGraph, "/v21.0/" + phone_id + "/messages",
                  "Authorization: Bearer " + token, body);
}

// Twilio marks WhatsApp addresses with a "whatsapp:" prefix on both ends; otherwise the call is
// the same as the SMS one.
TProviderCall TwilioWhatsApp(const TMessage& m, const TJson& config) {
  const std::string sid = Setting(config, "accountSid");
  const std::string token = Setting(config, "authToken");
  std::string from = Setting(config, "fromNumber");
  if (sid.empty() || token.empty() || from.empty())
    return Refuse("Save Twilio WhatsApp credentials first.");
  std::string to = m.Recipient;
  // rfind(prefix, 0) == 0 is a starts-with test. A recipient that already carries the prefix is
  // used unchanged and is not normalized.
  if (to.rfind("whatsapp:", 0) != 0) to = "whatsapp:" + NormalizeKenyanPhone(to);
  // The saved From number gets the prefix only when it lacks it, so either form may be stored.
  if (from.rfind("whatsapp:", 0) != 0) from = "whatsapp:" + from;
  return TwilioCall(sid, token, to, from, m.Text);
}

// The saved instance URL is used as the whole request URL, with no path added.
TProviderCall UltraMsg(const TMessage& m, const TJson& config) {
  const std::string instance_url = Setting(config, "instanceUrl");
  const std::string token = Setting(config, "accessToken");
  if (instance_url.empty() || token.empty())
    return Refuse("Save your WhatsApp Service Link & Access Key first.");
  TJson body = TJson::object();
  // The token is sent twice, in the body and as a Bearer header.
  body["token"] = token;
  body["to"] = NormalizeKenyanPhone(m.Recipient);
  body["body"] = m.Text;
  TProviderCall call;
  call.Url = instance_url;
  call.Headers = {"Authorization: Bearer " + token};
  call.ContentType = kJson;
  call.Body = DumpCompact(body);
  return call;
}

// "mspace", the default SMS key, has no row: HandleMessagingSend routes it to SendViaMspace first.
const TProvider kSmsProviders[] = {
    {"africastalking", "Africa's Talking", AfricasTalking, "SMS sent via Africa's Talking!",
     "Could not send via Africa's Talking (code %d). Please check your settings."},
    {"twilio", "Twilio", Twilio, "SMS sent via Twilio!",
     "Could not send via Twilio (code %d). Please check your settings."},
    {"vonage", "Vonage", Vonage, "SMS sent via Vonage!",
     "Could not send via Vonage (code %d). Please check your settings."},
    {"clicksend", "ClickSend", ClickSend, "SMS sent via ClickSend!",
     "Could not send via ClickSend (code %d). Please check your settings."},
};

constexpr char kEmailSent[] = "Email sent cleanly!";
constexpr char kEmailFailed[] = "Could not send email (code %d). Please check your email settings.";
// All e-mail rows share one success and one failure text; only Name, used in the unreachable text,
// differs.
const TProvider kEmailProviders[] = {
    {"resend", "Resend", Resend, kEmailSent, kEmailFailed},
    {"sendgrid", "SendGrid", SendGrid, kEmailSent, kEmailFailed},
    {"brevo", "Brevo", Brevo, kEmailSent, kEmailFailed},
    {"mailgun", "Mailgun", Mailgun, kEmailSent, kEmailFailed},
    {"postmark", "Postmark", Postmark, kEmailSent, kEmailFailed},
};

constexpr char kWaSent[] = "WhatsApp message sent!";
constexpr char kWaFailed[] =
    "Could not send WhatsApp message (code %d). Please check your settings.";
// "direct_wa" has no row; it is answered before the table is searched.
const TProvider kWhatsAppProviders[] = {
    {"meta_cloud", "Meta WhatsApp Cloud", MetaCloud, kWaSent, kWaFailed},
    {"twilio_wa", "Twilio WhatsApp", TwilioWhatsApp, kWaSent, kWaFailed},
    {"ultramsg", "UltraMsg", UltraMsg, kWaSent, kWaFailed},
};

// Linear search that returns the first row whose Key equals `key`, or nullptr for an unknown key.
// N is deduced from the array passed in.
template <size_t N>
const TProvider* FindProvider(const TProvider (&table)[N], const std::string& key) {
  for (const TProvider& p : table)
    if (key == p.Key) return &p;
  return nullptr;
}

// Builds the provider's request, sends it and words the answer. Every
// status from 200 to 399 counts as sent; the provider's own answer text is
// never passed on. No answer at all (the transport's error line and no
// status) is a connection problem, not a settings one.
std::string Send(const TProvider& provider, const TMessage& message, const TJson& config,
                 int& status) {
  // Building happens before anything is sent, so a refusal costs no network call.
  TProviderCall call = provider.Build(message, config);
  if (!call.Refusal.empty()) {
    // Missing settings are the caller's to fix, hence 422 rather than 502.
    status = 422;
    return RefusalText(call.Refusal);
  }
  std::string reply;
  // Starts at 0 so that "no status received" can be told apart after the call.
  int http_status = 0;
  bool ok = TVelkanManager::HttpRequest("POST", call.Url, call.Body, call.ContentType, kJson,
                                        call.Headers, reply, http_status);
  // Both conditions are needed. For example, 204 counts as sent, while ok with 401 falls through
  // to the failure text "code 401". Status keeps the caller's 200 here.
  if (ok && http_status >= 200 && http_status < 400) return Sent(provider.Sent);
  status = 502;
  // Transport failure: not ok, no status, and the reply holds curl's one-line error text.
  if (!ok && http_status == 0 && !reply.empty()) return RefusalText(UnreachableText(provider.Name));
  // Covers every other failure, including ok with a status of 400 or more. When not ok and the
  // reply is empty, the text reads "code 0".
  return RefusalText(WithCode(provider.FailPattern, http_status));
}

// The provider of a channel: the request's, else the stored one, else the
// channel's default. A blank request value counts as absent.
std::string ProviderKey(const TJson& body, const TJson& integrations, const char* stored_key,
                        const char* fallback) {
  std::string key = Trim(JsonText(body, "provider"));
  if (key.empty()) key = Trim(JsonTextOr(integrations, stored_key, fallback));
  return LowerAscii(key);
}

// Returns nullptr when integrations is not an object, lacks the key, or holds a non-object such as
// a string there. Callers answer each case with 422.
const TJson* ConfigObject(const TJson& integrations, const char* key) {
  if (!integrations.is_object() || !integrations.contains(key)) return nullptr;
  const TJson& config = integrations[key];
  return config.is_object() ? &config : nullptr;
}

}  // namespace

// Status starts at 200 and is overwritten only on refusal or failure. The channel defaults to
// "sms" and ignores case and surrounding spaces.
std::string TVelkanManager::HandleMessagingSend(const TJson& Body, int& Status) {
  Status = 200;
  const std::string channel = LowerAscii(Trim(JsonTextOr(Body, "channel", "sms")));
  TMessage message;
  message.Recipient = Trim(JsonText(Body, "recipient"));
  message.Text = Trim(JsonText(Body, "message"));
  message.Subject = Trim(JsonText(Body, "subject"));
  message.AppName = AppName;
  if (message.Subject.empty()) message.Subject = AppName + " Notification";
  // Checked before the settings are read, so an incomplete request never touches the store.
  if (message.Recipient.empty() || message.Text.empty()) {
    Status = 422;
    return RefusalText("Enter recipient and message first.");
  }
  TJson integrations;
  {
    // Lock is held only while the integrations are copied; the provider calls below run on the
    // copy without it.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    integrations = LoadIntegrations();
  }

  if (channel == "sms") {
    const std::string provider = ProviderKey(Body, integrations, "smsProvider", "mspace");
    // Decided before the config check, so mspace never needs smsProviderConfig.
    if (provider == "mspace")
      return SendViaMspace(Body, integrations, message.Recipient, message.Text, Status);
    // The config is checked before the provider lookup, so an unknown key with no saved config
    // gets the credentials message.
    const TJson* config = ConfigObject(integrations, "smsProviderConfig");
    if (!config) {
      Status = 422;
      return RefusalText("Save your SMS provider credentials first.");
    }
    const TProvider* p = FindProvider(kSmsProviders, provider);
    if (!p) {
      Status = 422;
      return RefusalText("Unsupported SMS provider.");
    }
    return Send(*p, message, *config, Status);
  }

  if (channel == "email") {
    const std::string provider = ProviderKey(Body, integrations, "emailProvider", "resend");
    const TJson* config = ConfigObject(integrations, "emailProviderConfig");
    if (!config) {
      Status = 422;
      return RefusalText("Save your Email provider settings first.");
    }
    // Applies to every e-mail provider and comes before the provider lookup, which lets Sender
    // skip these two checks.
    if (Setting(*config, "apiKey").empty() || Setting(*config, "fromEmail").empty()) {
      Status = 422;
      return RefusalText("Save your Email Service Key and From Email first.");
    }
    const TProvider* p = FindProvider(kEmailProviders, provider);
    if (!p) {
      Status = 422;
      return RefusalText("Choose Resend, SendGrid, Brevo, Mailgun, or Postmark.");
    }
    return Send(*p, message, *config, Status);
  }

  if (channel == "whatsapp") {
    const std::string provider = ProviderKey(Body, integrations, "waProvider", "direct_wa");
    // The default WhatsApp provider sends nothing; the answer only tells the screen to open
    // WhatsApp itself.
    if (provider == "direct_wa") {
      // The interface opens WhatsApp itself; nothing goes out from here.
      TJson answer = TJson::object();
      answer["ok"] = true;
      answer["directWa"] = true;
      answer["message"] = "Opening WhatsApp directly.";
      return DumpCompact(answer);
    }
    const TJson* config = ConfigObject(integrations, "waProviderConfig");
    if (!config) {
      Status = 422;
      return RefusalText("Save your WhatsApp Business settings first.");
    }
    const TProvider* p = FindProvider(kWhatsAppProviders, provider);
    if (!p) {
      Status = 422;
      return RefusalText("Unsupported WhatsApp provider.");
    }
    return Send(*p, message, *config, Status);
  }

  // Any channel other than sms, email or whatsapp, compared after trimming and lower-casing.
  Status = 422;
  return RefusalText("Unknown messaging channel.");
}
