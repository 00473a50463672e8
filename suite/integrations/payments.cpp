// Merchant payments: Paystack (M-Pesa prompt, else a checkout link) and
// PayPal checkout, started by the counter screen and then polled until the
// gateway confirms. Nothing is stored; the reference or order id the screen
// holds is the only link between start and verification.
#include "suite/integrations/payments.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cmath>

#include "platform/clock.h"
#include "platform/launch.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/uvelkan.h"
#include "suite/integrations/service_bases.h"

namespace {

constexpr char kJson[] = "application/json";

// Paystack demands an e-mail address for every charge; counter customers
// rarely give one.
constexpr char kPlaceholderCustomerEmail[] = "customer@velkancode.com";

constexpr char kPending[] = R"({"ok":true,"paid":false,"status":"pending"})";

std::string Refusal(const std::string& error) {
  TJson answer = TJson::object();
  answer["ok"] = false;
  answer["error"] = error;
  return DumpCompact(answer);
}

std::string VerifyRefusal(const std::string& error) {
  TJson answer = TJson::object();
  answer["ok"] = false;
  answer["paid"] = false;
  answer["error"] = error;
  return DumpCompact(answer);
}

// A JSON string literal, quotes included.
std::string Quoted(const std::string& text) { return DumpCompact(TJson(text)); }

// A request member as a number; 0 when absent or not a JSON number.
double JsonNumber(const TJson& body, const char* key) {
  if (!body.is_object()) return 0;
  auto it = body.find(key);
  return it != body.end() && it->is_number() ? it->get<double>() : 0;
}

const TJson* Member(const TJson& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

bool StatusTrue(const TJson& answer) {
  const TJson* status = Member(answer, "status");
  return status && status->is_boolean() && status->get<bool>();
}

std::vector<std::string> Bearer(const std::string& token) {
  return {"Authorization: Bearer " + token};
}

// Three random decimal digits, 100..998. Not a secret, but the system's
// generator costs nothing here and needs no seeding.
int ReferenceSuffix() {
  unsigned char bytes[4] = {};
  RAND_bytes(bytes, sizeof bytes);
  unsigned value = (unsigned{bytes[0]} << 24) | (unsigned{bytes[1]} << 16) |
                   (unsigned{bytes[2]} << 8) | unsigned{bytes[3]};
  return 100 + static_cast<int>(value % 899);
}

std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

// The merchant's PayPal app as saved on the integrations screen.
struct TPayPalCredentials {
  std::string id;
  std::string secret;
  std::string mode;
  bool Complete() const { return !id.empty() && !secret.empty(); }
};

TPayPalCredentials ReadPayPalCredentials(const TJson& settings) {
  TPayPalCredentials c;
  c.id = Trim(JsonText(settings, "paypalClientId"));
  c.secret = Trim(JsonText(settings, "paypalClientSecret"));
  c.mode = Trim(JsonTextOr(settings, "paypalMode", "live"));
  return c;
}

}  // namespace

long long MinorUnits(double amount) {
  double scaled = amount * 100;
  double floor = std::floor(scaled);
  double rest = scaled - floor;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(floor, 2) != 0)) floor += 1;
  return static_cast<long long>(floor);
}

std::string Fixed2(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buf, end);
}

std::string MerchantReference() {
  return "MERCH_" + platform::FormatLocal(platform::Now(), "%Y%m%d%H%M%S") + "_" +
         std::to_string(ReferenceSuffix());
}

bool BrowserLinkAllowed(const std::string& link) {
  std::string lower = LowerAscii(link);
  if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0) return false;
  for (unsigned char c : link)
    if (c < 32 || c == '"' || c == '$' || c == '\'' || c == '`') return false;
  return true;
}

std::string TVelkanManager::HandlePaystackCharge(const TJson& Body, int& Status) {
  Status = 200;
  std::string secret, currency;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TJson settings = LoadIntegrations();
    secret = Trim(JsonText(settings, "paystackSecretKey"));
    currency = UpperAscii(Trim(JsonTextOr(settings, "paystackCurrency", "KES")));
  }
  if (secret.empty()) {
    Status = 422;
    return Refusal(
        "Configure your Merchant Paystack Secret Key (sk_live_... or sk_test_...) in Paystack & "
        "Bulk SMS settings first.");
  }

  double amount = JsonNumber(Body, "amount");
  std::string phone = NormalizeKenyanPhone(JsonText(Body, "phone"));
  std::string email = Trim(JsonText(Body, "email"));
  if (email.find('@') == std::string::npos) email = kPlaceholderCustomerEmail;
  std::string description = Trim(JsonText(Body, "description"));
  if (description.empty()) description = AppName + " Customer Payment";
  std::string reference = MerchantReference();

  if (!(amount > 0)) {
    Status = 422;
    return Refusal("Enter a payment amount greater than zero.");
  }
  const long long minor = MinorUnits(amount);
  const std::string base = ServiceBase(TOutsideService::Paystack);
  std::string answer;
  int code = 0;

  if (!JsonBool(Body, "hostedOnly", false) && !phone.empty()) {
    TJson charge = TJson::object();
    charge["email"] = email;
    charge["amount"] = minor;
    charge["currency"] = currency;
    charge["reference"] = reference;
    charge["mobile_money"] = {{"phone", phone}, {"provider", "mpesa"}};
    charge["metadata"] = {{"description", description}, {"app_slug", AppSlug}};
    // Only the gateway's own "status" decides; its HTTP status does not.
    if (HttpRequest("POST", base + "/charge", DumpCompact(charge), kJson, kJson, Bearer(secret),
                    answer, code) &&
        StatusTrue(ParseJsonLimited(answer))) {
      return R"({"ok":true,"reference":)" + Quoted(reference) + R"(,"phone":)" + Quoted(phone) +
             R"(,"amount":)" + Fixed2(amount) + R"(,"message":)" +
             Quoted("M-Pesa STK prompt sent to customer (" + phone +
                    "). Watching for confirmation...") +
             "}";
    }
  }

  TJson init = TJson::object();
  init["email"] = email;
  init["amount"] = minor;
  init["currency"] = currency;
  init["reference"] = reference;
  if (HttpRequest("POST", base + "/transaction/initialize", DumpCompact(init), kJson, kJson,
                  Bearer(secret), answer, code)) {
    TJson doc = ParseJsonLimited(answer);
    const TJson* data = Member(doc, "data");
    const TJson* url = data ? Member(*data, "authorization_url") : nullptr;
    if (StatusTrue(doc) && url) {
      std::string link = url->is_string() ? url->get<std::string>() : url->dump();
      return R"({"ok":true,"fallback_checkout":true,"reference":)" + Quoted(reference) +
             R"(,"authorization_url":)" + Quoted(link) +
             R"(,"message":"Paystack checkout link ready. Watching live for customer payment )"
             R"(confirmation..."})";
    }
  }
  Status = 502;
  return Refusal(
      "Paystack rejected customer charge initiation. Check your Merchant Paystack Secret Key and "
      "currency.");
}

std::string TVelkanManager::HandlePaystackVerify(const std::string& Reference, int& Status) {
  Status = 200;
  std::string reference = Trim(Reference);
  if (reference.empty()) {
    Status = 422;
    return VerifyRefusal("Missing reference.");
  }
  std::string secret;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    secret = Trim(JsonText(LoadIntegrations(), "paystackSecretKey"));
  }
  if (secret.empty()) {
    Status = 422;
    return VerifyRefusal("Merchant Paystack Secret Key not configured.");
  }

  std::string answer;
  int code = 0;
  if (!HttpRequest(
          "GET",
          ServiceBase(TOutsideService::Paystack) + "/transaction/verify/" + UrlEncode(reference),
          "", "", kJson, Bearer(secret), answer, code))
    return kPending;
  TJson doc = ParseJsonLimited(answer);
  const TJson* data = Member(doc, "data");
  if (!data || !data->is_object()) return kPending;

  std::string status = LowerAscii(JsonTextOr(*data, "status", "pending"));
  std::string gateway = JsonText(*data, "gateway_response");
  const TJson* minor = Member(*data, "amount");
  long long units = minor && minor->is_number() ? minor->get<long long>() : 0;
  bool paid = status == "success";
  return std::string(R"({"ok":true,"paid":)") + (paid ? "true" : "false") + R"(,"status":)" +
         Quoted(status) + R"(,"reference":)" + Quoted(reference) + R"(,"amount":)" +
         Fixed2(static_cast<double>(units) / 100) + R"(,"gateway_response":)" + Quoted(gateway) +
         "}";
}

bool TVelkanManager::GetPayPalToken(const std::string& ClientId, const std::string& ClientSecret,
                                    const std::string& Mode, std::string& ApiBase,
                                    std::string& AccessToken, std::string& Error) {
  AccessToken.clear();
  Error.clear();
  ApiBase = LowerAscii(Trim(Mode)) == "sandbox" ? ServiceBase(TOutsideService::PayPalSandbox)
                                                : ServiceBase(TOutsideService::PayPalLive);
  std::string credentials = Base64(ClientId + ":" + ClientSecret);
  std::erase_if(credentials, [](char c) { return c == '\r' || c == '\n'; });
  std::string answer;
  int code = 0;
  if (!HttpRequest("POST", ApiBase + "/v1/oauth2/token", "grant_type=client_credentials",
                   "application/x-www-form-urlencoded", kJson,
                   {"Authorization: Basic " + credentials}, answer, code)) {
    Error = "Could not connect to PayPal OAuth2 server.";
    return false;
  }
  TJson doc = ParseJsonLimited(answer);
  if (doc.is_discarded()) {
    Error = "Invalid PayPal token response.";
    return false;
  }
  AccessToken = JsonText(doc, "access_token");
  if (AccessToken.empty()) {
    Error = "PayPal rejected Merchant Client ID / Secret.";
    return false;
  }
  return true;
}

std::string TVelkanManager::HandlePayPalCreate(const TJson& Body, int& Status) {
  Status = 200;
  double amount = JsonNumber(Body, "amountUsd");
  std::string description = Trim(JsonText(Body, "description"));
  if (description.empty()) description = AppName + " Customer Payment";
  if (!(amount > 0)) {
    Status = 422;
    return Refusal("Enter a valid USD amount greater than 0.");
  }
  TPayPalCredentials paypal;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    paypal = ReadPayPalCredentials(LoadIntegrations());
  }
  if (!paypal.Complete()) {
    Status = 422;
    return Refusal("Save your Merchant PayPal Client ID and Secret Key above first.");
  }
  std::string base, token, error;
  if (!GetPayPalToken(paypal.id, paypal.secret, paypal.mode, base, token, error)) {
    Status = 502;
    return Refusal(error);
  }

  std::string order =
      R"({"intent":"CAPTURE","purchase_units":[{"description":)" + Quoted(description) +
      R"(,"amount":{"currency_code":"USD","value":")" + Fixed2(amount) +
      R"("}}],"application_context":{"shipping_preference":"NO_SHIPPING","user_action":"PAY_NOW"}})";
  std::string answer;
  int code = 0;
  if (!HttpRequest("POST", base + "/v2/checkout/orders", order, kJson, kJson, Bearer(token), answer,
                   code)) {
    Status = 502;
    return Refusal("Could not create PayPal order.");
  }
  TJson doc = ParseJsonLimited(answer);
  std::string order_id = JsonText(doc, "id");
  std::string approve;
  if (const TJson* links = Member(doc, "links"); links && links->is_array()) {
    for (const TJson& link : *links) {
      if (link.is_object() && JsonText(link, "rel") == "approve") {
        approve = JsonText(link, "href");
        break;
      }
    }
  }
  if (order_id.empty() || approve.empty()) {
    Status = 502;
    return Refusal(
        "PayPal did not return an approval link. Verify your Merchant PayPal credentials.");
  }
  if (JsonBool(Body, "openBrowser", false)) OpenUrl(approve);
  return R"({"ok":true,"orderId":)" + Quoted(order_id) + R"(,"approve_url":)" + Quoted(approve) +
         R"(,"amountUsd":)" + Fixed2(amount) + R"(,"message":"PayPal checkout opened ($)" +
         Fixed2(amount) + R"( USD). Watching live for confirmation..."})";
}

std::string TVelkanManager::HandlePayPalVerify(const std::string& OrderId, int& Status) {
  Status = 200;
  std::string order_id = Trim(OrderId);
  if (order_id.empty()) {
    Status = 422;
    return VerifyRefusal("Missing orderId.");
  }
  TPayPalCredentials paypal;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    paypal = ReadPayPalCredentials(LoadIntegrations());
  }
  // 200, not 422: the screen keeps polling and shows the sentence.
  if (!paypal.Complete()) return VerifyRefusal("Merchant PayPal credentials not configured.");

  std::string base, token, error;
  if (!GetPayPalToken(paypal.id, paypal.secret, paypal.mode, base, token, error)) return kPending;
  const std::string order_url = base + "/v2/checkout/orders/" + UrlEncode(order_id);
  std::string answer;
  int code = 0;
  if (!HttpRequest("GET", order_url, "", "", kJson, Bearer(token), answer, code)) return kPending;

  std::string status = "PENDING";
  TJson doc = ParseJsonLimited(answer);
  if (doc.is_object()) status = UpperAscii(JsonTextOr(doc, "status", "PENDING"));
  // The first poll that sees the buyer's approval captures the money; a
  // second concurrent capture is refused by PayPal and the next poll reads
  // COMPLETED.
  if (status == "APPROVED" && HttpRequest("POST", order_url + "/capture", "{}", kJson, kJson,
                                          Bearer(token), answer, code)) {
    TJson captured = ParseJsonLimited(answer);
    if (captured.is_object()) status = UpperAscii(JsonTextOr(captured, "status", status));
  }
  bool paid = status == "COMPLETED";
  return std::string(R"({"ok":true,"paid":)") + (paid ? "true" : "false") + R"(,"status":)" +
         Quoted(LowerAscii(status)) + R"(,"reference":)" + Quoted(order_id) + "}";
}

bool TVelkanManager::OpenUrl(const std::string& Link) {
  std::string link = Trim(Link);
  if (!BrowserLinkAllowed(link)) return false;
  return platform::OpenInBrowser(link);
}

std::string TVelkanManager::HandleOpenUrl(const TJson& Body, int& Status) {
  Status = 200;
  if (OpenUrl(Trim(JsonText(Body, "url")))) return R"({"ok":true,"opened":true})";
  Status = 422;
  return R"({"ok":false,"opened":false,"error":"Invalid or unsupported browser URL."})";
}
