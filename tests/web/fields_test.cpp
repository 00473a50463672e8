// The request-field rules every fleet route relies on.
#include "web/fields.h"

#include <gtest/gtest.h>

#include <climits>

using fleet::Json;

// TextField accepts only JSON strings and NumberField only JSON numbers. Anything else gives the
// fallback, including null, a boolean, a numeral inside a string or an absent key.
TEST(FleetFields, TypedMembersOrFallback) {
  Json body = Json::parse(R"({"s":"text","n":12.5,"i":7,"sn":"12","ns":3,"z":null,"b":true})");
  EXPECT_EQ(fleet::TextField(body, "s", "d"), "text");
  for (const char* name : {"n", "i", "z", "b", "absent"})
    EXPECT_EQ(fleet::TextField(body, name, "d"), "d") << name;
  EXPECT_EQ(fleet::NumberField(body, "n", -1), 12.5);
  EXPECT_EQ(fleet::NumberField(body, "i", -1), 7);
  for (const char* name : {"sn", "z", "b", "absent"})
    EXPECT_EQ(fleet::NumberField(body, name, -1), -1) << name;
}

// IntField rounds exact halves to the even neighbour (30.5→30, 31.5→32, -2.5→-2, -3.5→-4). It
// clamps numbers outside int32 to INT32_MAX or INT32_MIN, and returns the fallback 99 for anything
// that is not a JSON number.
TEST(FleetFields, IntegersRoundHalfToEvenAndSaturate) {
  struct Case {
    const char* json;
    int32_t expected;
  } cases[] = {
      {"30", 30},
      {"30.4", 30},
      {"30.5", 30},
      {"31.5", 32},
      {"30.6", 31},
      {"-2.5", -2},
      {"-3.5", -4},
      {"0.5", 0},
      {"1e3", 1000},
      {"1e12", INT32_MAX},
      {"-1e12", INT32_MIN},
      {"9223372036854775807", INT32_MAX},
      {"18446744073709551615", INT32_MAX},
      {"\"30\"", 99},
      {"null", 99},
      {"true", 99},
      {"[1]", 99},
      {"{}", 99},
  };
  for (const Case& c : cases) {
    // Each case's value is wrapped as member "v" of an object, the shape IntField reads.
    Json body = {{"v", Json::parse(c.json)}};
    EXPECT_EQ(fleet::IntField(body, "v", 99), c.expected) << c.json;
  }
}

// QueryInt accepts only an optional sign followed by digits that fit int32. Leading spaces,
// decimals, trailing letters, a lone sign, overflow such as 99999999999, and a missing parameter
// all give 0.
TEST(FleetFields, QueryIntegers) {
  struct Case {
    const char* query;
    int32_t expected;
  } cases[] = {{"12", 12}, {"-3", -3}, {"+4", 4},          {"", 0},  {"x", 0}, {"12x", 0},
               {" 5", 0},  {"1.5", 0}, {"99999999999", 0}, {"-", 0}, {"+", 0}};
  for (const Case& c : cases) {
    THttpRequest req;
    req.Params.emplace("id", c.query);
    EXPECT_EQ(fleet::QueryInt(req, "id"), c.expected) << "'" << c.query << "'";
  }
  EXPECT_EQ(fleet::QueryInt(THttpRequest{}, "id"), 0);
}
