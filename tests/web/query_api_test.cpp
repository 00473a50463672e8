// The integrators' read API, the lean posting answers and the document
// search, called as routes on a database filled through the ledger.
#include <gtest/gtest.h>

#include <set>

#include "tests/web/fleet_fixture.h"

using namespace fleettest;

namespace {

using Route = void (*)(TFleetCall&);

// Reads member `name` of each item as a string, in the answer's order; get throws if any item's
// member is not a string.
std::vector<std::string> Members(const Json& items, const char* name) {
  std::vector<std::string> out;
  for (const Json& item : items) out.push_back(item[name].get<std::string>());
  return out;
}

// An empty code posts the remittance as Stage Cash, any other as M-Pesa Paybill carrying that
// code. A failed post fails the test and returns a default-constructed record.
TRemittanceRecord Post(TFleetDB& db, int32_t vehicle, const std::string& day, double gross,
                       const std::string& code = "") {
  TRemittanceRecord r;
  std::string error;
  EXPECT_TRUE(db.RecordRemittance(vehicle, day, 1, code.empty() ? "Stage Cash" : "M-Pesa Paybill",
                                  code, gross, 0, "", r, error))
      << error;
  return r;
}

TEST(QueryApi, CursorWalksEveryRemittanceOnceNewestFirst) {
  DirectRoutes routes;
  TFleetDB& db = routes.db();
  constexpr int kRows = 2500;
  std::vector<int32_t> vehicles;
  for (const char* plate : {"KDA100A", "KDB200B", "KDC300C", "KDD400D", "KDE500E"})
    vehicles.push_back(AddVehicle(db, plate));
  std::vector<int32_t> posted;
  // Five vehicles take turns, and all 2,500 rows share one day. So newestFirst is simply the
  // posting order reversed, and the route must list the last posted row first.
  for (int i = 0; i < kRows; ++i)
    posted.push_back(Post(db, vehicles[i % vehicles.size()], "2026-03-01", 100 + i).Id);
  std::vector<int32_t> newestFirst(posted.rbegin(), posted.rend());

  // The default page, one that does not divide the rows, the largest, and
  // a limit beyond it that is held to the largest.
  struct Case {
    std::string limit;
    int expectedPages;
  } cases[] = {{"", 25}, {"333", 8}, {"1000", 3}, {"5000", 3}};
  // 333 per page gives seven full pages (2,331 rows) and one of 169, so 8 pages. 1000 gives pages
  // of 1000, 1000 and 500. 5000 must be held to 1000 and give the same 3 pages.
  for (const Case& c : cases) {
    SCOPED_TRACE("limit=" + c.limit);
    std::vector<int32_t> seen;
    std::string after;
    int pages = 0;
    for (;;) {
      std::string query = c.limit.empty() ? "" : "limit=" + c.limit;
      // Builds, for example, "limit=333&after=1234", or just "after=1234" for the default page.
      if (!after.empty()) query += (query.empty() ? "" : "&") + ("after=" + after);
      Json page = routes.CallJson(fleet::Remittances, {.query = query});
      ++pages;
      ASSERT_LE(page["items"].size(), 1000u);
      for (const Json& item : page["items"]) seen.push_back(item["id"].get<int32_t>());
      if (page["next"].is_null()) break;
      // The cursor is the last item's id. Passing it as `after` must start the next page just past
      // that row; the final comparison checks this for gaps and repeats.
      ASSERT_EQ(page["next"], page["items"].back()["id"]);
      after = std::to_string(page["next"].get<int32_t>());
      // Stops a cursor that keeps returning the same next from looping forever; 25 pages is the
      // most any case needs.
      ASSERT_LT(pages, 100) << "the cursor does not move on";
    }
    EXPECT_EQ(seen, newestFirst);  // none missed, none repeated, in order
    EXPECT_EQ(pages, c.expectedPages);
  }
}

class QueryFilters : public ::testing::Test {
 protected:
  // Four postings over three days: a1 and b1 on 2026-03-01, a2 (with an M-Pesa code) on the 2nd,
  // and b3 on the 3rd. a2 is then voided, so it shows only with includeVoid.
  void SetUp() override {
    TFleetDB& db = routes_.db();
    a_ = AddVehicle(db, "KDA100A");
    b_ = AddVehicle(db, "KDB200B");
    a1_ = Post(db, a_, "2026-03-01", 1000).ReceiptNo;
    b1_ = Post(db, b_, "2026-03-01", 2000).ReceiptNo;
    a2_ = Post(db, a_, "2026-03-02", 3000, "QX11AA22BB").ReceiptNo;
    b3_ = Post(db, b_, "2026-03-03", 4000).ReceiptNo;
    TRemittanceRecord voided;
    std::string error;
    ASSERT_TRUE(db.VoidRemittance(a2_, "Posted to the wrong day", "", voided, error)) << error;
  }

  std::vector<std::string> Receipts(const std::string& query) {
    return Members(routes_.CallJson(fleet::Remittances, {.query = query})["items"], "receiptNo");
  }

  DirectRoutes routes_;
  int32_t a_ = 0, b_ = 0;
  std::string a1_, b1_, a2_, b3_;
};

TEST_F(QueryFilters, RemittancesByDayVehicleAndVoid) {
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {b3_, b1_, a1_}},  // the void row is left out
      {"includeVoid=true", {b3_, a2_, b1_, a1_}},
      {"includeVoid=1&vehicleId=" + std::to_string(a_), {a2_, a1_}},
      {"vehicleId=" + std::to_string(b_), {b3_, b1_}},
      {"from=2026-03-02&includeVoid=true", {b3_, a2_}},
      {"to=2026-03-01", {b1_, a1_}},
      {"from=2026-03-02&to=2026-03-02&includeVoid=true", {a2_}},
      {"from=2026-03-02&to=2026-03-02", {}},
      {"vehicleId=999", {}},
  };
  // Expected lists are newest first (b3, a2, b1, a1), and includeVoid is taken as "true" or "1".
  // The 2026-03-02 window holds only the voided a2, so without includeVoid it is empty. An unknown
  // vehicle gives an empty list, not an error.
  for (const Case& c : cases) EXPECT_EQ(Receipts(c.query), c.expected) << c.query;
}

// Each is refused with 400 and ok false. February 30 is no day, and the date is not
// year-month-day. limit must be a positive number, and after and vehicleId must be positive. "yes"
// is refused, although "true" and "1" pass above.
TEST_F(QueryFilters, MalformedParametersAreRefused) {
  for (const char* query : {"from=2026-02-30", "to=01/03/2026", "limit=0", "limit=-5", "limit=ten",
                            "after=0", "after=x", "vehicleId=0", "includeVoid=yes"}) {
    const THttpReply reply = routes_.Call(fleet::Remittances, {.query = query});
    EXPECT_EQ(reply.Status, 400) << query;
    EXPECT_NE(reply.Body.find("\"ok\":false"), std::string::npos) << query;
  }
}

TEST_F(QueryFilters, RecordsCarryTheStoredPostingWithoutHtml) {
  const Json page = routes_.CallJson(fleet::Remittances, {.query = "includeVoid=true"});
  // With includeVoid the order is b3, a2, b1, a1, so index 1 is the voided a2. Its item must equal
  // fleet::ToJson of the stored row exactly.
  const Json& voided = page["items"][1];
  TRemittanceRecord stored;
  ASSERT_TRUE(routes_.db().LoadRemittance(a2_, stored));
  EXPECT_EQ(voided, fleet::ToJson(stored));
  EXPECT_EQ(voided["voided"], true);
  EXPECT_EQ(voided["refCode"], "QX11AA22BB");  // the void row's code, moved aside
  EXPECT_EQ(voided["voidReason"], "Posted to the wrong day");
  EXPECT_EQ(voided["grossKES"], 3000.0);
  // No '<' anywhere in the page shows that no HTML document rode along.
  EXPECT_EQ(page.dump().find('<'), std::string::npos);
}

TEST_F(QueryFilters, MoneyIsNullWithoutTheFinancialsRight) {
  TFleetDB& db = routes_.db();
  TOwnerPayoutRecord payout;
  std::string error;
  // Gives the payouts list one row, for b, to check alongside the remittances.
  ASSERT_TRUE(db.RecordOwnerPayout(b_, "Office Cash", "", 500, "", payout, error)) << error;
  TAccessGrant noMoney = SignedInGrant();
  noMoney.CanViewFinancials = false;
  const TAccessGrant all = SignedInGrant();

  const Json full = routes_.CallJson(fleet::Remittances, {.grant = &all});
  const Json hidden = routes_.CallJson(fleet::Remittances, {.grant = &noMoney});
  ASSERT_EQ(full["items"].size(), hidden["items"].size());
  for (size_t i = 0; i < full["items"].size(); ++i) {
    Json expected = full["items"][i];
    // Each money member must first be a number in the full answer, so a member that is already
    // null could not pass unnoticed. In the hidden answer it stays present, only nulled.
    for (const char* name : {"grossKES", "saccoFeeKES", "savingsKES", "fuelGarageKES",
                             "netOwnerKES", "shortfallKES", "ownerPayableAfterKES"}) {
      ASSERT_TRUE(expected[name].is_number()) << name;
      expected[name] = nullptr;
    }
    EXPECT_EQ(hidden["items"][i], expected);  // the vehicle's target stays
  }
  const Json payouts = routes_.CallJson(fleet::Payouts, {.grant = &noMoney});
  ASSERT_EQ(payouts["items"].size(), 1u);
  EXPECT_TRUE(payouts["items"][0]["amountKES"].is_null());
  EXPECT_TRUE(payouts["items"][0]["payableAfterKES"].is_null());
  // The voucher number is not money and stays visible.
  EXPECT_EQ(payouts["items"][0]["voucherNo"], payout.VoucherNo);
}

TEST(QueryApi, OtherListsFilterByTheirDayAndPlate) {
  DirectRoutes routes;
  TFleetDB& db = routes.db();
  const int32_t a = AddVehicle(db, "KDA100A");
  AddVehicle(db, "KDB200B");
  std::string error;
  // p1 is a 2026-03-01 parcel on KDA100A and p2 a 2026-03-02 one on KDB200B. The service logs
  // likewise fall on the 1st for A and the 5th for B.
  TParcelRecord p1, p2;
  ASSERT_TRUE(db.BookParcel("2026-03-01", "Ann", "0711000000", "Ben", "0722000000", "Town",
                            "Rongai", "KDA100A", "Box", 350, "Stage Cash", "Dispatched", p1, error))
      << error;
  ASSERT_TRUE(db.BookParcel("2026-03-02", "Cy", "0711000001", "Di", "0722000001", "Town", "Ngong",
                            "KDB200B", "Bag", 200, "Stage Cash", "Dispatched", p2, error))
      << error;
  TServiceLogRecord s1, s2;
  ASSERT_TRUE(db.AddServiceLog("2026-03-01", "KDA100A", "Oil", 1000, 6000, 2500, "G", s1, error));
  ASSERT_TRUE(db.AddServiceLog("2026-03-05", "KDB200B", "Tyres", 900, 5000, 8000, "G", s2, error));
  const std::string vehicleA = "vehicleId=" + std::to_string(a);

  // vehicleId=a picks p1 only, and the list item has no pickupCode member at all.
  const Json parcels = routes.CallJson(fleet::Parcels, {.query = vehicleA});
  EXPECT_EQ(Members(parcels["items"], "waybillNo"), std::vector<std::string>{p1.WaybillNo});
  EXPECT_FALSE(parcels["items"][0].contains("pickupCode"));
  // No member holds the code (a substring search of the whole answer would
  // also find a short code inside a date or a number).
  for (const Json& item : parcels["items"])
    for (const auto& member : item.items())
      EXPECT_NE(member.value(), Json(p1.PickupCode)) << member.key();
  EXPECT_EQ(
      Members(routes.CallJson(fleet::Parcels, {.query = "from=2026-03-02"})["items"], "waybillNo"),
      std::vector<std::string>{p2.WaybillNo});

  const Json logs = routes.CallJson(fleet::ServiceLogs, {.query = vehicleA});
  ASSERT_EQ(logs["items"].size(), 1u);
  EXPECT_EQ(logs["items"][0], fleet::ToJson(s1));
  // to=2026-03-04 keeps the log from the 1st and drops the one from the 5th.
  EXPECT_EQ(routes.CallJson(fleet::ServiceLogs, {.query = "to=2026-03-04"})["items"].size(), 1u);
}

TEST(QueryApi, UnmatchedQueueListsDismissedItemsOnlyWithIncludeVoid) {
  DirectRoutes routes;
  TFleetDB& db = routes.db();
  // The queue is filled the way an import fills it: codes no plate matches.
  const std::string csv = routes.base_dir() + "paybill.csv";
  {
    // Rows use CRLF endings. Both account references are plates not registered here, so the import
    // leaves both payments unmatched.
    FILE* f = fopen(csv.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(
        "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference,PaidInKES\r\n"
        "QA1,2026-03-01 08:00:00,0711000000,Ann,KXX111,100\r\n"
        "QA2,2026-03-02 09:00:00,0722000000,Ben,KXX222,200\r\n",
        f);
    fclose(f);
  }
  TMpesaImportCounts counts;
  std::string error;
  ASSERT_TRUE(db.ImportMpesaCsv(csv, counts, error)) << error;
  ASSERT_EQ(counts.Unmatched, 2);
  // Dismisses the unmatched item with id 1, which the checks below expect to be QA1, the first row
  // imported.
  ASSERT_TRUE(db.SetUnmatchedDismissed(1, true, "Not ours: a school fee", error)) << error;

  // By default a dismissed item is left out. With includeVoid it comes back newest first and
  // marked DISMISSED, and to= filters by the payment's day.
  EXPECT_EQ(Members(routes.CallJson(fleet::MpesaUnmatched, {})["items"], "refCode"),
            std::vector<std::string>{"QA2"});
  const Json all = routes.CallJson(fleet::MpesaUnmatched, {.query = "includeVoid=true"});
  EXPECT_EQ(Members(all["items"], "refCode"), (std::vector<std::string>{"QA2", "QA1"}));
  EXPECT_EQ(all["items"][1]["status"], "DISMISSED");
  EXPECT_EQ(Members(routes.CallJson(fleet::MpesaUnmatched,
                                    {.query = "includeVoid=true&to=2026-03-01"})["items"],
                    "refCode"),
            std::vector<std::string>{"QA1"});
}

// ---- lean posting answers ----------------------------------------------------

class LeanAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    vehicle_ = AddVehicle(routes_.db(), "KDP882M");
    Post(routes_.db(), vehicle_, Today(), 50000);  // payable balance for the payouts
  }

  Json PostJson(Route route, Json body, const std::string& query = "") {
    return routes_.CallJson(route, {.method = "POST", .query = query, .body = body.dump()});
  }

  // Counts a table's rows through SQL, so a repeated posting can be shown to add none.
  long long Count(const char* table) {
    return routes_.db().OpenQuery(std::string("SELECT COUNT(*) AS n FROM ") + table).Int("n");
  }

  DirectRoutes routes_;
  int32_t vehicle_ = 0;
};

TEST_F(LeanAnswers, EachPostingAnswersItsStoredRecordWithoutDocuments) {
  struct Case {
    const char* name;
    Route route;
    Json body;
    std::vector<std::string> keys;
    const char* numberKey;
    std::function<Json(TFleetDB&, const std::string&)> stored;
  } cases[] = {
      {"remittance",
       fleet::Remittance,
       {{"vehicleId", vehicle_}, {"grossKES", 3500}, {"paymentMode", "Stage Cash"}},
       {"ok", "receiptNo", "record"},
       "receiptNo",
       [](TFleetDB& db, const std::string& no) {
         TRemittanceRecord r;
         EXPECT_TRUE(db.LoadRemittance(no, r));
         return fleet::ToJson(r);
       }},
      {"payout",
       fleet::Payout,
       {{"vehicleId", vehicle_}, {"amountKES", 1200}, {"paymentMode", "Office Cash"}},
       {"ok", "voucherNo", "record"},
       "voucherNo",
       [](TFleetDB& db, const std::string& no) {
         TOwnerPayoutRecord p;
         EXPECT_TRUE(db.LoadPayout(no, p));
         return fleet::ToJson(p);
       }},
      {"parcel",
       fleet::Parcel,
       {{"senderName", "Ann"},
        {"senderPhone", "0711000000"},
        {"receiverName", "Ben"},
        {"receiverPhone", "0722000000"},
        {"originStage", "Town"},
        {"destStage", "Rongai"},
        {"itemDesc", "Box"},
        {"feeKES", 300}},
       {"ok", "id", "waybillNo", "pickupCode", "status", "record"},
       "waybillNo",
       [](TFleetDB& db, const std::string& no) {
         TParcelRecord p;
         EXPECT_TRUE(db.LoadParcel(0, no, p));
         return fleet::ToJson(p);
       }},
  };
  // Each case posts three times: lean through documents:false in the body, lean through
  // documents=none in the query, then in full. Every call stores a new record. The lean answers
  // must have exactly the listed keys and a record equal to the stored one, loaded by the number
  // the answer gave.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json lean = c.body;
    lean["documents"] = false;
    for (const auto& [body, query] :
         {std::pair{lean, std::string()}, std::pair{c.body, std::string("documents=none")}}) {
      const Json answer = PostJson(c.route, body, query);
      EXPECT_EQ(KeysOf(answer), c.keys) << query;
      // Comparing with a fresh load shows the answer carries the row as stored, not the request
      // echoed back.
      EXPECT_EQ(answer["record"], c.stored(routes_.db(), answer[c.numberKey]));
      EXPECT_EQ(answer.dump().find('<'), std::string::npos);
    }
    // Without either the answer carries the documents as before.
    const Json full = PostJson(c.route, c.body);
    EXPECT_FALSE(full.contains("record"));
    // Either document member is enough, since the three kinds name their documents differently.
    EXPECT_TRUE(full.contains("thermal80mm") || full.contains("voucherHTML")) << full.dump();
  }
}

// The same clientRef makes the repeat answer with the first posting's receipt instead of storing
// another. documents:false or documents=none on the repeat chooses the lean form, even though the
// first answer was full.
TEST_F(LeanAnswers, RepeatedKeysAnswerLeanWhenTheRepeatAsksForIt) {
  const Json body = {{"vehicleId", vehicle_},
                     {"grossKES", 2800},
                     {"paymentMode", "Stage Cash"},
                     {"clientRef", "tab-7-001"}};
  const Json first = PostJson(fleet::Remittance, body);
  ASSERT_TRUE(first.contains("receiptHTML"));
  const long long count = Count("daily_remittances");

  Json leanBody = body;
  leanBody["documents"] = false;
  const Json repeat = PostJson(fleet::Remittance, leanBody);
  EXPECT_EQ(KeysOf(repeat), (std::vector<std::string>{"ok", "receiptNo", "record"}));
  EXPECT_EQ(repeat["receiptNo"], first["receiptNo"]);
  EXPECT_EQ(repeat["record"]["grossKES"], 2800.0);
  EXPECT_EQ(PostJson(fleet::Remittance, body, "documents=none")["receiptNo"], first["receiptNo"]);
  // Three requests with one clientRef leave the row count as it was after the first.
  EXPECT_EQ(Count("daily_remittances"), count);
}

// ---- finding any document ----------------------------------------------------

class FindDocuments : public ::testing::Test {
 protected:
  // receipt_ is A's 2026-03-01 posting with code QK55AB12CD, and voided_ is B's 2026-03-02
  // posting, voided at once. The payout is A's, with its own code, and the parcel is booked for
  // 2026-03-02 on KDB200B. voucherDay_ is the first ten characters of the payout's CreatedAt.
  void SetUp() override {
    TFleetDB& db = routes_.db();
    const int32_t a = AddVehicle(db, "KDA100A");
    const int32_t b = AddVehicle(db, "KDB200B");
    receipt_ = Post(db, a, "2026-03-01", 5000, "QK55AB12CD").ReceiptNo;
    voided_ = Post(db, b, "2026-03-02", 700, "QK99ZZ00YY").ReceiptNo;
    std::string error;
    TRemittanceRecord gone;
    EXPECT_TRUE(db.VoidRemittance(voided_, "Duplicate entry", "", gone, error)) << error;
    TOwnerPayoutRecord payout;
    EXPECT_TRUE(db.RecordOwnerPayout(a, "M-Pesa B2C", "QP77PP77PP", 800, "", payout, error))
        << error;
    voucher_ = payout.VoucherNo;
    voucherDay_ = payout.CreatedAt.substr(0, 10);
    TParcelRecord parcel;
    EXPECT_TRUE(db.BookParcel("2026-03-02", "Ann", "0711000000", "Ben", "0722000000", "Town",
                              "Rongai", "KDB200B", "Box", 350, "Stage Cash", "Dispatched", parcel,
                              error))
        << error;
    waybill_ = parcel.WaybillNo;
  }

  // q goes into the query as given. DirectRoutes does not decode it, so "kdb 200b" arrives with
  // its space.
  Json Find(const std::string& q, const TAccessGrant* grant = nullptr) {
    return routes_.CallJson(fleet::FindDocuments, {.query = "q=" + q, .grant = grant});
  }

  std::set<std::string> Numbers(const std::string& q) {
    std::set<std::string> out;
    const Json found = Find(q);
    for (const Json& item : found["items"]) out.insert(item["number"].get<std::string>());
    return out;
  }

  DirectRoutes routes_;
  std::string receipt_, voided_, voucher_, voucherDay_, waybill_;
};

TEST_F(FindDocuments, FindsByEveryKey) {
  struct Case {
    std::string q;
    std::set<std::string> expected;
  } cases[] = {
      {receipt_, {receipt_}},
      {voucher_, {voucher_}},
      {waybill_, {waybill_}},
      {"qk55ab12cd", {receipt_}},           // a payment code, any case
      {"QK99ZZ00YY", {voided_}},            // the code a void row gave up
      {"QP77PP77PP", {voucher_}},           // a payout's code
      {"kdb 200b", {voided_, waybill_}},    // a plate as anyone types it
      {"2026-03-02", {voided_, waybill_}},  // a day
      {voucherDay_, {voucher_}},            // a payout's day is its created date
      {"NOTHING-LIKE-THIS", {}},
  };
  // The plate, however typed, matches the voided remittance and the parcel, both on KDB200B. The
  // day 2026-03-02 matches the same two, and voided rows are found without asking.
  for (const Case& c : cases) EXPECT_EQ(Numbers(c.q), c.expected) << c.q;
}

TEST_F(FindDocuments, ListsKindDatePlateAmountAndVoid) {
  const Json found = Find(voided_);
  ASSERT_EQ(found["items"].size(), 1u);
  // The plate comes back spaced as "KDB 200B", though it was registered as "KDB200B".
  EXPECT_EQ(found["items"][0], (Json{{"kind", "remittance"},
                                     {"number", voided_},
                                     {"date", "2026-03-02"},
                                     {"plateNo", "KDB 200B"},
                                     {"amountKES", 700.0},
                                     {"voided", true}}));
  TAccessGrant noMoney = SignedInGrant();
  noMoney.CanViewFinancials = false;
  // Without the financials right the amount is null, for a remittance and a payout alike.
  EXPECT_TRUE(Find(voided_, &noMoney)["items"][0]["amountKES"].is_null());
  EXPECT_TRUE(Find(voucher_, &noMoney)["items"][0]["amountKES"].is_null());
  // A query of only spaces counts as none and is refused.
  EXPECT_EQ(routes_.Call(fleet::FindDocuments, {.query = "q=  "}).Status, 400);
}

}  // namespace

namespace {

// Through the service: the routes are in its table, the query string is
// decoded, and a lean posting goes over the wire without documents.
TEST(QueryApiOverHttp, ServesPagesSearchesAndLeanPostings) {
  int32_t vehicle = 0;
  SeededEngine engine([&](TFleetDB& db) {
    vehicle = AddVehicle(db, "KDA100A");
    // Three postings of 1,000 to 1,002 on one day. A limit of 2 needs two pages, the second
    // holding one row and a null next.
    for (int i = 0; i < 3; ++i) Post(db, vehicle, "2026-03-01", 1000 + i);
  });
  ASSERT_TRUE(engine.started());

  const Json first = JsonOf(engine->Get("/api/remittances?limit=2"));
  ASSERT_EQ(first["items"].size(), 2u);
  const Json rest = JsonOf(
      engine->Get("/api/remittances?limit=2&after=" + std::to_string(first["next"].get<int>())));
  EXPECT_EQ(rest["items"].size(), 1u);
  EXPECT_TRUE(rest["next"].is_null());

  // The service must decode %20 to a space for the plate to match all three postings.
  EXPECT_EQ(JsonOf(engine->Get("/api/documents?q=kda%20100a"))["items"].size(), 3u);

  const Json posted = JsonOf(engine->Post(
      "/api/remittance?documents=none",
      Json{{"vehicleId", vehicle}, {"grossKES", 900}, {"paymentMode", "Stage Cash"}}.dump()));
  EXPECT_EQ(KeysOf(posted), (std::vector<std::string>{"ok", "receiptNo", "record"}));
  // The newest listed remittance is the lean posting's, so it was stored although no document came
  // back.
  EXPECT_EQ(JsonOf(engine->Get("/api/remittances?limit=1"))["items"][0]["receiptNo"],
            posted["receiptNo"]);

  const HttpResult described = engine->Get("/api/openapi.json");
  EXPECT_EQ(described.status, 200);
  // The service also describes its API, reporting OpenAPI 3.1.0.
  EXPECT_EQ(JsonOf(described)["openapi"], "3.1.0");
}

}  // namespace
