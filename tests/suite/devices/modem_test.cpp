/*
 * Covers the modem path from answer parsing up to the HTTP route. It parses model and IMEI answers
 * and splits recipient lists at commas. It sends single messages over a FakeModem in each
 * behaviour, refuses a port already open elsewhere, and scans the ports named in
 * VELKAN_SERIAL_PORTS. It sends to several recipients through the SMS route with a log entry, and
 * gives up on a hung port at the time limit. ModemTest shortens the modem waits for each test and
 * restores them in TearDown. It also points CUPS at a socket that does not exist, so scans find no
 * printers.
 */
#include <cups/cups.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/clock.h"
#include "platform/serial.h"
#include "suite/devices/modem.h"
#include "tests/suite/devices/devices_fixture.h"
#include "tests/suite/devices/fake_modem.h"

namespace {

using devtest::FakeModem;
using Behaviour = FakeModem::Behaviour;

// Default options, except for the behaviour chosen.
FakeModem::Options Acting(Behaviour behaviour) {
  FakeModem::Options options;
  options.behaviour = behaviour;
  return options;
}

constexpr char kSms[] = "/api/velkan/sms/send";
constexpr char kScan[] = "/api/velkan/hardware/scan";

TEST(ModemAnswers, Imei) {
  struct Case {
    std::string answer, imei;
  };
  const Case cases[] = {
      {"AT+CGSN\r\r\n867112233445566\r\n\r\nOK\r\n", "867112233445566"},
      {"\r\n+CGSN: 35209900176148\r\nOK", ""},                    // 14 digits
      {"SN 12345 then 3520990017614812\r\n", "352099001761481"},  // first 15 in a row
      {"ERROR", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ImeiFromAnswer(c.answer), c.imei) << c.answer;
}

TEST(ModemAnswers, Model) {
  struct Case {
    std::string answer, model;
  };
  const Case cases[] = {
      {"AT+GMM\r\r\nE3372\r\n\r\nOK\r\n", "E3372"},
      {"\r\nNokia 21 OKAPI\r\nOK\r\n", "Nokia 21 OKAPI"},  // "OK" inside the name stays
      {"\r\nQuectel\r\nEC25\r\n\r\nOK\r\n", "QuectelEC25"},
      {"AT+GMM\r\r\nERROR\r\n", ""},
      {"AT+GMM\r\r\nOK\r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelFromAnswer(c.answer), c.model) << c.answer;
}

TEST(ModemAnswers, RecipientsSplitAtCommasOnly) {
  // Only commas separate items: blanks stay on the item, a space is no separator, and empty items,
  // a trailing one included, are kept.
  EXPECT_EQ(SplitRecipients("0712345678, 254733000111"),
            (std::vector<std::string>{"0712345678", " 254733000111"}));
  EXPECT_EQ(SplitRecipients("0712345678 0733000111"),
            (std::vector<std::string>{"0712345678 0733000111"}));
  EXPECT_EQ(SplitRecipients("a,,b,"), (std::vector<std::string>{"a", "", "b", ""}));
}

// Short waits: the fakes answer at once. The limits stay generous so only
// the time-limit test meets them.
class ModemTest : public devtest::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // The shared timings are saved here and restored in TearDown, so the short waits do not leak
    // into other tests.
    saved_ = ModemTimings();
    TModemTimings quick;
    quick.ModelWaitMs = 100;
    quick.ImeiWaitMs = 100;
    quick.TextModeWaitMs = 30;
    quick.AddressWaitMs = 30;
    quick.SendWaitMs = 200;
    SetModemTimings(quick);
    // No printer discovery on the machine running the tests.
    cupsSetServer((root_ + "/no-cups.sock").c_str());
  }
  void TearDown() override {
    SetModemTimings(saved_);
    // Restores the default server, and clears the port list that the scan test sets.
    cupsSetServer(nullptr);
    unsetenv("VELKAN_SERIAL_PORTS");
    ManagerTest::TearDown();
  }
  TModemTimings saved_;
};

TEST_F(ModemTest, SendOneSmsByModemBehaviour) {
  struct Case {
    Behaviour behaviour;
    bool sent;
  };
  // A silent modem counts as sent: only an ERROR answer is a refusal.
  const Case cases[] = {
      {Behaviour::Answers, true}, {Behaviour::Error, false}, {Behaviour::Silent, true}};
  for (const Case& c : cases) {
    // A new modem for each case, so Received holds only that case's bytes.
    FakeModem modem(Acting(c.behaviour));
    EXPECT_EQ(SendSmsOverModem(modem.Port(), "+254712345678", "Gari iko tayari"), c.sent)
        << static_cast<int>(c.behaviour);
    // The sender writes the same bytes whatever the answers, even after the Error modem's ERROR to
    // AT+CMGF=1: text mode, the address, then the body ended by Ctrl-Z.
    EXPECT_EQ(modem.Received(), "AT+CMGF=1\rAT+CMGS=\"+254712345678\"\rGari iko tayari\x1A");
  }
  // A path where no port exists fails.
  EXPECT_FALSE(SendSmsOverModem(root_ + "/no-such-port", "+254712345678", "x"));
}

TEST_F(ModemTest, APortInUseIsNotShared) {
  FakeModem modem;
  platform::TSerialPort other;  // another send in progress on the same modem
  std::string error;
  // While another handle holds the port, the send is refused rather than sharing it.
  ASSERT_TRUE(other.Open(modem.Port(), error)) << error;
  EXPECT_FALSE(SendSmsOverModem(modem.Port(), "+254712345678", "second"));
  other.Close();
  // Once the other handle is closed the send succeeds, and the modem holds one message: the
  // refused attempt sent none.
  EXPECT_TRUE(SendSmsOverModem(modem.Port(), "+254712345678", "second"));
  EXPECT_EQ(modem.Messages().size(), 1u);
}

TEST_F(ModemTest, ScanListsEveryDistinctPort) {
  FakeModem working;  // model E3372, IMEI 867112233445566
  FakeModem refusing(Acting(Behaviour::Error));
  FakeModem silent(Acting(Behaviour::Silent));
  // A stable alias of the working modem, as /dev/serial/by-id gives: the
  // device is probed and listed once, under the first name.
  const std::string alias = root_ + "/usb-HUAWEI_E3372-if00";
  std::filesystem::create_symlink(working.Port(), alias);
  // A port that does not exist is still listed.
  const std::string missing = root_ + "/ttyUSB9";
  // Colon-separated, in this order: the alias, the working modem's real path, the refusing, the
  // silent and the missing port.
  const std::string list =
      alias + ":" + working.Port() + ":" + refusing.Port() + ":" + silent.Port() + ":" + missing;
  setenv("VELKAN_SERIAL_PORTS", list.c_str(), 1);

  Reply r = Call("GET", kScan);
  ASSERT_EQ(r.status, 200);
  // Every listed entry has status Ready, the missing port's included.
  auto entry = [](const std::string& model, const std::string& port, const std::string& imei) {
    return TJson{{"model", model}, {"port", port}, {"imei", imei}, {"status", "Ready"}};
  };
  // A port that reports no model is named with this text and its path.
  auto fallback = [](const std::string& port) { return "Serial / USB GSM Modem (" + port + ")"; };
  TJson scan = r.json();
  EXPECT_EQ(scan["printers"], TJson::array());
  // Compared as dumps, so the order counts too; the working modem appears once, under the alias
  // that came first.
  EXPECT_EQ(scan["modems"].dump(),
            TJson::array({entry("E3372", alias, "867112233445566"),
                          entry(fallback(refusing.Port()), refusing.Port(), ""),
                          entry(fallback(silent.Port()), silent.Port(), ""),
                          entry(fallback(missing), missing, "")})
                .dump());
  // One model query and one IMEI query, each ended with CR LF: the alias and the real path were
  // probed only once between them.
  EXPECT_EQ(working.Received(), "AT+GMM\r\nAT+CGSN\r\n");
  // The scan is kept and reported in the info document.
  EXPECT_EQ(CachedScan(), scan);
}

TEST_F(ModemTest, SmsToSeveralRecipientsCountsThoseThatWentThrough) {
  platform::PinClock(platform::LocalTimePoint(2026, 2, 3, 4, 5, 6));
  FakeModem::Options refusing_one;
  refusing_one.refused_numbers = {"+254733000111"};
  FakeModem modem(refusing_one);
  Store({{"modemPort", modem.Port()}});
  // National and 254 forms, a blank after the comma, an empty item (it
  // counts but is never sent), and an apostrophe in the message.
  Reply r = Call("POST", kSms,
                 {{"recipients", "0712345678, 254733000111,,712000333"},
                  {"message", "Karibu Mama Njeri's stage"},
                  {"channel", "modem"}});
  platform::PinClock(std::nullopt);
  EXPECT_EQ(r.status, 200);
  // sentCount is 2 because the second number is refused; totalCount is 4 because the empty item
  // counts although it is never sent.
  EXPECT_EQ(r.json().dump(),
            TJson({{"ok", true},
                   {"channel", "modem"},
                   {"sentCount", 2},
                   {"totalCount", 4},
                   {"message", "2/4 SMS sent via GSM modem on " + modem.Port() + "."}})
                .dump());
  std::vector<std::string> numbers;
  for (const FakeModem::Sms& sms : modem.Messages()) {
    numbers.push_back(sms.number);
    EXPECT_EQ(sms.text, "Karibu Mama Njeri's stage");
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"+254712345678", "+254733000111", "+254712000333"}));
  // One log entry for the whole request, with the recipient count and the sent-of-total summary.
  EXPECT_EQ(M().LoadSmsLog().dump(),
            TJson::array({{{"createdAt", "2026-02-03 04:05:06"},
                           {"channel", "GSM Modem (" + modem.Port() + ")"},
                           {"recipients", 4},
                           {"status", "Sent"},
                           {"summary", "2/4 SMS dispatched via GSM modem"}}})
                .dump());
}

TEST_F(ModemTest, RequestPortOverridesTheStoredOne) {
  FakeModem stored, chosen;
  Store({{"modemPort", stored.Port()}});
  // The singular "recipient" key works as well, and the port given in the request is trimmed
  // before use.
  Reply r = Call("POST", kSms,
                 {{"recipient", "0712345678"},
                  {"message", "hi"},
                  {"channel", "modem"},
                  {"modemPort", " " + chosen.Port() + " "}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(chosen.Messages().size(), 1u);
  // The stored port is never opened.
  EXPECT_EQ(stored.Received(), "");
}

TEST_F(ModemTest, NoRecipientThroughIsRefusedWithoutALogEntry) {
  FakeModem modem(Acting(Behaviour::Error));
  Store({{"modemPort", modem.Port()}});
  // The error modem refuses the one real number; the other item has no digits.
  Reply r = Call("POST", kSms,
                 {{"recipients", "0712345678,none"}, {"message", "hi"}, {"channel", "modem"}});
  // No recipient went through, so the route answers 422 and writes no log entry.
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.json()["error"], "GSM modem on " + modem.Port() +
                                   " did not respond to AT+CMGS. Check SIM card & signal.");
  EXPECT_EQ(M().LoadSmsLog(), TJson::array());
}

TEST_F(ModemTest, AHungPortIsGivenUpAtTheLimit) {
  // The modem never reads, so a long message fills the line's buffers and
  // the write waits. The write time-out is far beyond the limit, so only
  // the limit can end the exchange.
  TModemTimings t = ModemTimings();
  t.SmsWriteMs = 120000;
  t.SmsLimitMs = 1500;
  SetModemTimings(t);
  FakeModem stuck(Acting(Behaviour::Stuck));
  const auto start = std::chrono::steady_clock::now();
  // A 1 MiB body, far more than the terminal's buffers hold.
  EXPECT_FALSE(SendSmsOverModem(stuck.Port(), "+254712345678", std::string(1 << 20, 'x')));
  // The bound leaves room above the 1.5 s limit while staying far below the 120 s write time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
