/*
 * Tests the business profile and customer routes through the manager's dispatcher. It covers how
 * text is trimmed and kept, the profile size cap, customer ids built from a pinned clock, which
 * saves replace an existing customer, and deletion. BusinessTest adds Save, which posts a customer
 * and expects 200, and Ids, which lists customer ids in the answer's order. TearDown lifts the
 * clock pin first, so a pinned time never carries into later tests, even after a failed assertion.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/suite/core/core_fixture.h"

namespace {

class BusinessTest : public CoreTest {
 protected:
  void TearDown() override {
    platform::PinClock(std::nullopt);
    CoreTest::TearDown();
  }
  TJson Save(const TJson& body) {
    auto a = Call("POST", "/api/velkan/customers", body.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
  std::vector<std::string> Ids(const TJson& answer) {
    std::vector<std::string> ids;
    for (auto& c : answer["customers"]) ids.push_back(c["id"]);
    return ids;
  }
};

TEST_F(BusinessTest, ProfileStartsEmptyAndStoresTextOnly) {
  auto get = Call("GET", "/api/velkan/business-profile");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, R"({"ok":true,"profile":{}})");

  // The number 42 and null both become empty text, and tradingName is trimmed.
  auto post = Call("POST", "/api/velkan/business-profile",
                   R"({"tradingName":"  Rift Shuttle  ","kraPin":42,"vat":null})");
  EXPECT_EQ(post.body,
            R"({"ok":true,"profile":{"tradingName":"Rift Shuttle","kraPin":"","vat":""},)"
            R"("message":"Business details & Tax PIN saved."})");

  // Members not sent stay; a resent member keeps its place.
  Call("POST", "/api/velkan/business-profile", R"({"phone":"0712","tradingName":"Rift"})");
  // phone is added after the existing members, and tradingName keeps first place with its new
  // value.
  EXPECT_EQ(Call("GET", "/api/velkan/business-profile").body,
            R"({"ok":true,"profile":{"tradingName":"Rift","kraPin":"","vat":"","phone":"0712"}})");
}

TEST_F(BusinessTest, ProfileNeverStoresClientMembersOrNestedValues) {
  // The interface sends its session token with every body.
  auto post = Call("POST", "/api/velkan/business-profile",
                   R"({"tradingName":"Rift","_vlkToken":"VLKSESS-00AA","_vlk_tok":"VLKSESS-00AA",)"
                   R"("address":{"town":"Nakuru"},"branch":"Nakuru","logo":{"big":[1,2]},)"
                   R"("tags":["a"],"fleetSize":12,"vatRegistered":true})");
  EXPECT_EQ(post.status, 200);
  // A known member keeps its place as empty text whatever was sent; other
  // objects and arrays are not profile details and are left out.
  const std::string stored =
      R"({"tradingName":"Rift","address":"","branch":"Nakuru","fleetSize":"","vatRegistered":""})";
  // Both session-token members are dropped. The stored file and the answered profile are identical
  // byte for byte.
  EXPECT_EQ(ReadData("velkan_business.json"), stored);
  EXPECT_EQ(post.json()["profile"].dump(), stored);
  // No token text reaches the info answer either.
  EXPECT_EQ(Call("GET", "/api/velkan/info").body.find("VLKSESS"), std::string::npos);
}

TEST_F(BusinessTest, OversizedProfileIsRefusedAndNothingStored) {
  Call("POST", "/api/velkan/business-profile", R"({"tradingName":"Rift"})");
  const std::string before = ReadData("velkan_business.json");
  // Just within the cap: the stored document is {"tradingName":"Rift","notes":"…"}.
  const size_t room =
      kMaxBusinessProfileBytes - before.size() - std::string(R"(,"notes":"")").size();
  auto fits = Call("POST", "/api/velkan/business-profile",
                   TJson({{"notes", std::string(room, 'n')}}).dump());
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(ReadData("velkan_business.json").size(), kMaxBusinessProfileBytes);
  const std::string full = ReadData("velkan_business.json");

  // The three refused bodies are one byte over the cap, a new member on a full profile, and a 5
  // MiB value. Each gets 413 and leaves the file unchanged.
  for (const TJson& body : {TJson({{"notes", std::string(room + 1, 'n')}}), TJson({{"extra", "x"}}),
                            TJson({{"many", std::string(5 * 1024 * 1024, 'x')}})}) {
    auto refused = Call("POST", "/api/velkan/business-profile", body.dump());
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(
        refused.body,
        R"({"ok":false,"error":"The business profile is too large to save. Keep its details short (64 KB in all)."})");
    EXPECT_EQ(ReadData("velkan_business.json"), full);
  }
  // Shrinking it is always possible.
  EXPECT_EQ(Call("POST", "/api/velkan/business-profile", R"({"notes":"short"})").status, 200);
  EXPECT_EQ(ReadData("velkan_business.json"), R"({"tradingName":"Rift","notes":"short"})");

  // A profile stored oversized by an older version: a save that does not
  // grow it still goes through; the next start keeps only the form's members.
  WriteData("velkan_business.json",
            TJson({{"tradingName", "Rift"}, {"old", std::string(100000, 'o')}}).dump());
  // On the oversized file, adding phone would grow it and is refused; shortening tradingName does
  // not grow it and passes.
  EXPECT_EQ(Call("POST", "/api/velkan/business-profile", R"({"phone":"0712"})").status, 413);
  EXPECT_EQ(Call("POST", "/api/velkan/business-profile", R"({"tradingName":"Rif"})").status, 200);
  manager_.reset();
  // A new manager re-reads the file and keeps only form members, so "old" is dropped.
  MakeManager();
  EXPECT_EQ(ReadData("velkan_business.json"), R"({"tradingName":"Rif"})");
  // Once the profile is cleaned, a longer name fits again.
  EXPECT_EQ(Call("POST", "/api/velkan/business-profile", R"({"tradingName":"Rift Ltd"})").status,
            200);
}

TEST_F(BusinessTest, SavedCustomerHasEveryMemberInOrder) {
  // The pinned clock gives the id CUST-20260309140507042: date, time and three millisecond digits.
  platform::PinClock(platform::LocalTimePoint(2026, 3, 9, 14, 5, 7) +
                     std::chrono::milliseconds(42));
  // Text fields are trimmed, kraPin and nfcTag are upper-cased, the number 5 in notes becomes
  // empty text, and members come out in a fixed order with address filled in as empty.
  TJson a = Save({{"name", " Wanjiku "},
                  {"phone", " 0712 345678 "},
                  {"kraPin", " a123b "},
                  {"nfcTag", "04:ab"},
                  {"email", " w@x.ke "},
                  {"notes", 5}});
  EXPECT_EQ(a["message"], "Customer saved for instant recall!");
  EXPECT_EQ(a["customer"].dump(),
            R"({"id":"CUST-20260309140507042","name":"Wanjiku","phone":"0712 345678",)"
            R"("email":"w@x.ke","kraPin":"A123B","address":"","nfcTag":"04:AB","notes":"",)"
            R"("updatedAt":"2026-03-09 14:05:07"})");
  EXPECT_EQ(a["customers"], TJson::array({a["customer"]}));
  EXPECT_EQ(Call("GET", "/api/velkan/customers").json()["customers"], a["customers"]);
}

TEST_F(BusinessTest, CustomersAddedInTheSameMillisecondAreBothKept) {
  // The clock is pinned to one millisecond for all three saves.
  platform::PinClock(platform::LocalTimePoint(2026, 3, 9, 14, 5, 7));
  Save({{"name", "Wanjiru"}});
  Save({{"name", "Otieno"}});
  TJson a = Save({{"name", "Kamau"}});
  // The second save gets suffix -2 and the third -3, and the newest is listed first.
  EXPECT_EQ(Ids(a), (std::vector<std::string>{"CUST-20260309140507000-3",
                                              "CUST-20260309140507000-2",
                                              "CUST-20260309140507000"}));
}

TEST_F(BusinessTest, ReplacementRules) {
  Save({{"id", "C1"}, {"name", "Otieno"}, {"phone", "0712345678"}});
  Save({{"id", "C2"}, {"name", "Achieng"}, {"phone", "0722000000"}});
  Save({{"id", "C3"}, {"name", "Kamau"}, {"phone", "0733000000"}});

  // Same name in another case and the same phone: replaces C1, moves to the
  // top, and gets a fresh id because none was sent.
  TJson a = Save({{"name", "OTIENO"}, {"phone", "0712345678"}});
  auto ids = Ids(a);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0].rfind("CUST-", 0), 0u);
  // 22 = 5 for "CUST-" plus 17 digits.
  EXPECT_EQ(ids[0].size(), 22u);  // "CUST-" + 17 digits
  EXPECT_EQ(std::vector<std::string>(ids.begin() + 1, ids.end()),
            (std::vector<std::string>{"C3", "C2"}));

  // An id match replaces even with another name and phone.
  a = Save({{"id", "C2"}, {"name", "Achieng Odhiambo"}, {"phone", "+254722000000"}});
  // The replaced C2 moves to the top, and the fresh id from the last save comes next.
  EXPECT_EQ(Ids(a), (std::vector<std::string>{"C2", ids[0], "C3"}));
  EXPECT_EQ(a["customers"][0]["name"], "Achieng Odhiambo");

  // Same name, different phone text: a second entry.
  a = Save({{"name", "Kamau"}, {"phone", "+254733000000"}});
  EXPECT_EQ(a["customers"].size(), 4u);
}

TEST_F(BusinessTest, DeleteByQueryOrActionAndDropsNonObjects) {
  WriteData(
      "velkan_customers.json",
      R"([{"id":"CUST-1","name":"A"},7,{"id":"CUST-2","name":"B"},{"id":"CUST-3","name":"C"}])");
  // The id comes in the query string of a DELETE.
  auto del = Call("DELETE", "/api/velkan/customers", "", "id=CUST-1");
  EXPECT_EQ(del.status, 200);
  // The stored 7 is not an object and is dropped from the answer.
  EXPECT_EQ(Ids(del.json()), (std::vector<std::string>{"CUST-2", "CUST-3"}));

  // A POST with action "Delete" also removes, and its id is trimmed first.
  auto post = Call("POST", "/api/velkan/customers", R"({"action":"Delete","id":" CUST-3 "})");
  EXPECT_EQ(Ids(post.json()), (std::vector<std::string>{"CUST-2"}));

  // An unknown id still answers ok and rewrites the same list.
  auto none = Call("DELETE", "/api/velkan/customers", "", "id=CUST-9");
  EXPECT_EQ(none.body, R"({"ok":true,"customers":[{"id":"CUST-2","name":"B"}]})");
  // The file is rewritten to match the answered list.
  EXPECT_EQ(TJson::parse(ReadData("velkan_customers.json")), none.json()["customers"]);
}

TEST_F(BusinessTest, NameIsRequiredAndNothingIsWritten) {
  auto a = Call("POST", "/api/velkan/customers", R"({"name":"   ","phone":"0712"})");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body, R"({"ok":false,"error":"Enter customer name."})");
  // Empty text: no customer file was written.
  EXPECT_EQ(ReadData("velkan_customers.json"), "");
}

}  // namespace
