// The settings row and the fleet-type presets.
#include "tests/ledger/ledger_fixture.h"

// A fresh database loads these values; the vehicle and fee labels match the matatu_sacco preset.
TEST_F(LedgerTest, FreshDatabaseHoldsTheDefaultSettings) {
  TFleetSettings s;
  db->LoadSettings(s);
  EXPECT_EQ(s.FleetName, "Our Transport SACCO & Fleet");
  EXPECT_EQ(s.FleetType, "matatu_sacco");
  EXPECT_EQ(s.Tagline, "Safe, Disciplined & Transparent Daily Operations");
  // The office's own details: no default is right for it, so none is stored.
  EXPECT_EQ(s.AddressLine, "");
  EXPECT_EQ(s.PhoneEmail, "");
  EXPECT_EQ(s.NtsaSaccoRegInfo, "");
  EXPECT_EQ(s.PaybillBankInfo, "");
  EXPECT_EQ(s.ComplianceWarnDays, 14);
  EXPECT_EQ(s.ReceiptFooter,
            "No vehicle is cleared for stage dispatch with expired PSV Insurance or NTSA "
            "Inspection.");
  EXPECT_EQ(s.LogoDataUri, "");
  EXPECT_EQ(s.BrandColor, "#0284c7");
  EXPECT_EQ(s.VehicleSingular, "PSV Matatu");
  EXPECT_EQ(s.SaccoFeeLabel, "Daily SACCO Stage Levy");
  EXPECT_EQ(s.Sign3Title, "Stage Office Cashier");
}

// Only a whole retired hint counts as empty; text an office typed around or
// inside one is its own and prints as typed.
TEST(PrintedSetting, BlanksOnlyTheRetiredHints) {
  // Leading and trailing spaces are ignored when comparing, but letter case is not, so the
  // lower-case copy prints as stored. An empty value stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"NTSA Operator Lic | Co-op Reg No", ""},
      {"  Stage Office Tel | Email ", ""},
      {"Main Terminus Office, Kenya", ""},
      {"Paybill | Account: Vehicle Plate No", ""},
      {"NTSA Operator Lic OP-2291 | Co-op Reg No CS/7781",
       "NTSA Operator Lic OP-2291 | Co-op Reg No CS/7781"},
      {"ntsa operator lic | co-op reg no", "ntsa operator lic | co-op reg no"},
      {"Kencom Stage, Moi Avenue", "Kencom Stage, Moi Avenue"},
      {"", ""},
  };
  for (const auto& [stored, printed] : cases)
    EXPECT_EQ(TFleetDB::PrintedSetting(stored), printed) << stored;
}

// The given type is trimmed and lower-cased before lookup. An unknown name, an empty one, or one
// with a space for the underscore falls back to matatu_sacco. FleetName is left as it was.
TEST(FleetPreset, TypeSelectsItsLabels) {
  struct Case {
    const char* given;
    const char* type;
    const char* singular;
    const char* fee;
    const char* sign1;
  };
  const Case cases[] = {
      {"  BoDa_Lease ", "boda_lease", "Motorbike / Tuk-Tuk", "Stage / Tracker Fee",
       "Fleet Operations Manager"},
      {"shuttle_bus", "shuttle_bus", "Shuttle / Coach", "Booking Office Commission",
       "General Manager"},
      {"LORRY_TIPPER", "lorry_tipper", "Truck / Tipper", "Dispatch Agency Fee",
       "Transport Director"},
      {"school_staff", "school_staff", "Bus / Van", "Admin & Control Fee", "Transport Coordinator"},
      {"taxi", "matatu_sacco", "PSV Matatu", "Daily SACCO Stage Levy", "SACCO Chairman"},
      {"", "matatu_sacco", "PSV Matatu", "Daily SACCO Stage Levy", "SACCO Chairman"},
      {"boda lease", "matatu_sacco", "PSV Matatu", "Daily SACCO Stage Levy", "SACCO Chairman"},
  };
  for (const Case& c : cases) {
    TFleetSettings s;
    s.FleetName = "untouched";
    TFleetDB::ApplyFleetTypePreset(c.given, s);
    EXPECT_EQ(s.FleetType, c.type) << c.given;
    EXPECT_EQ(s.VehicleSingular, c.singular) << c.given;
    EXPECT_EQ(s.SaccoFeeLabel, c.fee) << c.given;
    EXPECT_EQ(s.Sign1Title, c.sign1) << c.given;
    EXPECT_EQ(s.FleetName, "untouched");
  }
  TFleetSettings boda;
  TFleetDB::ApplyFleetTypePreset("boda_lease", boda);
  EXPECT_EQ(boda.VehiclePlural, "Bikes & Tuk-Tuks");
  EXPECT_EQ(boda.CrewLabel, "Assigned Rider");
  EXPECT_EQ(boda.OwnerLabel, "Asset Financier / Owner");
  EXPECT_EQ(boda.RouteLabel, "Stage / Zone");
  EXPECT_EQ(boda.TargetLabel, "Daily Lease Target");
  EXPECT_EQ(boda.SavingsLabel, "Rider Service & Gear Reserve");
  EXPECT_EQ(boda.Sign2Title, "Stage Chairman");
  EXPECT_EQ(boda.Sign3Title, "Collections Officer");
}

// Warning days below 3 are raised to 3, and larger values are kept. The colour is trimmed, then
// anything that fails the test, even valid hex without "#" or with trailing text, reverts to the
// default rather than being refused. The fleet name loses a trailing tab as well as spaces.
TEST_F(LedgerTest, SaveSettingsNormalisesWhatItStores) {
  struct Case {
    int warn;
    const char* brand;
    int storedWarn;
    const char* storedBrand;
  };
  // The colour reaches the documents' CSS: only "#rgb" and "#rrggbb" pass.
  const Case cases[] = {
      {1, "", 3, "#0284c7"},       {-5, "  #ff0000 ", 3, "#ff0000"},
      {90, "red", 90, "#0284c7"},  {3, " ", 3, "#0284c7"},
      {4, "#AbC", 4, "#AbC"},      {4, "red;background:url(http://x)", 4, "#0284c7"},
      {4, "#abcd", 4, "#0284c7"},  {4, "#12345g", 4, "#0284c7"},
      {4, "0284c7", 4, "#0284c7"}, {4, "#fff;x", 4, "#0284c7"}};
  for (const Case& c : cases) {
    // Each case loads the stored row and saves over it, so every case runs against what the one
    // before it wrote.
    TFleetSettings s;
    db->LoadSettings(s);
    s.ComplianceWarnDays = c.warn;
    s.BrandColor = c.brand;
    s.FleetName = "  Kenya Coach Lines\t";
    s.VehicleSingular = "";
    std::string error;
    ASSERT_TRUE(db->SaveSettings(s, error)) << error;
    TFleetSettings back;
    db->LoadSettings(back);
    EXPECT_EQ(back.ComplianceWarnDays, c.storedWarn);
    EXPECT_EQ(back.BrandColor, c.storedBrand);
    EXPECT_EQ(back.FleetName, "Kenya Coach Lines");
    EXPECT_EQ(back.VehicleSingular, "");  // no preset fallback
  }
  // Repeated saves update one row with id 1 rather than adding rows.
  EXPECT_EQ(Count("fleet_settings"), 1);
  EXPECT_EQ(Count("fleet_settings", "id = 1"), 1);
}

// A name of only whitespace is refused, and nothing else from the same save is written either.
TEST_F(LedgerTest, BlankFleetNameIsRefusedAndRowUnchanged) {
  TFleetSettings s;
  db->LoadSettings(s);
  s.FleetName = " \t ";
  s.Tagline = "should not land";
  std::string error;
  EXPECT_FALSE(db->SaveSettings(s, error));
  EXPECT_EQ(error, "Please enter the SACCO / Fleet Name.");
  TFleetSettings back;
  db->LoadSettings(back);
  EXPECT_EQ(back.FleetName, "Our Transport SACCO & Fleet");
  EXPECT_EQ(back.Tagline, "Safe, Disciplined & Transparent Daily Operations");
}

// With no row, LoadSettings overwrites the stale values with empty text and zero instead of
// leaving them.
TEST_F(LedgerTest, MissingSettingsRowLoadsEmpty) {
  ExecOther("DELETE FROM fleet_settings;");
  TFleetSettings s;
  s.FleetName = "stale";
  s.ComplianceWarnDays = 9;
  db->LoadSettings(s);
  EXPECT_EQ(s.FleetName, "");
  EXPECT_EQ(s.ComplianceWarnDays, 0);
  // The next start writes the defaults again.
  Reopen();
  db->LoadSettings(s);
  EXPECT_EQ(s.FleetName, "Our Transport SACCO & Fleet");
}
