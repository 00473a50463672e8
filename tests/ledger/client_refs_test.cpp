// Client keys of writes: a write sent again with its key books nothing
// twice, the key is kept with the write or not at all, and keys expire.
#include <chrono>

#include "tests/ledger/ledger_fixture.h"

namespace {

class ClientRefTest : public LedgerTest {
 protected:
  // Logs a service visit as the keyed write, counting the calls.
  TFleetDB::TKeyedWrite LogService() {
    return [this](std::string& no, std::string& error) {
      ++writes;
      TServiceLogRecord rec;
      if (!db->AddServiceLog("", "KDP 882M", "", 1000, 0, 2500, "", rec, error)) return false;
      no = std::to_string(rec.Id);
      return true;
    };
  }

  struct TOutcome {
    bool ok;
    std::string no;
    bool repeated;
    std::string error;
  };
  TOutcome Once(const std::string& key, const char* kind, const TFleetDB::TKeyedWrite& write) {
    TOutcome o;
    o.ok = db->WriteOnce(key, kind, write, o.no, o.repeated, o.error);
    return o;
  }

  static void PinDaysLater(int days, int minutes = 0) {
    platform::PinClock(platform::LocalTimePoint(2025, 3, 10, 12, 0, 0) + std::chrono::days(days) +
                       std::chrono::minutes(minutes));
  }

  int writes = 0;
};

}  // namespace

TEST_F(ClientRefTest, RepeatAnswersTheFirstDocumentWithoutWriting) {
  TOutcome first = Once(" key-1 ", "service log", LogService());
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_FALSE(first.repeated);
  // The key is kept trimmed, so the same key with other blanks repeats.
  for (const char* key : {"key-1", "\tkey-1 "}) {
    TOutcome again = Once(key, "service log", LogService());
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(again.repeated);
    EXPECT_EQ(again.no, first.no);
  }
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(Count("service_logs"), 1);
  // A blank key is no key: every write is made.
  for (const char* key : {"", "  "}) {
    TOutcome plain = Once(key, "service log", LogService());
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_FALSE(plain.repeated);
  }
  EXPECT_EQ(Count("service_logs"), 3);
  EXPECT_EQ(Count("client_refs"), 1);
}

TEST_F(ClientRefTest, KeyAndWriteLandTogetherOrNotAtAll) {
  // A write that inserted and then refused is undone with its key: both
  // share one transaction.
  TOutcome refused = Once("k", "service log", [&](std::string& no, std::string& error) {
    LogService()(no, error);
    error = "Refused after writing.";
    return false;
  });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Refused after writing.");
  EXPECT_EQ(Count("service_logs"), 0);
  EXPECT_EQ(Count("client_refs"), 0);
  // The key stayed free, so the corrected write goes in under it.
  TOutcome retried = Once("k", "service log", LogService());
  ASSERT_TRUE(retried.ok) << retried.error;
  EXPECT_FALSE(retried.repeated);
  EXPECT_EQ(Count("service_logs"), 1);
  // And it survives a reopen with the key.
  Reopen();
  TOutcome again = Once("k", "service log", LogService());
  EXPECT_TRUE(again.repeated);
  EXPECT_EQ(again.no, retried.no);
}

TEST_F(ClientRefTest, OtherKindAndOverlongKeyAreRefused) {
  ASSERT_TRUE(Once("pay-7", "payout", LogService()).ok);
  TOutcome other = Once("pay-7", "remittance", LogService());
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.error,
            "The client reference \"pay-7\" was already used for a payout; send this "
            "remittance with a new reference.");

  EXPECT_TRUE(Once(std::string(64, 'k'), "service log", LogService()).ok);
  TOutcome longer = Once(std::string(65, 'k'), "service log", LogService());
  EXPECT_FALSE(longer.ok);
  EXPECT_EQ(longer.error, "The client reference is too long (at most 64 characters).");
  EXPECT_EQ(writes, 2);
}

TEST_F(ClientRefTest, KeysLastSevenDaysAndOlderOnesArePruned) {
  const TOutcome first = Once("a", "service log", LogService());
  ASSERT_TRUE(Once("b", "service log", LogService()).ok);
  PinDaysLater(7, -1);
  TOutcome within = Once("a", "service log", LogService());
  EXPECT_TRUE(within.repeated);
  EXPECT_EQ(within.no, first.no);

  PinDaysLater(7, 1);
  TOutcome expired = Once("a", "service log", LogService());
  ASSERT_TRUE(expired.ok) << expired.error;
  EXPECT_FALSE(expired.repeated);
  EXPECT_NE(expired.no, first.no);
  EXPECT_EQ(writes, 3);
  // "b" was dropped on the way; "a" is kept with its new write.
  EXPECT_EQ(Count("client_refs"), 1);
  EXPECT_EQ(
      db->OpenQuery("SELECT document_no FROM client_refs WHERE key = 'a';").Text("document_no"),
      expired.no);
}
