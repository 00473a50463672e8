// Merchant payments: Paystack (M-Pesa prompt, else a checkout link) and
// PayPal checkout, started by the counter screen and then polled until the
// gateway confirms. Each payment a gateway accepted is recorded in the
// payments store, so its reference outlives the screen that started it, and
// each verification brings the recorded status up to date.
#include "suite/integrations/payments.h"

#include <openssl/rand.h>

#include <charconv>
#include <cmath>
#include <exception>

#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/launch.h"
#include "suite/access/rbac.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"
#include "suite/integrations/service_bases.h"

namespace {

// Type of the JSON bodies and the type passed as HttpRequest's fifth argument on every gateway
// call.
constexpr char kJson[] = "application/json";

// Paystack demands an e-mail address for every charge; counter customers
// rarely give one.
constexpr char kPlaceholderCustomerEmail[] = "customer@velkancode.com";

// Returned with status 200 by both verify handlers whenever the gateway cannot be reached or its
// answer is unusable, so polling simply continues.
constexpr char kPending[] = R"({"ok":true,"paid":false,"status":"pending"})";

// The newest payments are kept; older ones stay in the gateway's own
// dashboard.
constexpr size_t kPaymentLogLimit = 500;

constexpr char kAmountTooLarge[] = "Enter a payment amount of at most 100,000,000.00.";
constexpr char kNoLauncher[] =
    "No browser could be started on this computer to open the link (xdg-open is missing). Open "
    "the link in a browser yourself.";

// Adds "paid":false so a polling screen reads the refusal as not paid.
std::string VerifyRefusal(const std::string& error) {
  return RefusalText(error, {{"paid", false}});
}

// The amount as "%.2f" writes it, as a JSON number (1.5 for "1.50").
double TwoDecimals(double value) {
  const std::string text = Fixed2(value);
  double rounded = 0;
  std::from_chars(text.data(), text.data() + text.size(), rounded);
  return rounded;
}

// A request member as a number; 0 when absent or not a JSON number.
double JsonNumber(const TJson& body, const char* key) {
  if (!body.is_object()) return 0;
  auto it = body.find(key);
  return it != body.end() && it->is_number() ? it->get<double>() : 0;
}

// Returns a pointer into `doc`, valid only while `doc` lives. It is nullptr for a non-object or a
// missing key.
const TJson* Member(const TJson& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

// Only a JSON boolean true counts; "true" as a string or 1 does not.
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

// The merchant's PayPal app as saved on the integrations screen.
struct TPayPalCredentials {
  std::string id;
  std::string secret;
  // Defaults to "live". GetPayPalToken picks the sandbox only for "sandbox", compared without
  // regard to case.
  std::string mode;
  // The mode is not required, since a missing mode means live.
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

// Always two decimals, for example 7 gives "7.00". It returns "0.00" only if to_chars fails.
std::string Fixed2(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buf, end);
}

// "MERCH_", the local time to the second, "_" and a three-digit suffix. Two references made in the
// same second differ only by the suffix.
std::string MerchantReference() {
  return "MERCH_" + platform::FormatLocal(platform::Now(), "%Y%m%d%H%M%S") + "_" +
         std::to_string(ReferenceSuffix());
}

// Rejects NaN, infinities, zero, negatives and anything above kMaxPaymentAmount.
bool PaymentAmountInRange(double amount) {
  return std::isfinite(amount) && amount > 0 && amount <= kMaxPaymentAmount;
}

bool BrowserLinkAllowed(const std::string& link) {
  std::string lower = LowerAscii(link);
  if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0) return false;
  for (unsigned char c : link)
    if (c < 32 || c == '"' || c == '$' || c == '\'' || c == '`') return false;
  return true;
}

bool TVelkanManager::RecordPayment(const TJson& Payment) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson log = LoadArrayStore(kPaymentsFile);
  // Newest first at index 0; HandleCustomerPayments returns the log in this order.
  log.insert(log.begin(), Payment);
  while (log.size() > kPaymentLogLimit) log.erase(log.size() - 1);
  try {
    SaveStore(kPaymentsFile, log);
  } catch (const std::exception&) {
    // The gateway already has the payment: an error answer now would hide
    // the reference the clerk needs to follow it.
    return false;
  }
  return true;
}

// Changes only the first record whose reference matches. A reference no longer in the log, for
// example one trimmed away, changes nothing.
void TVelkanManager::UpdatePaymentStatus(const std::string& Reference, const std::string& Status,
                                         bool Paid) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson log = LoadArrayStore(kPaymentsFile);
  for (TJson& payment : log) {
    if (!payment.is_object() || JsonText(payment, "reference") != Reference) continue;
    // An unchanged status and paid flag skip the write, so repeated polls do not rewrite the
    // store.
    if (JsonText(payment, "status") == Status && JsonBool(payment, "paid", false) == Paid) return;
    payment["status"] = Status;
    payment["paid"] = Paid;
    payment["updatedAt"] = platform::LocalTimestamp();
    try {
      SaveStore(kPaymentsFile, log);
    } catch (const std::exception&) {
      // The gateway's answer still reaches the screen; the next
      // verification writes the status again.
    }
    return;
  }
}

// Returns the whole stored log, newest first, and only to grants that may view financials; others
// get 403.
std::string TVelkanManager::HandleCustomerPayments(const TAccessGrant& Grant, int& Status) {
  Status = 200;
  if (!Grant.CanViewFinancials) {
    Status = 403;
    return kRbacRestricted;
  }
  TJson answer = TJson::object();
  answer["ok"] = true;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    answer["payments"] = LoadArrayStore(kPaymentsFile);
  }
  return DumpCompact(answer);
}

std::string TVelkanManager::HandlePaystackCharge(const TJson& Body, int& Status) {
  Status = 200;
  std::string secret, currency;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TJson settings = LoadIntegrations();
    secret = Trim(JsonText(settings, "paystackSecretKey"));
    // The currency is upper-cased and defaults to "KES".
    currency = UpperAscii(Trim(JsonTextOr(settings, "paystackCurrency", "KES")));
  }
  if (secret.empty()) {
    Status = 422;
    return RefusalText(
        "Configure your Merchant Paystack Secret Key (sk_live_... or sk_test_...) in Paystack & "
        "Bulk SMS settings first.");
  }

  double amount = JsonNumber(Body, "amount");
  std::string phone = NormalizeKenyanPhone(JsonText(Body, "phone"));
  std::string email = Trim(JsonText(Body, "email"));
  // Any value without '@' counts as no e-mail and is replaced by the placeholder.
  if (email.find('@') == std::string::npos) email = kPlaceholderCustomerEmail;
  std::string description = Trim(JsonText(Body, "description"));
  if (description.empty()) description = AppName + " Customer Payment";
  // Made before validation; it is used only if the gateway accepts the charge.
  std::string reference = MerchantReference();

  // Written as a negation so NaN is refused here too.
  if (!(amount > 0)) {
    Status = 422;
    return RefusalText("Enter a payment amount greater than zero.");
  }
  // Checked before the conversion to minor units, which has no room for
  // an amount near the limits of a double.
  if (!PaymentAmountInRange(amount)) {
    Status = 422;
    return RefusalText(kAmountTooLarge);
  }
  const long long minor = MinorUnits(amount);
  const std::string base = ServiceBase(TOutsideService::Paystack);
  std::string answer;
  int code = 0;

  // Built once for both paths. The checkout path changes only "method" before saving.
  TJson record = TJson::object();
  record["reference"] = reference;
  record["provider"] = "paystack";
  record["method"] = "mpesa";
  record["amount"] = TwoDecimals(amount);
  record["currency"] = currency;
  // The phone when given, otherwise a real e-mail address; the placeholder is never stored.
  record["customer"] = !phone.empty() ? phone : email != kPlaceholderCustomerEmail ? email : "";
  record["description"] = description;
  record["status"] = "pending";
  record["paid"] = false;
  record["createdAt"] = platform::LocalTimestamp();
  record["updatedAt"] = record["createdAt"];

  // The direct M-Pesa charge is tried only with a phone number and without hostedOnly. If it fails
  // or is skipped, control falls through to the checkout link.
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
      // Recorded only after the gateway accepted; RecordPayment's result does not change the
      // reply.
      RecordPayment(record);
      TJson reply = TJson::object();
      reply["ok"] = true;
      reply["reference"] = reference;
      reply["phone"] = phone;
      reply["amount"] = TwoDecimals(amount);
      reply["message"] =
          "M-Pesa STK prompt sent to customer (" + phone + "). Watching for confirmation...";
      return DumpCompact(reply);
    }
  }

  // The checkout request carries no phone or metadata, only the payer e-mail, amount, currency and
  // reference.
  TJson init = TJson::object();
  init["email"] = email;
  init["amount"] = minor;
  init["currency"] = currency;
  init["reference"] = reference;
  const bool answered = HttpRequest("POST", base + "/transaction/initialize", DumpCompact(init),
                                    kJson, kJson, Bearer(secret), answer, code);
  if (answered) {
    TJson doc = ParseJsonLimited(answer);
    const TJson* data = Member(doc, "data");
    const TJson* url = data ? Member(*data, "authorization_url") : nullptr;
    if (StatusTrue(doc) && url) {
      // A non-string URL is passed on as its JSON text.
      std::string link = url->is_string() ? url->get<std::string>() : url->dump();
      record["method"] = "checkout";
      RecordPayment(record);
      TJson reply = TJson::object();
      reply["ok"] = true;
      reply["fallback_checkout"] = true;
      reply["reference"] = reference;
      reply["authorization_url"] = link;
      reply["message"] =
          "Paystack checkout link ready. Watching live for customer payment confirmation...";
      return DumpCompact(reply);
    }
  }
  // Both a failed or unusable initialize answer and a transport failure end here with 502.
  Status = 502;
  // The transport's error line and no status: Paystack never saw the key.
  if (!answered && code == 0 && !answer.empty()) return RefusalText(UnreachableText("Paystack"));
  return RefusalText(
      "Paystack rejected customer charge initiation. Check your Merchant Paystack Secret Key and "
      "currency.");
}

// Status stays 200 for every gateway outcome; only a missing reference or key gives 422.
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
  // The reference is URL-encoded into the path. A failed request reads as still pending, not as an
  // error.
  if (!HttpRequest(
          "GET",
          ServiceBase(TOutsideService::Paystack) + "/transaction/verify/" + UrlEncode(reference),
          "", "", kJson, Bearer(secret), answer, code))
    return kPending;
  TJson doc = ParseJsonLimited(answer);
  const TJson* data = Member(doc, "data");
  if (!data || !data->is_object()) return kPending;

  // Lower-cased, defaulting to "pending"; only "success" counts as paid.
  std::string status = LowerAscii(JsonTextOr(*data, "status", "pending"));
  std::string gateway = JsonText(*data, "gateway_response");
  const TJson* minor = Member(*data, "amount");
  // The gateway reports minor units, so 150050 becomes 1500.5 below. A missing or non-number
  // amount gives 0.
  long long units = minor && minor->is_number() ? minor->get<long long>() : 0;
  bool paid = status == "success";
  // Runs on every successful verify, so the stored status follows the gateway's.
  UpdatePaymentStatus(reference, status, paid);
  TJson reply = TJson::object();
  reply["ok"] = true;
  reply["paid"] = paid;
  reply["status"] = status;
  reply["reference"] = reference;
  reply["amount"] = TwoDecimals(static_cast<double>(units) / 100);
  reply["gateway_response"] = gateway;
  return DumpCompact(reply);
}

bool TVelkanManager::GetPayPalToken(const std::string& ClientId, const std::string& ClientSecret,
                                    const std::string& Mode, std::string& ApiBase,
                                    std::string& AccessToken, std::string& Error) {
  // Outputs are cleared first, so on failure AccessToken is empty and Error holds the reason;
  // ApiBase is always set.
  AccessToken.clear();
  Error.clear();
  ApiBase = LowerAscii(Trim(Mode)) == "sandbox" ? ServiceBase(TOutsideService::PayPalSandbox)
                                                : ServiceBase(TOutsideService::PayPalLive);
  const std::string credentials = platform::Base64Encode(ClientId + ":" + ClientSecret);
  std::string answer;
  int code = 0;
  // A false return from HttpRequest is reported as PayPal being unreachable.
  if (!HttpRequest("POST", ApiBase + "/v1/oauth2/token", "grant_type=client_credentials",
                   "application/x-www-form-urlencoded", kJson,
                   {"Authorization: Basic " + credentials}, answer, code)) {
    Error = UnreachableText("PayPal");
    return false;
  }
  TJson doc = ParseJsonLimited(answer);
  // A discarded value marks an answer that could not be parsed.
  if (doc.is_discarded()) {
    Error = "Invalid PayPal token response.";
    return false;
  }
  AccessToken = JsonText(doc, "access_token");
  // A parsed answer without a token is read as rejected credentials.
  if (AccessToken.empty()) {
    Error = "PayPal rejected Merchant Client ID / Secret.";
    return false;
  }
  return true;
}

// Checks run in this order: amount, range, saved credentials, token, then order creation. The
// first failure decides the answer.
std::string TVelkanManager::HandlePayPalCreate(const TJson& Body, int& Status) {
  Status = 200;
  double amount = JsonNumber(Body, "amountUsd");
  std::string description = Trim(JsonText(Body, "description"));
  if (description.empty()) description = AppName + " Customer Payment";
  if (!(amount > 0)) {
    Status = 422;
    return RefusalText("Enter a valid USD amount greater than 0.");
  }
  if (!PaymentAmountInRange(amount)) {
    Status = 422;
    return RefusalText(kAmountTooLarge);
  }
  TPayPalCredentials paypal;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    paypal = ReadPayPalCredentials(LoadIntegrations());
  }
  if (!paypal.Complete()) {
    Status = 422;
    return RefusalText("Save your Merchant PayPal Client ID and Secret Key above first.");
  }
  std::string base, token, error;
  if (!GetPayPalToken(paypal.id, paypal.secret, paypal.mode, base, token, error)) {
    Status = 502;
    return RefusalText(error);
  }

  TJson unit = TJson::object();
  unit["description"] = description;
  // PayPal gets the amount as two-decimal text, for example 19.999 becomes "20.00".
  unit["amount"] = {{"currency_code", "USD"}, {"value", Fixed2(amount)}};
  TJson order = TJson::object();
  order["intent"] = "CAPTURE";
  order["purchase_units"] = TJson::array({unit});
  order["application_context"] = {{"shipping_preference", "NO_SHIPPING"},
                                  {"user_action", "PAY_NOW"}};
  std::string answer;
  int code = 0;
  if (!HttpRequest("POST", base + "/v2/checkout/orders", DumpCompact(order), kJson, kJson,
                   Bearer(token), answer, code)) {
    Status = 502;
    // The same distinction Send makes: no status with curl's error text means unreachable,
    // anything else means the order failed.
    return RefusalText(code == 0 && !answer.empty() ? UnreachableText("PayPal")
                                                    : "Could not create PayPal order.");
  }
  TJson doc = ParseJsonLimited(answer);
  std::string order_id = JsonText(doc, "id");
  std::string approve;
  // The first link whose rel is "approve" is taken; later ones are ignored.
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
    return RefusalText(
        "PayPal did not return an approval link. Verify your Merchant PayPal credentials.");
  }
  // Keyed by PayPal's order ID, which is what HandlePayPalVerify passes to UpdatePaymentStatus.
  TJson record = TJson::object();
  record["reference"] = order_id;
  record["provider"] = "paypal";
  record["method"] = "checkout";
  record["amount"] = TwoDecimals(amount);
  record["currency"] = "USD";
  record["customer"] = "";
  record["description"] = description;
  record["status"] = "created";
  record["paid"] = false;
  record["createdAt"] = platform::LocalTimestamp();
  record["updatedAt"] = record["createdAt"];
  RecordPayment(record);
  // Whether the browser opened does not change the reply, which always carries approve_url.
  if (JsonBool(Body, "openBrowser", false)) OpenUrl(approve);
  TJson reply = TJson::object();
  reply["ok"] = true;
  reply["orderId"] = order_id;
  reply["approve_url"] = approve;
  reply["amountUsd"] = TwoDecimals(amount);
  reply["message"] =
      "PayPal checkout opened ($" + Fixed2(amount) + " USD). Watching live for confirmation...";
  return DumpCompact(reply);
}

// Every outcome after the order ID check answers 200, so the screen's polling continues.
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
  // Token or transport failures read as pending rather than as errors.
  if (!GetPayPalToken(paypal.id, paypal.secret, paypal.mode, base, token, error)) return kPending;
  const std::string order_url = base + "/v2/checkout/orders/" + UrlEncode(order_id);
  std::string answer;
  int code = 0;
  if (!HttpRequest("GET", order_url, "", "", kJson, Bearer(token), answer, code)) return kPending;

  std::string status = "PENDING";
  TJson doc = ParseJsonLimited(answer);
  // An unparsable answer or one without a status keeps "PENDING".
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
  // Stored in lower case, for example "completed", as the reply below also sends it.
  UpdatePaymentStatus(order_id, LowerAscii(status), paid);
  TJson reply = TJson::object();
  reply["ok"] = true;
  reply["paid"] = paid;
  reply["status"] = LowerAscii(status);
  reply["reference"] = order_id;
  return DumpCompact(reply);
}

// Trims, then applies the same link check as HandleOpenUrl; returns false when the link is
// rejected.
bool TVelkanManager::OpenUrl(const std::string& Link) {
  std::string link = Trim(Link);
  if (!BrowserLinkAllowed(link)) return false;
  return platform::OpenInBrowser(link);
}

// Both a rejected link and a failed launch answer 422 with "opened":false; only the message
// differs.
std::string TVelkanManager::HandleOpenUrl(const TJson& Body, int& Status) {
  Status = 200;
  const std::string link = Trim(JsonText(Body, "url"));
  if (!BrowserLinkAllowed(link)) {
    Status = 422;
    return RefusalText("Invalid or unsupported browser URL.", {{"opened", false}});
  }
  if (!platform::OpenInBrowser(link)) {
    Status = 422;
    return RefusalText(kNoLauncher, {{"opened", false}});
  }
  return R"({"ok":true,"opened":true})";
}
