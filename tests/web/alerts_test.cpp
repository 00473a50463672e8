// The owner and crew alerts against a fake SMS provider (Africa's Talking on
// 127.0.0.1): what each owner is told, once, and what happens when the
// provider refuses.
#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ledger/udb.h"
#include "platform/clock.h"
#include "tests/fakes/curl_global.h"
#include "tests/fakes/fake_service.h"
#include "tests/suite/devices/fake_modem.h"
#include "tests/support/suite_fixture.h"
#include "tests/web/fleet_fixture.h"
#include "web/alerts.h"
#include "web/routes.h"

namespace {

::testing::Environment* const kCurl =
    ::testing::AddGlobalTestEnvironment(new CurlGlobalEnvironment);

using alerts::TAlertsEngine;
using alerts::TBatch;

// Lies on day 10 of the pinned month, the day SetUp pins the clock to, so remittances booked on
// kDay count as today's when RunDue looks for due digests.
constexpr char kDay[] = "2026-03-10";
// Owners in local form; the provider and the log see them as "+254" followed by the digits after
// the leading 0, as the expectations below check.
constexpr char kOwnerA[] = "0711000001";
constexpr char kOwnerB[] = "0722000002";

// One message as the provider received it.
struct Sms {
  // Taken from the form fields "to" and "message" of one provider request; empty when that field
  // is absent.
  std::string to;
  std::string text;
};

// Each test gets a fresh folder, a manager whose stored integrations pick the fake SMS provider, a
// clock pinned to 08:00 on day 10, and books plus an engine opened on root_/fleet.sqlite3.
class AlertsTest : public testsupport::SuiteManagerTest {
 protected:
  AlertsTest() : SuiteManagerTest("alerts") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SuiteManagerTest::SetUp());
    // The manager must exist before Store, which saves through M(), and before Open, which hands
    // M() to the suite sender.
    MakeManager();
    // Points the provider's base URL at the fake for this test only; the previous value comes back
    // when env_ is reset in TearDown.
    env_ = std::make_unique<testsupport::ScopedEnv>("VELKAN_AFRICASTALKING_BASE",
                                                    fake_.BaseUrl().c_str());
    // The username and key are only test values; what matters is that "africastalking" is the
    // provider the suite sender picks up.
    Store({{"smsProvider", "africastalking"},
           {"smsProviderConfig", {{"username", "fleetco"}, {"apiKey", "at-key"}}}});
    // Pinned before Open and before any Settings call, so the engine and ApplySettings both see
    // 08:00 on day 10.
    At(10, 8, 0);
    Open();
  }
  // The engine holds references to *db_ and lock_, so it goes first. The clock is unpinned and the
  // variable restored before the base fixture drops the manager and the folder.
  void TearDown() override {
    engine_.reset();
    db_.reset();
    platform::PinClock(std::nullopt);
    env_.reset();
    SuiteManagerTest::TearDown();
  }

  // Opens the books and an engine on them; again after Close: a restart.
  void Open() {
    // The same file on every Open, so after Restart the new engine reads back the alert log and
    // claims left by the earlier one.
    db_ = std::make_unique<TFleetDB>(root_ + "/fleet.sqlite3");
    // Sends go through the manager's sender, so the stored integrations decide whether the fake
    // provider or a modem carries each message.
    engine_ = std::make_unique<TAlertsEngine>(*db_, lock_, alerts::SuiteSender(M()));
  }
  // A restart: the engine is dropped before the books it points at, then both are reopened on the
  // same file.
  void Restart() {
    engine_.reset();
    db_.reset();
    Open();
  }

  // Static because it only touches the global clock. Times have minute resolution, which is enough
  // for the 15-minute retry checks.
  static void At(int day, int hour, int minute) {
    platform::PinClock(platform::LocalTimePoint(2026, 3, day, hour, minute));
  }

  // Expiries default far ahead, so no expiry reminder is due unless a test passes nearer ones. The
  // owner is named "Owner <phone>", which the payout text below relies on.
  int32_t Vehicle(const std::string& plate, const std::string& ownerPhone,
                  const std::string& insurance = "2099-12-31",
                  const std::string& inspection = "2099-12-31") {
    int32_t id = 0;
    std::string error;
    EXPECT_TRUE(db_->SaveVehicle(plate, "", "Town", "Owner " + ownerPhone, ownerPhone,
                                 "Crew " + plate, "B1", 3000, 200, 100, insurance, inspection, id,
                                 error))
        << error;
    return id;
  }

  // Books a remittance on kDay. With the 3000 passed to SaveVehicle, a gross of 2500 shows in the
  // digest as "short 500", while 3000 shows no shortfall.
  TRemittanceRecord Pay(int32_t vehicle, double gross) {
    TRemittanceRecord r;
    std::string error;
    EXPECT_TRUE(db_->RecordRemittance(vehicle, kDay, 1, "Cash", "", gross, 0, "", r, error))
        << error;
    return r;
  }

  // ApplySettings gets platform::Now(), so the clock pinned at call time stamps the settings.
  // Tests set the clock before calling this to decide which days or payouts count.
  void Settings(const alerts::Json& body) {
    alerts::TAlertSettings s = alerts::LoadSettings(*db_);
    std::string error;
    ASSERT_TRUE(alerts::ApplySettings(body, platform::Now(), s, error)) << error;
    alerts::SaveSettings(*db_, s);
  }

  // Rebuilds what the provider received from the fake's request log, in arrival order.
  std::vector<Sms> Sent() const {
    std::vector<Sms> out;
    for (const fakes::TFakeRequest& r : fake_.Requests()) {
      httplib::Params form;
      // Trailing CR/LF is cut so the last form value does not carry it. If the body is nothing but
      // CR/LF, npos + 1 wraps to 0 and the parsed text is empty.
      httplib::detail::parse_query_text(r.body.substr(0, r.body.find_last_not_of("\r\n") + 1),
                                        form);
      out.push_back({form.count("to") ? form.find("to")->second : "",
                     form.count("message") ? form.find("message")->second : ""});
    }
    return out;
  }
  // Joins texts per recipient; with one digest per owner, each entry holds exactly one message.
  std::map<std::string, std::string> SentByPhone() const {
    std::map<std::string, std::string> by;
    for (const Sms& s : Sent()) by[s.to] += s.text;
    return by;
  }

  // Declared first, so it is built before env_ reads its BaseUrl and destroyed after everything
  // that sends to it. lock_ likewise outlives engine_.
  fakes::FakeService fake_;
  std::unique_ptr<testsupport::ScopedEnv> env_;
  std::mutex lock_;
  std::unique_ptr<TFleetDB> db_;
  std::unique_ptr<TAlertsEngine> engine_;
};

TEST_F(AlertsTest, TwoOwnersGetOneDigestEachWithOnlyTheirVehicles) {
  const TRemittanceRecord short_day = Pay(Vehicle("KAA 100A", kOwnerA), 2500);
  const TRemittanceRecord full_day = Pay(Vehicle("KAA 200B", kOwnerA), 3000);
  Vehicle("KBB 300C", kOwnerB);  // paid nothing

  // Owner B paid nothing but still counts among the owners and gets a message.
  const TBatch b = engine_->DigestNow(kDay);
  EXPECT_EQ(b.Owners, 2);
  EXPECT_EQ(b.Sent, 2);
  EXPECT_EQ(b.Failed + b.Skipped, 0);

  auto by = SentByPhone();
  ASSERT_EQ(by.size(), 2u);
  // Keys are the international numbers the provider received.
  const std::string a = by["+254711000001"], owner_b = by["+254722000002"];
  using alerts::SmsMoney;
  // The shortfall is 3000 minus the 2500 gross. Net amounts come from the booked records so the
  // test does not repeat the engine's arithmetic.
  EXPECT_NE(a.find("KAA 100A 2,500 net " + SmsMoney(short_day.NetOwnerKES) + " short 500"),
            std::string::npos)
      << a;
  EXPECT_NE(a.find("KAA 200B 3,000 net " + SmsMoney(full_day.NetOwnerKES)), std::string::npos) << a;
  // Total gross is 2500 + 3000 = 5,500. The balance equals the summed net because nothing has been
  // paid out yet.
  const double net = short_day.NetOwnerKES + full_day.NetOwnerKES;
  EXPECT_NE(
      a.find("Total 5,500, net " + SmsMoney(net) + ", short 500. Balance KES " + SmsMoney(net)),
      std::string::npos)
      << a;
  EXPECT_EQ(a.find("KBB"), std::string::npos) << a;
  EXPECT_NE(owner_b.find("KBB 300C paid nothing"), std::string::npos) << owner_b;
  EXPECT_EQ(owner_b.find("KAA"), std::string::npos) << owner_b;
  // Every digest fits in at most two SMS parts.
  for (const Sms& s : Sent()) EXPECT_LE(alerts::SmsParts(s.text), 2) << s.text;

  // Asked again the same day: each owner was told already.
  const TBatch again = engine_->DigestNow(kDay);
  EXPECT_EQ(again.Sent, 0);
  EXPECT_EQ(again.AlreadySent, 2);
  // Still only the first two requests reach the provider.
  EXPECT_EQ(fake_.RequestCount(), 2u);
  // One log row per owner, each storing the body, its part count and the provider's answer.
  const auto log = db_->AlertLog(kDay, kDay);
  ASSERT_EQ(log.size(), 2u);
  for (const TAlertLogRecord& r : log) {
    EXPECT_EQ(r.Kind, "digest");
    EXPECT_EQ(r.Status, "sent");
    EXPECT_EQ(r.Parts, alerts::SmsParts(r.Body));
    EXPECT_FALSE(r.ProviderAnswer.empty());
  }
}

TEST_F(AlertsTest, DigestGoesOnceAtItsTimeEvenAcrossRestartAndClockChanges) {
  Pay(Vehicle("KAA 100A", kOwnerA), 3000);
  Vehicle("KBB 300C", kOwnerB);
  // Switched on at 08:00 on day 10, so day 10 is the first day a digest may go out.
  Settings({{"digestEnabled", true}, {"digestTime", "20:00"}});

  // One minute before digestTime, nothing is due yet.
  At(10, 19, 59);
  EXPECT_EQ(engine_->RunDue().Sent, 0);
  At(10, 20, 0);
  // Both owners, the payer and the one who paid nothing, are told at 20:00.
  EXPECT_EQ(engine_->RunDue().Sent, 2);
  // The claim survives the restart because it is kept in the books, not in the engine.
  Restart();
  At(10, 20, 30);
  EXPECT_EQ(engine_->RunDue().Sent, 0);
  // The clock set back a day: before the digest was switched on, never told.
  At(9, 21, 0);
  EXPECT_EQ(engine_->RunDue().Sent, 0);
  EXPECT_EQ(fake_.RequestCount(), 2u);
  // The next evening is a new day.
  At(11, 20, 5);
  EXPECT_EQ(engine_->RunDue().Sent, 2);
}

TEST_F(AlertsTest, SchedulerThreadSendsWhatIsDueAndStops) {
  Vehicle("KAA 100A", kOwnerA);
  Settings({{"digestEnabled", true}, {"digestTime", "08:00"}});
  // Starts the background passes. The loop below waits up to about 2 s (200 × 10 ms) for the first
  // request.
  engine_->Start(20);
  for (int i = 0; i < 200 && fake_.RequestCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Stop must return within a second, so the thread cannot sit out a long wait before noticing it.
  const auto stopping = std::chrono::steady_clock::now();
  engine_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
  EXPECT_EQ(fake_.RequestCount(), 1u);  // one pass sent it, the later ones found it claimed
}

TEST_F(AlertsTest, TestMessageUsesTheChosenKindsTemplate) {
  // A test send fills the chosen kind's template with sample values, here voucher PV-TEST for KES
  // 5,000.
  const TBatch b = engine_->SendTest("0712 345 678", "payout");
  EXPECT_EQ(b.Sent, 1);
  const std::vector<Sms> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // Spaces are dropped and the leading 0 becomes +254.
  EXPECT_EQ(sent[0].to, "+254712345678");
  EXPECT_EQ(sent[0].text, b.LastText);
  EXPECT_NE(b.LastText.find("payout PV-TEST of KES 5,000 by M-Pesa"), std::string::npos)
      << b.LastText;
  EXPECT_EQ(db_->AlertLog("", "").at(0).Kind, "test");

  // An unreadable number is skipped without any request to the provider.
  EXPECT_EQ(engine_->SendTest("12345", "test").Skipped, 1);
  EXPECT_EQ(fake_.RequestCount(), 1u);
}

TEST_F(AlertsTest, PayoutIsToldToItsOwnerOnce) {
  const int32_t v = Vehicle("KAA 100A", kOwnerA);
  Vehicle("KBB 300C", kOwnerB);
  Pay(v, 3000);
  TOwnerPayoutRecord before;
  std::string error;
  // Booked while payout alerts are still off.
  ASSERT_TRUE(db_->RecordOwnerPayout(v, "M-Pesa B2C", "QX1", 500, "", before, error)) << error;
  // Switched on at 09:00 and the second payout booked at 09:01, so only the second comes after the
  // switch.
  At(10, 9, 0);
  Settings({{"payoutEnabled", true}});
  At(10, 9, 1);
  TOwnerPayoutRecord p;
  ASSERT_TRUE(db_->RecordOwnerPayout(v, "M-Pesa B2C", "QX2", 1000, "", p, error)) << error;

  EXPECT_EQ(engine_->RunDue().Sent, 1);  // not the payout made before the switch
  // The payout is claimed, so a second pass sends nothing.
  EXPECT_EQ(engine_->RunDue().Sent, 0);
  const std::vector<Sms> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "+254711000001");
  // The owner's name comes from Vehicle, and the balance from the record's PayableAfterKES.
  EXPECT_EQ(sent[0].text, "Owner 0711000001: payout " + p.VoucherNo +
                              " of KES 1,000 by M-Pesa B2C for KAA 100A. Balance left KES " +
                              alerts::SmsMoney(p.PayableAfterKES) + ".");
}

TEST_F(AlertsTest, ExpiryRemindersGoToOwnerAndOwnCrewAt7And1DaysAndOnGrounding) {
  // Each row: a vehicle, its expiries, and the kind of message due today.
  struct Case {
    const char* plate;
    const char* insurance;
    const char* inspection;
    const char* crew;
    const char* kind;  // nullptr: nothing due
  };
  // Offsets from kDay: insurance 7 days ahead gives expiry7, inspection 1 day ahead gives expiry1,
  // insurance that lapsed the day before gives grounded, 2 days before and 8 days ahead give
  // nothing.
  const Case cases[] = {
      {"KAA 107A", "2026-03-17", "2099-12-31", "0733000001", "expiry7"},
      {"KAA 101A", "2099-12-31", "2026-03-11", "0733000002", "expiry1"},
      {"KAA 100A", "2026-03-09", "2099-12-31", "0733000003", "grounded"},
      {"KAA 102A", "2026-03-08", "2099-12-31", "0733000004", nullptr},  // grounded yesterday
      {"KAA 108A", "2026-03-18", "2099-12-31", "0733000005", nullptr},
  };
  std::string error;
  for (const Case& c : cases) {
    const int32_t id = Vehicle(c.plate, kOwnerA, c.insurance, c.inspection);
    // The crew phone is set apart from SaveVehicle; reminders for a vehicle go to this number.
    ASSERT_TRUE(db_->SetVehicleCrewPhone(id, c.crew, error)) << error;
  }
  Settings({{"expiryEnabled", true}});

  const TBatch b = engine_->RunDue();
  EXPECT_EQ(b.Sent, 6);  // three vehicles, owner and crew each
  const auto log = db_->AlertLog(kDay, kDay);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plate);
    // Every crew number in the table is readable, so the optional always holds a value here.
    const std::string crew = *alerts::InternationalPhone(c.crew);
    int to_crew = 0, to_owner = 0;
    for (const TAlertLogRecord& r : log) {
      if (r.Body.find(c.plate) == std::string::npos) continue;
      // Only rows naming this plate are checked; cases with no kind must have none, and the counts
      // below confirm it.
      EXPECT_EQ(r.Kind, c.kind ? c.kind : "");
      to_crew += r.Phone == crew;
      to_owner += r.Phone == "+254711000001";
    }
    EXPECT_EQ(to_crew, c.kind ? 1 : 0);
    EXPECT_EQ(to_owner, c.kind ? 1 : 0);
    // A crew hears of its own vehicle only.
    for (const TAlertLogRecord& r : log)
      if (r.Phone == crew) EXPECT_NE(r.Body.find(c.plate), std::string::npos) << r.Body;
  }
  // Every reminder was claimed on the first pass.
  EXPECT_EQ(engine_->RunDue().Sent, 0);
}

TEST_F(AlertsTest, OptedOutOwnerGetsNothingAndAnUnreadableNumberIsListed) {
  Pay(Vehicle("KAA 100A", kOwnerA), 3000);
  Vehicle("KBB 300C", kOwnerB);
  Vehicle("KCC 400D", "12345");
  // Written with spaces and a plus sign, yet it still matches owner A once normalised.
  Settings({{"optOutPhones", {"+254 711 000 001"}}});

  const TBatch b = engine_->DigestNow(kDay);
  // The owner with the unreadable number still counts as an owner, and is listed as skipped.
  EXPECT_EQ(b.Owners, 3);
  EXPECT_EQ(b.Sent, 1);
  EXPECT_EQ(b.Skipped, 2);
  const std::vector<Sms> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "+254722000002");
  std::vector<std::string> reasons;
  for (const auto& s : b.SkippedList)
    reasons.push_back(s["phone"].get<std::string>() + " " + s["reason"].get<std::string>());
  // Skip reasons keep the order of the owners. The opted-out phone is listed normalised without
  // "+", the unreadable one as it was typed.
  EXPECT_EQ(reasons,
            (std::vector<std::string>{"254711000001 opted out", "12345 number cannot be read"}));
}

TEST_F(AlertsTest, FailedSendIsRetriedOnceAfter15MinutesThenListedFailed) {
  // Every request now fails with status 500.
  fake_.Answer({.status = 500, .body = R"({"error":"down"})"});
  Vehicle("KAA 100A", kOwnerA);
  const TBatch first = engine_->DigestNow(kDay);
  EXPECT_EQ(first.Failed, 1);
  ASSERT_EQ(fake_.RequestCount(), 1u);
  auto log = db_->AlertLog(kDay, kDay);
  ASSERT_EQ(log.size(), 1u);
  // The first failure is kept for a retry rather than marked failed.
  EXPECT_EQ(log[0].Status, "retry");

  // At 08:14, 14 minutes after the first attempt, the retry is not due yet.
  At(10, 8, 14);
  engine_->RunDue();
  EXPECT_EQ(fake_.RequestCount(), 1u);
  // From 08:15 the single retry is due; it fails too.
  At(10, 8, 15);
  EXPECT_EQ(engine_->RunDue().Failed, 1);
  EXPECT_EQ(fake_.RequestCount(), 2u);
  // No third attempt: two failures end the message.
  At(10, 9, 0);
  engine_->RunDue();
  EXPECT_EQ(fake_.RequestCount(), 2u);
  log = db_->AlertLog(kDay, kDay);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Status, "failed");
  EXPECT_EQ(log[0].Attempts, 2);
  EXPECT_NE(log[0].ProviderAnswer.find("500"), std::string::npos) << log[0].ProviderAnswer;
}

TEST_F(AlertsTest, RetryThatGoesThroughIsSent) {
  // Only the first answer is a 503; the later retry gets the fake's default answer and goes
  // through.
  fake_.Queue({.status = 503});
  Vehicle("KAA 100A", kOwnerA);
  engine_->DigestNow(kDay);
  // 08:16 is past the 15-minute wait after the 08:00 attempt.
  At(10, 8, 16);
  EXPECT_EQ(engine_->RunDue().Sent, 1);
  EXPECT_EQ(db_->AlertLog(kDay, kDay).at(0).Status, "sent");
}

TEST(AlertTemplates, RenderEveryPlaceholder) {
  alerts::TAlertSettings s;
  // {plate} expands to the whole vehicle line; the unknown {nope} is left as written.
  s.Templates["digest"] = "{owner}|{plate}|{gross}|{net}|{shortfall}|{balance}|{date}|{nope}";
  alerts::TOwnerDay owner{"p:254711000001", "Jane", "0711000001", {}};
  owner.Vehicles.push_back({1, "KAA 100A", 2500, 2200, 500, 12345.5, 1});
  // Whole amounts show no decimals, while the balance of 12345.5 shows as 12,345.50.
  EXPECT_EQ(alerts::ComposeDigest(owner, kDay, s),
            "Jane|KAA 100A 2,500 net 2,200 short 500|2,500|2,200|500|12,345.50|2026-03-10|{nope}");
  // Every template kind has a non-empty default.
  for (const std::string& kind : alerts::TemplateKinds())
    EXPECT_FALSE(alerts::DefaultTemplate(kind).empty()) << kind;
}

TEST(AlertTemplates, LongListStaysWithinTwoParts) {
  alerts::TAlertSettings s = {};
  s.Templates["digest"] = alerts::DefaultTemplate("digest");
  alerts::TOwnerDay owner{"p:254711000001", "Jane", "0711000001", {}};
  // Six paying vehicles are still listed one by one, plate with gross.
  for (int i = 0; i < 6; ++i)
    owner.Vehicles.push_back({i, "KAA 10" + std::to_string(i) + "A", 2500, 2200, 500, 100, 1});
  const std::string few = alerts::ComposeDigest(owner, kDay, s);
  EXPECT_LE(alerts::SmsParts(few), 2) << few;
  EXPECT_NE(few.find("KAA 105A 2,500"), std::string::npos) << few;  // plates with gross
  // 34 more vehicles with zero gross push the text past two parts if listed. The digest then
  // switches to counts, and the total stays 6 × 2500 = 15,000.
  for (int i = 6; i < 40; ++i)
    owner.Vehicles.push_back({i, "KAA " + std::to_string(100 + i) + "A", 0, 0, 3000, 0, 0});
  const std::string many = alerts::ComposeDigest(owner, kDay, s);
  EXPECT_LE(alerts::SmsParts(many), 2) << many;
  EXPECT_NE(many.find("40 vehicles, 34 paid nothing"), std::string::npos) << many;
  EXPECT_NE(many.find("Total 15,000"), std::string::npos) << many;
}

TEST(AlertTemplates, PartsCountGsmCharactersAndFallBackToUnicode) {
  const std::string euro = "\xE2\x82\xAC", e_acute = "\xC3\xA9", smile = "\xF0\x9F\x98\x80";
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // A single part holds 160 GSM septets, and longer texts split into 153-septet parts, so 306 fits
  // two and 307 needs three. "{" costs two septets, so 80 fill one part. Once a character outside
  // the GSM set appears, the whole text counts as UCS-2 with 70 units per part; each smile is 2
  // units, so 35 fit one part.
  const std::pair<std::string, int> cases[] = {
      {"", 0},
      {times("a", 160), 1},
      {times("a", 161), 2},
      {times("a", 306), 2},
      {times("a", 307), 3},
      {times("{", 80), 1},  // two septets each
      {times("{", 81), 2},
      {times(euro, 80), 1},
      {times(e_acute, 160), 1},  // in the GSM set
      {times(smile, 35), 1},     // UCS-2: a surrogate pair each
      {times("a", 70) + "\xE4\xB8\xAD", 2},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(alerts::SmsParts(text), parts) << text;
}

TEST(AlertSettings, PhonesAndRefusedSettings) {
  // A leading 0, spaces and dashes are removed, and nine bare digits get the prefix. The 01 range
  // is accepted, the 06 range and foreign numbers are not.
  const std::pair<const char*, const char*> phones[] = {
      {"0712345678", "+254712345678"},
      {"+254 712-345-678", "+254712345678"},
      {"712345678", "+254712345678"},
      {"0112345678", "+254112345678"},
      {"0612345678", nullptr},
      {"12345", nullptr},
      {"", nullptr},
      {"+1 415 555 0100", nullptr},
  };
  for (const auto& [raw, want] : phones) {
    const auto got = alerts::InternationalPhone(raw);
    EXPECT_EQ(got.value_or("none"), want ? want : "none") << raw;
  }

  // Refused in turn: hour 24, a one-digit hour, an unknown channel, an unknown template kind, a
  // template that is not text, a template of 641 characters, and opt-out lists with an unreadable
  // entry or that are not a list.
  const alerts::Json refused[] = {
      {{"digestTime", "24:00"}},
      {{"digestTime", "8:00"}},
      {{"channel", "email"}},
      {{"templates", {{"birthday", "Hi"}}}},
      {{"templates", {{"digest", 5}}}},
      {{"templates", {{"digest", std::string(641, 'x')}}}},
      {{"optOutPhones", {"0712345678", "not a phone"}}},
      {{"digestEnabled", true}, {"optOutPhones", "0712345678"}},
  };
  const auto now = platform::LocalTimePoint(2026, 3, 10, 8, 0);
  for (const alerts::Json& body : refused) {
    alerts::TAlertSettings s;
    std::string error;
    EXPECT_FALSE(alerts::ApplySettings(body, now, s, error)) << body.dump();
    EXPECT_FALSE(error.empty());
    // The last refused body also sets digestEnabled; this check shows a refused body applies none
    // of its changes.
    EXPECT_FALSE(s.DigestEnabled) << "a refused change applies nothing";
  }
  alerts::TAlertSettings s;
  std::string error;
  // A blank template falls back to the default. Enabling the digest stamps DigestSince with now's
  // date.
  ASSERT_TRUE(alerts::ApplySettings({{"digestEnabled", true}, {"templates", {{"payout", " "}}}},
                                    now, s, error));
  EXPECT_EQ(s.DigestSince, "2026-03-10");
  EXPECT_EQ(s.Templates["payout"], alerts::DefaultTemplate("payout"));
}

}  // namespace

namespace {

using fleettest::DirectRoutes;
using fleettest::Json;

TEST_F(AlertsTest, WithoutAProviderTheModemCarriesTheMessage) {
  devtest::FakeModem modem;
  // Store starts from the default integrations, so the provider chosen in SetUp is dropped here
  // and only the modem is configured.
  Store({{"modemPort", modem.Port()}});  // no SMS provider settings: MSpace refuses
  Vehicle("KAA 100A", kOwnerA);
  EXPECT_EQ(engine_->DigestNow(kDay).Sent, 1);
  // Nothing went to the fake provider.
  EXPECT_EQ(fake_.RequestCount(), 0u);
  const auto messages = modem.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, "+254711000001");
  EXPECT_NE(messages[0].text.find("KAA 100A paid nothing"), std::string::npos);
}

TEST(AlertRoutes, SettingsRoundTripAndRefusal) {
  DirectRoutes routes;
  // DirectRoutes calls the handlers without the service's engine; settings are read and written
  // all the same.
  const Json defaults = routes.CallJson(fleet::AlertSettings, {});
  EXPECT_EQ(defaults["digestEnabled"], false);
  EXPECT_EQ(defaults["digestTime"], "20:00");
  EXPECT_EQ(defaults["channel"], "sms");
  EXPECT_EQ(defaults["templates"]["digest"], alerts::DefaultTemplate("digest"));

  DirectRoutes::Request save;
  save.method = "POST";
  save.body = R"({"digestEnabled":true,"digestTime":"19:30","channel":"whatsapp",)"
              R"("templates":{"digest":"{owner} {gross}"},"optOutPhones":["0712 345 678"]})";
  routes.CallJson(fleet::AlertSettings, save);
  const Json stored = routes.CallJson(fleet::AlertSettings, {});
  EXPECT_EQ(stored["digestEnabled"], true);
  EXPECT_EQ(stored["digestTime"], "19:30");
  EXPECT_EQ(stored["channel"], "whatsapp");
  EXPECT_EQ(stored["templates"]["digest"], "{owner} {gross}");
  // Opt-out numbers are stored normalised, without "+" or spaces.
  EXPECT_EQ(stored["optOutPhones"], Json::array({"254712345678"}));
  // Switching the digest on stamps today's local date.
  EXPECT_EQ(stored["digestSince"], platform::LocalDate());

  save.body = R"({"digestTime":"25:00","channel":"sms"})";
  // digestTime 25:00 refuses the whole body with 400, so the channel is not changed back to sms.
  const Json refused = routes.CallJson(fleet::AlertSettings, save, 400);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(routes.CallJson(fleet::AlertSettings, {})["channel"], "whatsapp");
}

TEST(AlertRoutes, PreviewLogRightsAndCrewPhone) {
  DirectRoutes routes;
  DirectRoutes::Request vehicle;
  vehicle.method = "POST";
  vehicle.body = R"({"plateNo":"KAA 100A","ownerName":"Jane","ownerPhone":"0711000001",)"
                 R"("crewName":"Otieno","dailyTargetKES":3000,"insuranceExpiry":"2099-12-31",)"
                 R"("inspectionExpiry":"2099-12-31","crewPhone":"0733 000 001"})";
  routes.CallJson(fleet::Vehicle, vehicle);
  // Saved again by a form without the field: the crew phone stays.
  Json older = Json::parse(vehicle.body);
  older.erase("crewPhone");
  vehicle.body = older.dump();
  routes.CallJson(fleet::Vehicle, vehicle);
  const Json state = routes.CallJson(fleet::State, {});
  // The crew phone is kept from the first save and stored normalised.
  EXPECT_EQ(state["vehicles"][0]["crewPhone"], "254733000001");

  DirectRoutes::Request preview;
  preview.method = "POST";
  preview.body = R"({"ownerPhone":"+254711000001","kind":"digest"})";
  const Json p = routes.CallJson(fleet::AlertPreview, preview);
  EXPECT_NE(p["text"].get<std::string>().find("KAA 100A paid nothing"), std::string::npos);
  // The part count in the answer matches SmsParts of the previewed text.
  EXPECT_EQ(p["parts"], alerts::SmsParts(p["text"]));
  preview.body = R"({"ownerPhone":"0799999999"})";
  // No vehicle has this owner phone, so the answer is 404.
  routes.CallJson(fleet::AlertPreview, preview, 404);
  preview.body = R"({"ownerPhone":"0711000001","kind":"birthday"})";
  // An unknown kind is refused with 400.
  routes.CallJson(fleet::AlertPreview, preview, 400);

  // Sending needs the service's engine; a direct call has none.
  DirectRoutes::Request now;
  now.method = "POST";
  now.body = "{}";
  routes.CallJson(fleet::AlertDigestNow, now, 503);

  TAccessGrant clerk = fleettest::SignedInGrant();
  // Without the financials right, the log is refused with 403.
  clerk.CanViewFinancials = false;
  DirectRoutes::Request log;
  log.grant = &clerk;
  routes.CallJson(fleet::AlertLog, log, 403);
  log.grant = nullptr;
  // "from" later than "to" is refused with 400.
  log.query = "from=2026-03-10&to=2026-03-01";
  routes.CallJson(fleet::AlertLog, log, 400);
  log.query = "";
  // Without a grant, the default grant can read the log, which is empty here.
  EXPECT_EQ(routes.CallJson(fleet::AlertLog, log)["entries"], Json::array());
}

}  // namespace
