#include "platform/clock.h"
#include "tests/suite/integrations/integrations_fixture.h"

namespace {

constexpr char kSmsPath[] = "/api/velkan/sms/send";
constexpr char kMspaceTwo[] = R"({"message":[{"recipient":"254712345678","status":111},)"
                              R"({"recipient":"254733000111","status":112}]})";

class SmsTest : public IntegrationsTest {
 protected:
  void SetUp() override {
    IntegrationsTest::SetUp();
    Store(
        {{"mspaceApiKey", "key+1"}, {"mspaceUsername", "fleetco"}, {"mspaceSenderId", "TAROVELO"}});
  }
  TJson Log() { return M().LoadSmsLog(); }
};

TEST_F(SmsTest, RequiresRecipientAndMessage) {
  const TJson bodies[] = {
      {{"message", "Hi"}},
      {{"recipient", "0712345678"}, {"message", "   "}},
      {{"recipient", " "}, {"recipients", "0712345678"}, {"message", "Hi"}},  // recipient wins
      {{"recipients", 712345678}, {"message", "Hi"}},                         // not a text
  };
  for (const TJson& body : bodies) {
    Reply r = Post(kSmsPath, body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(
        r.body,
        R"({"ok":false,"error":"Recipient phone number(s) and SMS message text are required."})");
  }
  EXPECT_EQ(fake_.RequestCount(), 0u);
  EXPECT_EQ(Log(), TJson::array());
}

TEST_F(SmsTest, MspaceJsonRequestAndConfirmedAnswer) {
  platform::PinClock(platform::LocalTimePoint(2026, 3, 4, 5, 6, 7));
  fake_.Answer({.body = kMspaceTwo});
  Reply r =
      Post(kSmsPath, {{"recipients", " 0712345678,0733000111 "}, {"message", "Fuel \"now\""}});
  platform::PinClock(std::nullopt);

  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string(R"({"ok":true,"channel":"mspace","sentCount":1,"totalCount":2,)") +
                        R"("mspaceResponse":)" + kMspaceTwo +
                        R"(,"message":"MSpace Bulk SMS v2 dispatched: 1/2 recipients )"
                        R"(confirmed (status 111)."})");
  fakes::TFakeRequest got = fake_.Last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/smsapi/v2/sendtext");
  EXPECT_EQ(got.Header("apikey"), "key+1");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.Header("Accept"), "application/json");
  EXPECT_EQ(got.body,
            R"({"username":"fleetco","senderId":"TAROVELO","recipient":"0712345678,0733000111",)"
            R"("message":"Fuel \"now\""})"
            "\r\n");
  EXPECT_EQ(Log().dump(),
            R"([{"createdAt":"2026-03-04 05:06:07","channel":"MSpace Bulk SMS v2","recipients":2,)"
            R"x("status":"Sent (111)","summary":"1/2 messages accepted by MSpace v2"}])x");
}

TEST_F(SmsTest, RequestOverridesStoredSettingsButNotTheEndpoint) {
  ScopedEnv mspace("VELKAN_MSPACE_URL", (fake_.BaseUrl() + "/gateway/").c_str());
  Store({{"mspaceApiKey", "stored"},
         {"mspaceUsername", "stored"},
         {"mspaceSenderId", "STORED"},
         {"mspaceMethod", "POST_XML"}});
  fake_.Answer({.body = "queued"});
  Post(kSmsPath, {{"recipient", "0712345678"},
                  {"message", "Tom & Jerry's <bus>"},
                  {"mspaceApiKey", "k2"},
                  {"mspaceUsername", "u2"},
                  {"mspaceSenderId", " "},  // blank: the stored one stays
                  {"mspaceMethod", "post_json"},
                  {"mspaceEndpoint", "http://127.0.0.1:1/elsewhere"}});
  fakes::TFakeRequest got = fake_.Last();
  EXPECT_EQ(got.path, "/gateway");  // one trailing slash removed
  EXPECT_EQ(got.Header("apikey"), "k2");
  EXPECT_EQ(got.body, R"({"username":"u2","senderId":"STORED","recipient":"0712345678",)"
                      R"("message":"Tom & Jerry's <bus>"})"
                      "\r\n");
}

TEST_F(SmsTest, MspaceXmlStyle) {
  Store({{"mspaceApiKey", "k"},
         {"mspaceUsername", "a&b"},
         {"mspaceSenderId", "S"},
         {"mspaceMethod", "post_xml"}});
  fake_.Answer({.body = "<ok/>"});
  Post(kSmsPath, {{"recipient", "0712345678"}, {"message", "Tom & Jerry's <bus>"}});
  fakes::TFakeRequest got = fake_.Last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.Header("apikey"), "k");
  EXPECT_EQ(got.Header("Content-Type"), "application/xml");
  EXPECT_EQ(got.Header("Accept"), "application/xml");
  EXPECT_EQ(got.body,
            "<sms><username>a&amp;b</username><senderId>S</senderId><recipient>0712345678"
            "</recipient><message>Tom &amp; Jerry&apos;s &lt;bus&gt;</message></sms>\r\n");
}

TEST_F(SmsTest, MspaceGetStyleKeepsRecipientsAndEncodesTheRest) {
  Store({{"mspaceApiKey", "k+/1"},
         {"mspaceUsername", "fleet co"},
         {"mspaceSenderId", "S"},
         {"mspaceMethod", "get"}});
  fake_.Answer({.body = R"({"message":"accepted"})"});
  Reply r = Post(kSmsPath, {{"recipient", "0712345678,0733000111"}, {"message", "Hi crew, go"}});
  fakes::TFakeRequest got = fake_.Last();
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.path,
            "/smsapi/v2/sendtext/apikey=k%2B%2F1/username=fleet%20co/senderId=S"
            "/recipient=0712345678,0733000111/message=Hi%20crew%2C%20go");
  EXPECT_EQ(got.Header("Accept"), "application/json");
  EXPECT_EQ(got.HeaderCount("apikey"), 0u);
  EXPECT_EQ(got.HeaderCount("Content-Type"), 0u);
  EXPECT_EQ(got.body, "");
  // "message" is a text, not the list of recipients: taken as a plain answer.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"channel":"mspace","message":"Message sent via MSpace.",)"
                    R"("raw":"{\"message\":\"accepted\"}"})");
  EXPECT_EQ(Log()[0]["status"], "Dispatched");
  EXPECT_EQ(Log()[0]["recipients"], 1);
}

TEST_F(SmsTest, MspaceAnswersAreRead) {
  struct Case {
    std::string reply;
    std::string want_answer;
    const char* want_log_status;
    int want_log_recipients;
  };
  const std::string long_text(300, 'x');
  const Case cases[] = {
      {R"({"message":[{"status":112},{"status":"111"},{"status":111.5},7]})",
       R"({"ok":false,"channel":"mspace","sentCount":0,"totalCount":4,"mspaceResponse":)"
       R"({"message":[{"status":112},{"status":"111"},{"status":111.5},7]},"message":)"
       R"("MSpace Bulk SMS v2 dispatched: 0/4 recipients confirmed (status 111)."})",
       "Rejected", 4},
      {"  " + long_text + "  ",
       R"({"ok":true,"channel":"mspace","message":"Message sent via MSpace.","raw":")" +
           std::string(240, 'x') + "\"}",
       "Dispatched", 1},
      {"", R"({"ok":true,"channel":"mspace","message":"Message sent via MSpace.","raw":""})",
       "Dispatched", 1},
  };
  for (const Case& c : cases) {
    fake_.Queue({.body = c.reply});
    Reply r = Post(kSmsPath, {{"recipient", "0712345678"}, {"message", "Hi"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.want_answer);
    EXPECT_EQ(Log()[0]["status"], c.want_log_status);
    EXPECT_EQ(Log()[0]["recipients"], c.want_log_recipients);
  }
}

TEST_F(SmsTest, MspaceRefusalOrNoAnswerGives502AndALogEntry) {
  fake_.Queue({.status = 401, .body = R"({"error":"bad key"})"});
  Reply refused = Post(kSmsPath, {{"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body,
            R"({"ok":false,"httpStatus":401,"error":"Could not send via MSpace (error 401). )"
            R"(Check your Username, Secret Key, and Sender ID."})");

  fake_.Queue({.drop = true});
  Reply unreachable = Post(kSmsPath, {{"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_EQ(unreachable.json()["httpStatus"], 0);
  EXPECT_EQ(unreachable.json()["error"],
            "The engine could not reach MSpace: check the internet connection.");

  TJson log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["status"], "Failed (HTTP 0)");
  EXPECT_EQ(log[1]["status"], "Failed (HTTP 401)");
  EXPECT_EQ(log[1]["summary"], "Check endpoint URL, lowercase apikey header, username & senderId.");
  EXPECT_EQ(log[1]["channel"], "MSpace Bulk SMS v2");
}

TEST_F(SmsTest, MissingMspaceSettingsSendNothing) {
  Store({{"mspaceApiKey", "k"}, {"mspaceUsername", "u"}, {"mspaceSenderId", "  "}});
  Reply r = Post(kSmsPath, {{"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(
      r.body,
      R"({"ok":false,"error":"Enter your MSpace Username, Secret Key, and Sender ID first."})");
  EXPECT_EQ(fake_.RequestCount(), 0u);
  EXPECT_EQ(Log(), TJson::array());
}

TEST_F(SmsTest, ChannelChoice) {
  struct Case {
    TJson stored;  // merged into the stored settings
    TJson request_channel;
    bool modem;
  };
  const Case cases[] = {
      {TJson::object(), " MoDeM ", true},
      {TJson::object(), "sms", false},
      {TJson::object(), "", false},
      {TJson::object(), nullptr, false},
      {{{"defaultSmsChannel", "modem"}}, nullptr, true},
      {{{"defaultSmsChannel", "modem"}}, "mspace", false},
  };
  fake_.Answer({.body = "ok"});
  for (const Case& c : cases) {
    TJson doc = TJson{{"mspaceApiKey", "k"}, {"mspaceUsername", "u"}, {"mspaceSenderId", "S"}};
    for (auto& [k, v] : c.stored.items()) doc[k] = v;
    Store(doc);
    TJson body = {{"recipient", "0712345678"}, {"message", "Hi"}};
    if (!c.request_channel.is_null()) body["channel"] = c.request_channel;
    size_t before = fake_.RequestCount();
    Reply r = Post(kSmsPath, body);
    EXPECT_EQ(fake_.RequestCount() - before, c.modem ? 0u : 1u) << body;
    EXPECT_EQ(r.status, c.modem ? 422 : 200) << body;
  }
}

TEST_F(SmsTest, ModemChannelWithoutAModemAnswersUnavailable) {
  Reply no_port =
      Post(kSmsPath, {{"recipient", "0712345678"}, {"message", "Hi"}, {"channel", "modem"}});
  EXPECT_EQ(no_port.status, 422);
  EXPECT_EQ(
      no_port.body,
      R"({"ok":false,"error":"No GSM modem port selected. Press Scan hardware on the Hardware screen."})");
  Store({{"modemPort", "/dev/ttyUSB0"}});
  Reply silent = Post(kSmsPath, {{"recipient", "0712345678"},
                                 {"message", "Hi"},
                                 {"channel", "modem"},
                                 {"modemPort", "/dev/ttyACM1"}});
  EXPECT_EQ(silent.status, 422);
  EXPECT_EQ(silent.body, R"({"ok":false,"error":"GSM modem on /dev/ttyACM1 did not respond to )"
                         R"(AT+CMGS. Check SIM card & signal."})");
  EXPECT_EQ(Log(), TJson::array());
}

TEST_F(SmsTest, LogKeepsTheNewest50) {
  for (int i = 1; i <= 51; ++i) M().AppendSmsLog("c", "s" + std::to_string(i), "x", i);
  TJson log = Log();
  ASSERT_EQ(log.size(), 50u);
  EXPECT_EQ(log[0]["status"], "s51");
  EXPECT_EQ(log[49]["status"], "s2");
}

}  // namespace
