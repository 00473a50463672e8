// Pickup codes: shown in the booking answer, to staff who may edit (with
// staff access on) as a member only, and nowhere else; wrong codes are
// throttled per parcel and per remote address like wrong PINs.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "tests/web/fleet_fixture.h"

using namespace fleettest;

namespace {

class ParcelCodes : public ::testing::Test {
 protected:
  void TearDown() override { platform::PinClock(std::nullopt); }

  // Books through the route, as the interface does.
  Json Book(const char* item = "Box") {
    Json body = {{"senderName", "Ann"},   {"senderPhone", "0711000000"},
                 {"receiverName", "Ben"}, {"receiverPhone", "0722000000"},
                 {"originStage", "Town"}, {"destStage", "Rongai"},
                 {"itemDesc", item},      {"feeKES", 200}};
    return routes_.CallJson(fleet::Parcel, {.method = "POST", .body = body.dump()});
  }

  THttpReply Collect(const Json& parcel, const std::string& code, const std::string& addr,
                     const char* status = "Collected") {
    Json body = {{"id", parcel["id"]}, {"pickupCode", code}, {"status", status}};
    return routes_.Call(fleet::ParcelCollect,
                        {.method = "POST", .body = body.dump(), .remote_addr = addr});
  }

  // A four-digit code that is not the parcel's.
  static std::string WrongCode(const Json& parcel) {
    return parcel["pickupCode"] == "1000" ? "1001" : "1000";
  }

  std::string Status(const Json& parcel) {
    TParcelRecord r;
    EXPECT_TRUE(routes_.db().LoadParcel(parcel["id"].get<int32_t>(), "", r));
    return r.Status;
  }

  DirectRoutes routes_;
};

// The code is told to the receiver from the screen, never printed: the
// booking answer carries it as a member only, and no waybill shows it.
TEST_F(ParcelCodes, OnlyTheBookingAnswerAndEditorsSeeTheCode) {
  const Json booked = Book();
  const std::string code = booked["pickupCode"];
  ASSERT_EQ(code.size(), 4u);
  const std::string bookedHtml = booked["waybillHTML"], bookedThermal = booked["thermal80mm"];
  EXPECT_EQ(bookedHtml.find("CODE:"), std::string::npos);
  EXPECT_EQ(bookedThermal.find("PICKUP CODE"), std::string::npos);

  TAccessGrant gateOff;  // staff access off: every right, but anyone may be asking
  TAccessGrant readOnly = SignedInGrant();
  readOnly.CanEdit = false;
  TAccessGrant editor = SignedInGrant();
  TAccessGrant notSignedIn = SignedInGrant();
  notSignedIn.SignedIn = false;
  struct {
    const char* name;
    const TAccessGrant* grant;
    bool seesMember;
  } cases[] = {
      {"no grant", nullptr, false},
      {"staff access off", &gateOff, false},
      {"signed in without edit", &readOnly, false},
      {"no session", &notSignedIn, false},
      {"signed in with edit", &editor, true},
  };
  const std::string query = "id=" + std::to_string(booked["id"].get<int>());
  for (const auto& c : cases) {
    const Json view = routes_.CallJson(fleet::ParcelView, {.query = query, .grant = c.grant});
    EXPECT_EQ(KeysOf(view), KeysOf(booked)) << c.name;  // the member stays, blank
    EXPECT_EQ(view["pickupCode"], c.seesMember ? code : "") << c.name;
    // Whoever asks, the reprint is the booking's paper: the code, known
    // or not, changes nothing on it.
    EXPECT_EQ(view["waybillHTML"], bookedHtml) << c.name;
    EXPECT_EQ(view["thermal80mm"], bookedThermal) << c.name;

    const std::string state = routes_.Call(fleet::State, {.grant = c.grant}).Body;
    const Json parcels = Json::parse(state)["parcels"];
    ASSERT_EQ(parcels.size(), 1u);
    EXPECT_EQ(parcels[0]["pickupCode"], "") << c.name;
  }

  // Marking it ready (no code needed) answers a waybill without the code.
  const THttpReply ready = Collect(booked, "", "10.0.0.5", "Ready for Pickup");
  ASSERT_EQ(ready.Status, 200) << ready.Body;
  EXPECT_EQ(ready.Body.find("CODE: " + code), std::string::npos);
  EXPECT_EQ(ready.Body.find("\"pickupCode\""), std::string::npos);
}

// Wrong codes are paused like wrong PINs: the parcel for the desk that
// guessed (never for the receiver at another desk), and a desk that keeps
// guessing across parcels for all of them.
TEST_F(ParcelCodes, WrongCodesPauseTheParcelForTheGuessingDesk) {
  platform::PinClock(platform::LocalTimePoint(2026, 5, 4, 9, 0, 0));
  const Json a = Book("A"), b = Book("B"), c = Book("C");
  for (int i = 0; i < 5; ++i) {
    const THttpReply wrong = Collect(a, WrongCode(a), "10.0.0.7");
    ASSERT_EQ(wrong.Status, 400) << i << " " << wrong.Body;
    EXPECT_NE(wrong.Body.find("does not match"), std::string::npos);
  }
  // Paused: even the right code is refused, so a pause tells a guesser nothing.
  const THttpReply paused = Collect(a, a["pickupCode"], "10.0.0.7");
  EXPECT_EQ(paused.Status, 429);
  EXPECT_EQ(paused.Body,
            R"({"ok":false,"throttled":true,"retryAfterSeconds":60,"error":"Too many incorrect )"
            R"(pickup codes. Please wait 60 seconds before trying again."})");
  EXPECT_EQ(Status(a), "Dispatched");
  // Marking ready checks no code and is not held up.
  EXPECT_EQ(Collect(a, "", "10.0.0.7", "Ready for Pickup").Status, 200);
  // The receiver at another desk still collects.
  EXPECT_EQ(Collect(a, a["pickupCode"], "10.0.0.8").Status, 200);
  EXPECT_EQ(Status(a), "Collected");

  // Five more wrong codes from the same desk, on another parcel: ten in a
  // row pause the desk for every parcel, for a minute.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Collect(b, WrongCode(b), "10.0.0.7").Status, 400) << i;
  EXPECT_EQ(Collect(c, c["pickupCode"], "10.0.0.7").Status, 429);
  platform::PinClock(platform::LocalTimePoint(2026, 5, 4, 9, 0, 59));
  EXPECT_EQ(Collect(c, c["pickupCode"], "10.0.0.7").Status, 429);
  EXPECT_EQ(Status(c), "Dispatched");
  platform::PinClock(platform::LocalTimePoint(2026, 5, 4, 9, 1, 1));
  const THttpReply collected = Collect(c, c["pickupCode"], "10.0.0.7");
  EXPECT_EQ(collected.Status, 200) << collected.Body;
  EXPECT_EQ(Status(c), "Collected");
}

TEST_F(ParcelCodes, OneWrongCodeOnEachOfManyParcelsPausesTheDesk) {
  platform::PinClock(platform::LocalTimePoint(2026, 5, 4, 9, 0, 0));
  std::vector<Json> parcels;
  for (int i = 0; i < 11; ++i) parcels.push_back(Book("Box"));
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Collect(parcels[i], WrongCode(parcels[i]), "10.0.0.9").Status, 400) << i;
  EXPECT_EQ(Collect(parcels[10], parcels[10]["pickupCode"], "10.0.0.9").Status, 429);
  // A right code from a desk starts its count over.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Collect(parcels[i], WrongCode(parcels[i]), "10.0.0.10").Status, 400);
  EXPECT_EQ(Collect(parcels[10], parcels[10]["pickupCode"], "10.0.0.10").Status, 200);
  EXPECT_EQ(Status(parcels[10]), "Collected");
}

// The service keeps the counts between requests.
TEST(ParcelCodesOverHttp, SixthWrongCodeIsRefused) {
  int32_t id = 0;
  std::string code;
  SeededEngine engine([&](TFleetDB& db) {
    TParcelRecord p;
    std::string error;
    ASSERT_TRUE(db.BookParcel(Today(), "Ann", "0711000000", "Ben", "0722000000", "Town", "Rongai",
                              "", "Box", 200, "Stage Cash", "Dispatched", p, error))
        << error;
    id = p.Id;
    code = p.PickupCode;
  });
  ASSERT_TRUE(engine.started());
  const std::string wrong = code == "1000" ? "1001" : "1000";
  const std::string wrongBody = Json{{"id", id}, {"pickupCode", wrong}}.dump();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(engine->Post("/api/parcel-collect", wrongBody).status, 400);
  HttpResult locked =
      engine->Post("/api/parcel-collect", Json{{"id", id}, {"pickupCode", code}}.dump());
  EXPECT_EQ(locked.status, 429) << locked.body;
  EXPECT_NE(locked.body.find("\"throttled\":true"), std::string::npos);
}

}  // namespace
