// Plate, phone and date forms; registering and updating vehicles.
#include "tests/ledger/ledger_fixture.h"

// NormalizePlate uppercases and drops spaces, tabs, dashes, dots and non-ASCII bytes, so "--"
// becomes empty; DisplayPlate leaves UAB123X as it is though it has KDP882M's letter and digit
// shape.
TEST(PlateForms, NormalizeAndDisplay) {
  const std::pair<const char*, const char*> normal[] = {
      {"kdp-882m", "KDP882M"},
      {"  KDP 882M \t", "KDP882M"},
      {"k.m.e.a 123a", "KMEA123A"},
      {"--", ""},
      {"kdp\xc3\xa9"
       "882",
       "KDP882"},
  };
  for (auto [in, out] : normal) EXPECT_EQ(TFleetDB::NormalizePlate(in), out) << in;

  const std::pair<const char*, const char*> display[] = {
      {"KDP882M", "KDP 882M"}, {"KMEA123A", "KMEA 123A"}, {"UAB123X", "UAB123X"},
      {"KD882M", "KD882M"},    {"KDPX82M", "KDPX82M"},    {"", ""},
  };
  for (auto [in, out] : display) EXPECT_EQ(TFleetDB::DisplayPlate(in), out) << in;
}

// A leading 0 or +254 becomes 254, and nine digits starting with 7 or 1 gain 254; "020 123" and
// nine digits starting with 8 only lose their spaces.
TEST(PhoneForms, Normalize) {
  const std::pair<const char*, const char*> cases[] = {
      {"0700 000 001", "254700000001"},
      {"700 000 001", "254700000001"},
      {"+254 700 000 001", "254700000001"},
      {"110000001", "254110000001"},
      {"020 123", "020123"},
      {"", ""},
      {"800000001", "800000001"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(TFleetDB::NormalizePhone(in), out) << in;
}

// Only strict YYYY-MM-DD dates that exist and fall between 2000-01-01 and 2100-12-31 pass;
// 2024-02-29 passes as a leap day, 2023-02-29 does not.
TEST(IsoDate, StrictCheck) {
  const std::pair<const char*, bool> cases[] = {
      {"2024-02-29", true},  {"2023-02-29", false}, {"2024-02-30", false}, {"1999-12-31", false},
      {"2000-01-01", true},  {"2100-12-31", true},  {"2101-01-01", false}, {"2024-2-03", false},
      {"2024/02/03", false}, {"2024-13-01", false}, {"2024-00-10", false}, {" 2024-02-03", false},
      {"2024-02-3x", false}, {"", false},
  };
  for (auto [in, ok] : cases) EXPECT_EQ(TFleetDB::TryParseIsoDate(in), ok) << in;
  std::chrono::year_month_day d;
  // The overload with an output fills d with the parsed date when it returns true.
  ASSERT_TRUE(TFleetDB::TryParseIsoDate("2024-02-29", d));
  EXPECT_EQ(d, std::chrono::year(2024) / 2 / 29);
}

// " - " normalises to an empty plate and "  " to an empty owner; 0.009 is refused as not above KES
// 0 while 0.01 is accepted below; a bad date in either field gives the same sentence.
TEST_F(LedgerTest, SaveVehicleRefusals) {
  struct Case {
    const char* plate;
    const char* owner;
    const char* crew;
    double target;
    const char* insurance;
    const char* inspection;
    const char* message;
  };
  const Case cases[] = {
      {" - ", "Owner", "Crew", 100, "2030-01-01", "2030-01-01",
       "Please enter the Vehicle / Bike Registration Plate (e.g. KDP 882M)."},
      {"KDP882M", "  ", "Crew", 100, "2030-01-01", "2030-01-01",
       "Please enter the Vehicle Owner Name."},
      {"KDP882M", "Owner", "", 100, "2030-01-01", "2030-01-01",
       "Please enter the Assigned Driver / Rider Name."},
      {"KDP882M", "Owner", "Crew", 0.009, "2030-01-01", "2030-01-01",
       "Daily target must be greater than KES 0."},
      {"KDP882M", "Owner", "Crew", 100, "2024-02-30", "2030-01-01",
       "Please enter valid PSV Insurance and NTSA Inspection Expiry Dates (YYYY-MM-DD)."},
      {"KDP882M", "Owner", "Crew", 100, "2030-01-01", "1999-12-31",
       "Please enter valid PSV Insurance and NTSA Inspection Expiry Dates (YYYY-MM-DD)."},
  };
  for (const Case& c : cases) {
    int32_t id = -1;
    std::string error;
    EXPECT_FALSE(db->SaveVehicle(c.plate, "", "", c.owner, "", c.crew, "", c.target, 0, 0,
                                 c.insurance, c.inspection, id, error));
    EXPECT_EQ(error, c.message);
    // id starts at -1, so this shows a refusal sets it to 0.
    EXPECT_EQ(id, 0);
  }
  EXPECT_EQ(Count("vehicles"), 0);
}

TEST_F(LedgerTest, SaveVehicleStoresNormalisedFields) {
  int32_t id = 0;
  std::string error;
  // Trimmed and normalised before storing: a blank route becomes "Main Stage", negative fee and
  // savings become 0, and " 2030-01-01 " passes once trimmed, though TryParseIsoDate alone refuses
  // leading spaces.
  ASSERT_TRUE(db->SaveVehicle("kdp-882m", " sc-07 ", "  ", " Jane ", "0700 000 001", " John ",
                              " b12x ", 0.01, -5, -1, " 2030-01-01 ", "2100-12-31", id, error))
      << error;
  auto q = db->OpenQuery("SELECT * FROM vehicles WHERE id = :id;", {{":id", id}});
  EXPECT_EQ(q.Text("plate_no"), "KDP882M");
  EXPECT_EQ(q.Text("fleet_code"), "SC-07");
  EXPECT_EQ(q.Text("route_name"), "Main Stage");
  EXPECT_EQ(q.Text("owner_name"), "Jane");
  EXPECT_EQ(q.Text("owner_phone"), "254700000001");
  EXPECT_EQ(q.Text("crew_name"), "John");
  EXPECT_EQ(q.Text("crew_badge_no"), "B12X");
  EXPECT_DOUBLE_EQ(q.Double("daily_target_kes"), 0.01);
  EXPECT_DOUBLE_EQ(q.Double("daily_sacco_fee_kes"), 0);
  EXPECT_DOUBLE_EQ(q.Double("daily_savings_kes"), 0);
  EXPECT_EQ(q.Text("insurance_expiry"), "2030-01-01");
  EXPECT_EQ(q.Text("created_at"), kToday);
}

// "  KDP 882M  " normalises to the same plate as "kdp-882m", so SaveVehicle updates that row and
// returns its id.
TEST_F(LedgerTest, ReRegisteringUpdatesTheSameRowAndKeepsBalances) {
  int32_t id = AddVehicle("kdp-882m");
  ExecOther(
      "UPDATE vehicles SET owner_savings_kes = 10, owner_payable_kes = 20, "
      "crew_shortfall_kes = 30, created_at = '2024-01-01';");
  int32_t again = 0;
  std::string error;
  ASSERT_TRUE(db->SaveVehicle("  KDP 882M  ", "", "Route 9", "New Owner", "", "New Crew", "", 4000,
                              250, 50, "2031-01-01", "2031-02-01", again, error))
      << error;
  EXPECT_EQ(again, id);
  EXPECT_EQ(Count("vehicles"), 1);
  auto q = db->OpenQuery("SELECT * FROM vehicles;");
  EXPECT_EQ(q.Text("owner_name"), "New Owner");
  EXPECT_EQ(q.Text("route_name"), "Route 9");
  EXPECT_DOUBLE_EQ(q.Double("daily_target_kes"), 4000);
  EXPECT_EQ(q.Text("inspection_expiry"), "2031-02-01");
  // Saving again replaces the entered fields but keeps the balances and created_at.
  EXPECT_DOUBLE_EQ(q.Double("owner_savings_kes"), 10);
  EXPECT_DOUBLE_EQ(q.Double("owner_payable_kes"), 20);
  EXPECT_DOUBLE_EQ(q.Double("crew_shortfall_kes"), 30);
  EXPECT_EQ(q.Text("created_at"), "2024-01-01");
}

// A vehicle is legal through the expiry day itself; a day past either date, or an empty date,
// makes it not legal.
TEST(Compliance, ExpiryDayIsStillLegal) {
  EXPECT_TRUE(TFleetDB::IsRoadLegal("2025-03-10", "2026-01-01", "2025-03-10"));
  EXPECT_FALSE(TFleetDB::IsRoadLegal("2025-03-10", "2026-01-01", "2025-03-11"));
  EXPECT_FALSE(TFleetDB::IsRoadLegal("2026-01-01", "2025-03-09", "2025-03-10"));
  EXPECT_FALSE(TFleetDB::IsRoadLegal("", "2026-01-01", "2025-03-10"));
}
