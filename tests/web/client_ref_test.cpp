// Writes sent twice over HTTP (a double click, a retry after a time-out):
// with the same "clientRef" or Idempotency-Key the second answer is the
// first document and nothing more is booked.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/web/fleet_fixture.h"

using namespace fleettest;

namespace {

// One engine is seeded once per suite, so every test shares its database. Each test counts rows
// before writing, and keys are made distinct per test so that no test is answered from another's
// earlier write.
class ClientRefApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A single vehicle with a 50000 remittance, so payouts have a payable balance to draw on.
    engine_ = new SeededEngine([](TFleetDB& db) {
      vehicle_ = AddVehicle(db, "KDP882M");
      // Payable balance for the payouts.
      TRemittanceRecord r;
      std::string error;
      // A failed ASSERT here only leaves the lambda; SetUp then checks that the engine started.
      ASSERT_TRUE(
          db.RecordRemittance(vehicle_, Today(), 1, "Stage Cash", "", 50000, 0, "", r, error))
          << error;
    });
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(engine_->started()); }

  // POST with an optional Idempotency-Key header.
  static HttpResult Post(const std::string& path, const Json& body,
                         const std::string& idempotencyKey = "") {
    const std::string text = body.dump();
    // The request is built by hand so the Idempotency-Key header can be added or left out.
    // Content-Length is the byte length of the dumped body.
    std::string request = "POST " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string((*engine_)->port()) +
                          "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                          "Content-Length: " +
                          std::to_string(text.size()) + "\r\n";
    if (!idempotencyKey.empty()) request += "Idempotency-Key: " + idempotencyKey + "\r\n";
    // The blank line ends the headers; the body follows it.
    return testsupport::RawHttpCall((*engine_)->port(), request + "\r\n" + text);
  }

  // Opens a separate read-only connection on the engine's database file. The result is -1 when
  // opening, preparing or stepping fails; the table name comes only from the tests' own constants.
  static long long Count(const std::string& table) {
    sqlite3* db = nullptr;
    const std::string path = (*engine_)->data_dir() + "/" + TFleetDB::kDatabaseFileName;
    long long n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &st, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
    // Called even when opening failed, since sqlite3_open_v2 may still hand back a handle that
    // must be released.
    sqlite3_close(db);
    return n;
  }

  // One keyed route: its path, a body it books, the member of the answer
  // that names the document, and the table it writes.
  struct Route {
    const char* path;
    Json body;
    const char* number;
    const char* table;
  };
  // Tests index this list: 0 is the remittance, 1 the payout, 3 the service log.
  static std::vector<Route> Routes() {
    return {
        {"/api/remittance",
         {{"vehicleId", vehicle_}, {"grossKES", 3000}, {"paymentMode", "Stage Cash"}},
         "receiptNo",
         "daily_remittances"},
        {"/api/payout",
         {{"vehicleId", vehicle_}, {"amountKES", 100}, {"paymentMode", "Cash"}},
         "voucherNo",
         "owner_payouts"},
        {"/api/parcel",
         {{"senderName", "S"},
          {"receiverName", "R"},
          {"receiverPhone", "0711000222"},
          {"originStage", "Kencom"},
          {"destStage", "Rongai"},
          {"itemDesc", "Box"},
          {"feeKES", 200}},
         "waybillNo",
         "parcels"},
        {"/api/service-log", {{"plateNo", "KDP882M"}, {"costKES", 1500}}, "id", "service_logs"},
    };
  }

  static SeededEngine* engine_;
  static int32_t vehicle_;
};
SeededEngine* ClientRefApi::engine_ = nullptr;
int32_t ClientRefApi::vehicle_ = 0;

}  // namespace

TEST_F(ClientRefApi, RepeatWithTheSameKeyAnswersTheFirstDocumentAndBooksNothing) {
  for (const Route& route : Routes()) {
    for (const bool inHeader : {false, true}) {
      // The key depends on route and position so the eight runs never share a key.
      const std::string key = std::string(route.path) + (inHeader ? "#header" : "#member");
      Json body = route.body;
      if (!inHeader) body["clientRef"] = key;
      const std::string header = inHeader ? key : "";
      const long long before = Count(route.table);

      HttpResult first = Post(route.path, body, header);
      ASSERT_EQ(first.status, 200) << route.path << " " << first.body;
      HttpResult again = Post(route.path, body, header);
      ASSERT_EQ(again.status, 200) << route.path << " " << again.body;
      // The whole answer again: the same number and the same document.
      EXPECT_EQ(again.body, first.body) << key;
      EXPECT_EQ(JsonOf(again)[route.number], JsonOf(first)[route.number]) << key;
      // Two posts booked only one row.
      EXPECT_EQ(Count(route.table), before + 1) << key;

      // Without the key the same body is a new write.
      Json plain = route.body;
      // The same body without a key books a second document with a new number.
      HttpResult fresh = Post(route.path, plain);
      ASSERT_EQ(fresh.status, 200) << fresh.body;
      EXPECT_NE(JsonOf(fresh)[route.number], JsonOf(first)[route.number]) << key;
      EXPECT_EQ(Count(route.table), before + 2) << key;
    }
  }
}

TEST_F(ClientRefApi, MemberWinsOverTheHeader) {
  // The service-log route, whose answer names the document by "id".
  const Route route = Routes()[3];
  Json body = route.body;
  HttpResult byHeader = Post(route.path, body, "shared-key");
  ASSERT_EQ(byHeader.status, 200) << byHeader.body;
  body["clientRef"] = "own-key";
  // The same header as the first post but its own member. A new id shows that the member decides
  // over the header.
  HttpResult byMember = Post(route.path, body, "shared-key");
  ASSERT_EQ(byMember.status, 200) << byMember.body;
  EXPECT_NE(JsonOf(byMember)["id"], JsonOf(byHeader)["id"]);
}

TEST_F(ClientRefApi, KeyOfAnotherKindOrTooLongIsRefused) {
  const std::vector<Route> routes = Routes();
  Json payout = routes[1].body;
  // A key used first for a payout cannot be reused for a remittance.
  payout["clientRef"] = "office-42";
  ASSERT_EQ(Post(routes[1].path, payout).status, 200);

  const long long remittances = Count("daily_remittances");
  Json remittance = routes[0].body;
  remittance["clientRef"] = "office-42";
  HttpResult other = Post(routes[0].path, remittance);
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.body, ErrorEnvelope("The client reference \"office-42\" was already used for a "
                                      "payout; send this remittance with a new reference."));

  // Numbers, arrays, objects and booleans are all refused as keys.
  for (const Json& notText : {Json(42), Json::array({"k"}), Json::object({{"k", 1}}), Json(true)}) {
    remittance["clientRef"] = notText;
    EXPECT_EQ(Post(routes[0].path, remittance).body,
              ErrorEnvelope("The client reference must be text."))
        << notText.dump();
  }

  // 65 characters, one more than the 64 allowed, is refused whether sent in the member or in the
  // header.
  const std::string tooLong(65, 'x');
  const std::string sentence = "The client reference is too long (at most 64 characters).";
  remittance["clientRef"] = tooLong;
  EXPECT_EQ(Post(routes[0].path, remittance).body, ErrorEnvelope(sentence));
  EXPECT_EQ(Post(routes[0].path, routes[0].body, tooLong).body, ErrorEnvelope(sentence));
  // None of the refused posts booked a remittance.
  EXPECT_EQ(Count("daily_remittances"), remittances);
}

TEST_F(ClientRefApi, RefusedWriteLeavesItsKeyForTheCorrectedOne) {
  const Route route = Routes()[0];
  Json wrong = route.body;
  // A zero gross is refused, and the refusal leaves the key unused.
  wrong["grossKES"] = 0;
  wrong["clientRef"] = "retry-after-fix";
  const long long before = Count("daily_remittances");
  HttpResult refused = Post(route.path, wrong);
  EXPECT_EQ(refused.status, 400) << refused.body;

  Json fixed = route.body;
  fixed["clientRef"] = "retry-after-fix";
  HttpResult booked = Post(route.path, fixed);
  ASSERT_EQ(booked.status, 200) << booked.body;
  // The corrected post with the same key books one row instead of being answered with the refusal.
  EXPECT_EQ(Count("daily_remittances"), before + 1);
}
