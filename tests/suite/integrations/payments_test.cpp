#include <limits>
#include <regex>

#include "platform/clock.h"
#include "suite/integrations/payments.h"
#include "tests/suite/integrations/vendor_fixture.h"

namespace {

constexpr char kCharge[] = "/api/velkan/customer-paystack/charge";
constexpr char kPaystackVerify[] = "/api/velkan/customer-paystack/verify";
constexpr char kPayPalCreate[] = "/api/velkan/customer-paypal/create";
constexpr char kPayPalVerify[] = "/api/velkan/customer-paypal/verify";
constexpr char kOpenUrl[] = "/api/velkan/open-url";
constexpr char kPayments[] = "/api/velkan/customer-payments";

constexpr char kPaystackRejected[] =
    R"({"ok":false,"error":"Paystack rejected customer charge initiation. Check your Merchant )"
    R"(Paystack Secret Key and currency."})";
constexpr char kPending[] = R"({"ok":true,"paid":false,"status":"pending"})";

TEST(PaymentHelpers, MinorUnitsRoundHalfToEven) {
  const std::pair<double, long long> cases[] = {
      {0.125, 12}, {0.375, 38}, {99.999, 10000}, {2.5, 250}, {0.005, 0}, {1500, 150000},
  };
  for (auto [amount, minor] : cases) EXPECT_EQ(MinorUnits(amount), minor) << amount;
}

TEST(PaymentHelpers, Fixed2IgnoresTheLocale) {
  std::locale::global(std::locale(std::locale::classic(), new std::numpunct<char>()));
  EXPECT_EQ(Fixed2(1.5), "1.50");
  EXPECT_EQ(Fixed2(1234567.891), "1234567.89");
  EXPECT_EQ(Fixed2(0), "0.00");
  std::locale::global(std::locale::classic());
}

TEST(PaymentHelpers, BrowserLinkChecks) {
  const std::pair<const char*, bool> cases[] = {
      {"https://www.paypal.com/checkoutnow?token=5O190127TN364715T", true},
      {"HTTP://example.com/a?b=c&d=e", true},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:/example.com", false},
      {"https://example.com/a\tb", false},
      {"https://example.com/\x7f", true},  // only codes below 32 are control characters here
      {"https://example.com/$(id)", false},
      {"https://example.com/it's", false},
      {"https://example.com/`id`", false},
      {"https://example.com/\"x\"", false},
  };
  for (auto [link, allowed] : cases) EXPECT_EQ(BrowserLinkAllowed(link), allowed) << link;
}

class PaystackTest : public VendorTest {
 protected:
  void SetUp() override {
    VendorTest::SetUp();
    Store({{"paystackSecretKey", " sk_test_abc "}, {"paystackCurrency", " kes "}});
  }
};

TEST_F(PaystackTest, RefusesWithoutSecretOrAmount) {
  Reply r = Post(kCharge, {{"amount", 0}, {"phone", "0712345678"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"Enter a payment amount greater than zero."})");
  r = Post(kCharge, {{"amount", "250"}, {"phone", "0712345678"}});  // a text is no number
  EXPECT_EQ(r.status, 422);

  Store({{"paystackSecretKey", "  "}});
  r = Post(kCharge, {{"amount", 250}, {"phone", "0712345678"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body,
            R"({"ok":false,"error":"Configure your Merchant Paystack Secret Key (sk_live_... or )"
            R"(sk_test_...) in Paystack & Bulk SMS settings first."})");
  r = Get(kPaystackVerify, "reference=MERCH_1");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body,
            R"({"ok":false,"paid":false,"error":"Merchant Paystack Secret Key not configured."})");
  r = Get(kPaystackVerify, "reference=");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"({"ok":false,"paid":false,"error":"Missing reference."})");
  EXPECT_EQ(fake_.RequestCount(), 0u);
}

TEST_F(PaystackTest, MpesaPromptAccepted) {
  platform::PinClock(platform::LocalTimePoint(2026, 3, 4, 5, 6, 7));
  fake_.Route("POST", "/paystack/charge", {.status = 400, .body = R"({"status":true})"});
  Reply r = Post(kCharge, {{"amount", 0.125}, {"phone", "0712 345 678"}, {"email", "no-at-sign"}});
  platform::PinClock(std::nullopt);

  ASSERT_EQ(fake_.RequestCount(), 1u);  // the prompt took it: no checkout fallback
  fakes::TFakeRequest got = fake_.Last();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got.body, m, std::regex(R"(MERCH_20260304050607_(\d{3}))")));
  const std::string reference = m.str(0);
  int suffix = std::stoi(m.str(1));
  EXPECT_TRUE(suffix >= 100 && suffix <= 998) << suffix;
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.Header("Authorization"), "Bearer sk_test_abc");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.Header("Accept"), "application/json");
  EXPECT_EQ(got.body, R"({"email":"customer@velkancode.com","amount":12,"currency":"KES",)"
                      R"("reference":")" +
                          reference +
                          R"(","mobile_money":{"phone":"+254712345678","provider":"mpesa"},)"
                          R"("metadata":{"description":"Tarovelo Fleet Customer Payment",)"
                          R"("app_slug":"tarovelo-fleet"}})"
                          "\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"reference":")" + reference +
                        R"(","phone":"+254712345678","amount":0.12,"message":"M-Pesa STK prompt )"
                        R"(sent to customer (+254712345678). Watching for confirmation..."})");
}

TEST_F(PaystackTest, CheckoutLinkWhenThePromptIsNotPossible) {
  fake_.Route("POST", "/paystack/charge", {.body = R"({"status":false,"message":"no"})"});
  fake_.Route("POST", "/paystack/transaction/initialize",
              {.body = R"({"status":true,"data":{"authorization_url":"https://pay.example/x1"}})"});
  struct Case {
    TJson body;
    size_t requests;  // 1: straight to checkout; 2: prompt refused first
    long long minor;
  };
  const Case cases[] = {
      {{{"amount", 0.375}, {"phone", "0712345678"}}, 2, 38},
      {{{"amount", 99.999}, {"phone", "0712345678"}, {"hostedOnly", true}}, 1, 10000},
      {{{"amount", 10}, {"phone", " "}, {"email", " pay@fleet.co.ke "}}, 1, 1000},
  };
  for (const Case& c : cases) {
    fake_.ClearRequests();
    Reply r = Post(kCharge, c.body);
    ASSERT_EQ(fake_.RequestCount(), c.requests) << c.body;
    fakes::TFakeRequest got = fake_.Last();
    EXPECT_EQ(got.path, "/paystack/transaction/initialize");
    TJson sent = TJson::parse(got.body);
    std::string email = c.body.contains("email") ? "pay@fleet.co.ke" : "customer@velkancode.com";
    EXPECT_EQ(got.body, R"({"email":")" + email + R"(","amount":)" + std::to_string(c.minor) +
                            R"(,"currency":"KES","reference":")" +
                            sent["reference"].get<std::string>() + "\"}\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true,"fallback_checkout":true,"reference":")" +
                          sent["reference"].get<std::string>() +
                          R"(","authorization_url":"https://pay.example/x1","message":"Paystack )"
                          R"(checkout link ready. Watching live for customer payment )"
                          R"(confirmation..."})");
  }
}

TEST_F(PaystackTest, NeitherWayAccepted) {
  fake_.Route("POST", "/paystack/charge", {.status = 500, .body = "oops"});
  fake_.Route("POST", "/paystack/transaction/initialize", {.body = R"({"status":true,"data":{}})"});
  Reply r = Post(kCharge, {{"amount", 5}, {"phone", "0712345678"}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, kPaystackRejected);

  // Nothing answering is no rejection: the key was never tried.
  ScopedEnv gone("VELKAN_PAYSTACK_BASE", kUnreachable);
  r = Post(kCharge, {{"amount", 5}, {"phone", "0712345678"}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body,
            R"({"ok":false,"error":"The engine could not reach Paystack: check the internet )"
            R"(connection."})");
}

TEST_F(PaystackTest, VerifyAnswers) {
  struct Case {
    const char* answer;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"status":true,"data":{"status":"SuCCess","amount":150,"gateway_response":"Approved"}})",
       R"({"ok":true,"paid":true,"status":"success","reference":"MERCH 7","amount":1.50,)"
       R"("gateway_response":"Approved"})"},
      {R"({"status":true,"data":{"status":"abandoned"}})",
       R"({"ok":true,"paid":false,"status":"abandoned","reference":"MERCH 7","amount":0.00,)"
       R"("gateway_response":""})"},
      {R"({"status":false,"message":"Transaction reference not found"})", kPending},
      {"<html>busy</html>", kPending},
  };
  for (const Case& c : cases) {
    fake_.Answer({.status = 404, .body = c.answer});
    Reply r = Get(kPaystackVerify, "Reference=MERCH 7 ");
    EXPECT_EQ(r.status, 200);
    // The same members in the same order; amounts are JSON numbers (1.50
    // arrives as 1.5).
    EXPECT_EQ(TJson::parse(r.body), TJson::parse(c.expected)) << c.answer;
  }
  fakes::TFakeRequest got = fake_.Last();
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.path, "/paystack/transaction/verify/MERCH%207");
  EXPECT_EQ(got.Header("Authorization"), "Bearer sk_test_abc");
  EXPECT_EQ(got.HeaderCount("Content-Type"), 0u);

  ScopedEnv gone("VELKAN_PAYSTACK_BASE", kUnreachable);
  Reply r = Get(kPaystackVerify, "reference=MERCH_1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kPending);
}

class PayPalTest : public VendorTest {
 protected:
  void SetUp() override {
    VendorTest::SetUp();
    Store({{"paypalClientId", " client "}, {"paypalClientSecret", "s3cr:et"}});
  }
  void Token() {
    fake_.Route("POST", "/live/v1/oauth2/token", {.body = R"({"access_token":"A21AA"})"});
    fake_.Route("POST", "/sandbox/v1/oauth2/token", {.body = R"({"access_token":"SBX"})"});
  }
};

TEST_F(PayPalTest, TokenRequestAndFailures) {
  const std::pair<fakes::TFakeAnswer, const char*> cases[] = {
      {{.status = 401, .body = R"({"error":"invalid_client"})"},
       "PayPal rejected Merchant Client ID / Secret."},
      {{.status = 200, .body = R"({"access_token":""})"},
       "PayPal rejected Merchant Client ID / Secret."},
      {{.status = 502, .body = "<html>Bad gateway</html>"}, "Invalid PayPal token response."},
  };
  for (const auto& [answer, error] : cases) {
    fake_.Answer(answer);
    Reply r = Post(kPayPalCreate, {{"amountUsd", 12.5}});
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, std::string(R"({"ok":false,"error":")") + error + "\"}");
  }
  fakes::TFakeRequest got = fake_.Last();
  EXPECT_EQ(got.path, "/live/v1/oauth2/token");
  EXPECT_EQ(got.Header("Authorization"), "Basic Y2xpZW50OnMzY3I6ZXQ=");  // client:s3cr:et
  EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got.Header("Accept"), "application/json");
  EXPECT_EQ(got.body, "grant_type=client_credentials\r\n");

  ScopedEnv gone("VELKAN_PAYPAL_LIVE_BASE", kUnreachable);
  Reply r = Post(kPayPalCreate, {{"amountUsd", 12.5}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"The engine could not reach PayPal: check the internet )"
                    R"(connection."})");
  // Verification keeps the screen polling instead.
  r = Get(kPayPalVerify, "orderId=5O1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kPending);
}

TEST_F(PayPalTest, RefusesBadInput) {
  Reply r = Post(kPayPalCreate, {{"amountUsd", -1}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"Enter a valid USD amount greater than 0."})");
  r = Get(kPayPalVerify, "orderid=");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"({"ok":false,"paid":false,"error":"Missing orderId."})");
  Store({{"paypalClientSecret", ""}});
  r = Post(kPayPalCreate, {{"amountUsd", 3}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(
      r.body,
      R"({"ok":false,"error":"Save your Merchant PayPal Client ID and Secret Key above first."})");
  r = Get(kPayPalVerify, "orderId=5O1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"ok":false,"paid":false,"error":"Merchant PayPal credentials not configured."})");
  EXPECT_EQ(fake_.RequestCount(), 0u);
}

TEST_F(PayPalTest, CreateOrderOnTheSandboxAndOpenTheApproval) {
  StandInBrowser browser(root_ + "/bin");
  Store({{"paypalClientId", "client"},
         {"paypalClientSecret", "s3cr:et"},
         {"paypalMode", " SandBox "}});
  Token();
  fake_.Route(
      "POST", "/sandbox/v2/checkout/orders",
      {.status = 201,
       .body = R"({"id":"5O190127TN364715T","links":[)"
               R"({"rel":"self","href":"https://api/x"},"junk",)"
               R"({"rel":"approve","href":"https://www.sandbox.paypal.com/checkoutnow?token=5O1"},)"
               R"({"rel":"approve","href":"https://second"}]})"});
  Reply r = Post(kPayPalCreate,
                 {{"amountUsd", 12.5}, {"description", " Fare \"A\" "}, {"openBrowser", true}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      TJson::parse(r.body),
      TJson::parse(
          R"({"ok":true,"orderId":"5O190127TN364715T","approve_url":)"
          R"("https://www.sandbox.paypal.com/checkoutnow?token=5O1","amountUsd":12.50,)"
          R"("message":"PayPal checkout opened ($12.50 USD). Watching live for confirmation..."})"));
  auto got = fake_.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/sandbox/v1/oauth2/token");
  EXPECT_EQ(got[1].Header("Authorization"), "Bearer SBX");
  EXPECT_EQ(got[1].body,
            R"({"intent":"CAPTURE","purchase_units":[{"description":"Fare \"A\"","amount":)"
            R"({"currency_code":"USD","value":"12.50"}}],"application_context":)"
            R"({"shipping_preference":"NO_SHIPPING","user_action":"PAY_NOW"}})"
            "\r\n");
  EXPECT_EQ(browser.Lines(1),
            std::vector<std::string>{"1|https://www.sandbox.paypal.com/checkoutnow?token=5O1"});
}

TEST_F(PayPalTest, CreateWithoutApprovalLinkOrOrderCall) {
  Token();
  const char* answers[] = {
      R"({"id":"5O1","links":[{"rel":"Approve","href":"https://x"}]})",  // rel compared exactly
      R"({"links":[{"rel":"approve","href":"https://x"}]})",
      "not json",
  };
  for (const char* answer : answers) {
    fake_.Queue({.body = answer});  // the order call follows the routed token
    Reply r = Post(kPayPalCreate, {{"amountUsd", 1}});
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, R"({"ok":false,"error":"PayPal did not return an approval link. Verify your )"
                      R"(Merchant PayPal credentials."})")
        << answer;
  }
  // Cut off before any answer: a connection problem, not a refused order.
  fake_.Queue({.drop = true});
  Reply r = Post(kPayPalCreate, {{"amountUsd", 1}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body,
            R"({"ok":false,"error":"The engine could not reach PayPal: check the internet )"
            R"(connection."})");
}

TEST_F(PayPalTest, VerifyCapturesAnApprovedOrder) {
  Token();
  struct Case {
    const char* order;
    const char* capture;  // nullptr: no capture expected
    const char* expected;
  };
  const Case cases[] = {
      {R"({"status":"APPROVED"})", R"({"status":"COMPLETED"})",
       R"({"ok":true,"paid":true,"status":"completed","reference":"5O1"})"},
      {R"({"status":"APPROVED"})", "busy",
       R"({"ok":true,"paid":false,"status":"approved","reference":"5O1"})"},
      {R"({"status":"completed"})", nullptr,
       R"({"ok":true,"paid":true,"status":"completed","reference":"5O1"})"},
      {"[]", nullptr, R"({"ok":true,"paid":false,"status":"pending","reference":"5O1"})"},
  };
  for (const Case& c : cases) {
    fake_.ClearRequests();
    // After the routed token: the order lookup, then the capture.
    fake_.Queue({.body = c.order});
    if (c.capture) fake_.Queue({.body = c.capture});
    Reply r = Get(kPayPalVerify, "orderId=5O1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.expected) << c.order;
    auto got = fake_.Requests();
    ASSERT_EQ(got.size(), c.capture ? 3u : 2u) << c.order;
    EXPECT_EQ(got[1].method, "GET");
    EXPECT_EQ(got[1].path, "/live/v2/checkout/orders/5O1");
    EXPECT_EQ(got[1].Header("Authorization"), "Bearer A21AA");
    if (c.capture) {
      EXPECT_EQ(got[2].path, "/live/v2/checkout/orders/5O1/capture");
      EXPECT_EQ(got[2].body, "{}\r\n");
      EXPECT_EQ(got[2].Header("Authorization"), "Bearer A21AA");
    }
  }
}

// The payment outlives the screen that started it: recorded when the
// gateway takes it, its status brought up to date by each verification.
TEST_F(PaystackTest, PaymentsAreRecordedAndFollowTheirVerification) {
  platform::PinClock(platform::LocalTimePoint(2026, 3, 4, 5, 6, 7));
  fake_.Route("POST", "/paystack/charge", {.body = R"({"status":true})"});
  Reply r = Post(kCharge, {{"amount", 1250.5}, {"phone", "0712345678"}, {"description", "Fare"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string reference = TJson::parse(r.body)["reference"];

  TJson list = TJson::parse(Get(kPayments, "").body);
  ASSERT_EQ(list["payments"].size(), 1u);
  TJson payment = list["payments"][0];
  EXPECT_EQ(payment["reference"], reference);
  EXPECT_EQ(payment["provider"], "paystack");
  EXPECT_EQ(payment["method"], "mpesa");
  EXPECT_EQ(payment["amount"], 1250.5);
  EXPECT_EQ(payment["currency"], "KES");
  EXPECT_EQ(payment["customer"], "+254712345678");
  EXPECT_EQ(payment["status"], "pending");
  EXPECT_EQ(payment["paid"], false);
  EXPECT_EQ(payment["createdAt"], "2026-03-04 05:06:07");

  platform::PinClock(platform::LocalTimePoint(2026, 3, 4, 5, 9, 0));
  fake_.Route("GET", "/paystack/transaction/verify/" + reference,
              {.body = R"({"status":true,"data":{"status":"success","amount":125050}})"});
  ASSERT_EQ(TJson::parse(Get(kPaystackVerify, "reference=" + reference).body)["paid"], true);
  platform::PinClock(std::nullopt);
  payment = TJson::parse(Get(kPayments, "").body)["payments"][0];
  EXPECT_EQ(payment["status"], "success");
  EXPECT_EQ(payment["paid"], true);
  EXPECT_EQ(payment["updatedAt"], "2026-03-04 05:09:00");
  EXPECT_EQ(payment["createdAt"], "2026-03-04 05:06:07");

  // A charge the gateway never took is no payment.
  ScopedEnv gone("VELKAN_PAYSTACK_BASE", kUnreachable);
  EXPECT_EQ(Post(kCharge, {{"amount", 5}, {"phone", "0712345678"}}).status, 502);
  EXPECT_EQ(TJson::parse(Get(kPayments, "").body)["payments"].size(), 1u);
}

TEST_F(PaystackTest, AmountsOutsideTheRangeAreRefusedBeforeAnyGateway) {
  Store({{"paystackSecretKey", "sk_test_abc"},
         {"paypalClientId", "client"},
         {"paypalClientSecret", "secret"}});
  const char* kTooLarge =
      R"({"ok":false,"error":"Enter a payment amount of at most 100,000,000.00."})";
  // 1e300 once reached Paystack as "amount":-9223372036854775808.
  for (const char* amount : {"1e300", "100000000.01"}) {
    const TJson value = TJson::parse(amount);
    Reply r = Post(kCharge, {{"amount", value}, {"phone", "0712345678"}});
    EXPECT_EQ(r.status, 422) << amount;
    EXPECT_EQ(r.body, kTooLarge) << amount;
    r = Post(kPayPalCreate, {{"amountUsd", value}});
    EXPECT_EQ(r.status, 422) << amount;
    EXPECT_EQ(r.body, kTooLarge) << amount;
  }
  // JSON text cannot carry infinity; a caller in the engine still could.
  int status = 0;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(M().HandlePaystackCharge({{"amount", inf}, {"phone", "0712345678"}}, status),
            kTooLarge);
  EXPECT_EQ(M().HandlePayPalCreate({{"amountUsd", inf}}, status), kTooLarge);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(fake_.RequestCount(), 0u);
  // The limit itself is a payment.
  fake_.Route("POST", "/paystack/charge", {.body = R"({"status":true})"});
  EXPECT_EQ(Post(kCharge, {{"amount", 100000000}, {"phone", "0712345678"}}).status, 200);
  EXPECT_EQ(TJson::parse(fake_.Last().body)["amount"], 10000000000LL);
}

TEST_F(VendorTest, OpenUrlSaysSoWhenNoBrowserCanBeStarted) {
  std::filesystem::create_directories(root_ + "/empty-bin");
  ScopedEnv no_launcher("PATH", (root_ + "/empty-bin").c_str());
  Reply r = Post(kOpenUrl, {{"url", "https://fleet.example/pay"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body,
            R"({"ok":false,"opened":false,"error":"No browser could be started on this computer )"
            R"(to open the link (xdg-open is missing). Open the link in a browser yourself."})");
}

TEST_F(VendorTest, OpenUrlOpensOnlyAcceptedLinksOnce) {
  StandInBrowser browser(root_ + "/bin");
  const char* refused[] = {"ftp://x/y",
                           "https://x/a\nb",
                           "https://x/$HOME",
                           "https://x/'a'",
                           "https://x/`id`",
                           "https://x/\"q\"",
                           ""};
  for (const char* link : refused) {
    Reply r = Post(kOpenUrl, {{"url", link}});
    EXPECT_EQ(r.status, 422) << link;
    EXPECT_EQ(r.body,
              R"({"ok":false,"opened":false,"error":"Invalid or unsupported browser URL."})");
  }
  Reply r = Post(kOpenUrl, {{"url", "  https://fleet.example/pay?a=1&b=two words \n"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"opened":true})");
  EXPECT_EQ(browser.Lines(1),
            std::vector<std::string>{"1|https://fleet.example/pay?a=1&b=two words"});
}

}  // namespace
