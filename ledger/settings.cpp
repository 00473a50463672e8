// The single settings row and the fleet-type label presets.
#include "ledger/statement.h"
#include "ledger/udb.h"

namespace {

// One fleet type's key and its eleven labels. ApplyFleetTypePreset copies them by position, so the
// label order here must match the order of the fields array there.
struct TPreset {
  const char* type;
  const char* labels[11];
};

// Order of the labels: vehicle singular, vehicle plural, crew, owner, route,
// target, SACCO fee, savings, signature 1, 2, 3. The last row is the
// fallback for "matatu_sacco" and every unknown type.
const TPreset kPresets[] = {
    {"boda_lease",
     {"Motorbike / Tuk-Tuk", "Bikes & Tuk-Tuks", "Assigned Rider", "Asset Financier / Owner",
      "Stage / Zone", "Daily Lease Target", "Stage / Tracker Fee", "Rider Service & Gear Reserve",
      "Fleet Operations Manager", "Stage Chairman", "Collections Officer"}},
    {"shuttle_bus",
     {"Shuttle / Coach", "Shuttles & Coaches", "Captain / Driver", "Investor / Bus Owner",
      "Highway Corridor", "Daily Waybill Target", "Booking Office Commission",
      "Tyre & Overhaul Reserve", "General Manager", "Fleet Inspector", "Waybill Cashier"}},
    {"lorry_tipper",
     {"Truck / Tipper", "Trucks & Tippers", "Heavy Commercial Driver", "Truck Owner",
      "Haulage Contract / Quarry", "Daily Tonnage Target", "Dispatch Agency Fee",
      "Maintenance Sinking Fund", "Transport Director", "Workshop Engineer", "Dispatch Clerk"}},
    {"school_staff",
     {"Bus / Van", "School & Staff Buses", "Assigned Driver & Minder", "Institution / Contractor",
      "Estate Pick-Up Route", "Daily Contract Rate", "Admin & Control Fee",
      "Service & Insurance Reserve", "Transport Coordinator", "Safety Officer",
      "Transport Accounts Clerk"}},
    {"matatu_sacco",
     {"PSV Matatu", "PSV Matatus", "Driver & Conductor", "Vehicle Owner", "NTSA Route / Stage",
      "Daily Squad Target", "Daily SACCO Stage Levy", "Owner SACCO Shares / Savings",
      "SACCO Chairman", "Route / Stage Inspector", "Stage Office Cashier"}},
};

// Stored on first run, and returned by BrandColorOrDefault whenever a color fails its check.
constexpr const char* kDefaultBrandColor = "#0284c7";

// What earlier versions wrote as the address, phone, registration and
// paybill defaults. They describe what to type, not an office, yet printed
// on every receipt as if they were its details; the settings now start empty
// and the Settings screen shows these as hints only. An office that never
// replaced them still has them stored, so documents treat them as empty.
constexpr const char* kRetiredPlaceholders[] = {
    "Main Terminus Office, Kenya",
    "Stage Office Tel | Email",
    "NTSA Operator Lic | Co-op Reg No",
    "Paybill | Account: Vehicle Plate No",
};

}  // namespace

// Trims and lower-cases the type, then compares it with each preset key. An unmatched type takes
// the last row. For example, " Boda_Lease " matches the first row, while "taxi" takes the last row
// and stores FleetType as "matatu_sacco", not "taxi". All eleven labels are overwritten, so any
// label the office edited is replaced.
void TFleetDB::ApplyFleetTypePreset(const std::string& fleetType, TFleetSettings& s) {
  const std::string type = platform::LowerAscii(ledger::Trim(fleetType));
  // The fallback is set before the search, which relies on "matatu_sacco" staying the last entry
  // of kPresets.
  const TPreset* preset = &kPresets[std::size(kPresets) - 1];
  for (const TPreset& p : kPresets) {
    if (type == p.type) {
      preset = &p;
      break;
    }
  }
  // The preset's own key is stored, not the caller's text, so the stored type is always one of the
  // keys.
  s.FleetType = preset->type;
  std::string* fields[11] = {&s.VehicleSingular, &s.VehiclePlural, &s.CrewLabel,
                             &s.OwnerLabel,      &s.RouteLabel,    &s.TargetLabel,
                             &s.SaccoFeeLabel,   &s.SavingsLabel,  &s.Sign1Title,
                             &s.Sign2Title,      &s.Sign3Title};
  // Both the labels array and fields hold eleven entries, so index i pairs each label with its
  // field.
  for (int i = 0; i < 11; ++i) *fields[i] = preset->labels[i];
}

// Accepts, after trimming, "#" followed by exactly 3 or 6 hex digits in either letter case.
// Anything else gives the default. For example, " #0A0 " returns "#0A0", while "#12345" (size 6)
// and "0284c7" (no "#") both return "#0284c7".
std::string TFleetDB::BrandColorOrDefault(std::string_view color) {
  const std::string_view c = platform::TrimView(color);
  // The size test runs first, so c[0] is never read on an empty view.
  if ((c.size() != 4 && c.size() != 7) || c[0] != '#') return kDefaultBrandColor;
  for (char d : c.substr(1)) {
    const bool hex = (d >= '0' && d <= '9') || (d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F');
    if (!hex) return kDefaultBrandColor;
  }
  return std::string(c);
}

// Compares the trimmed text with each retired placeholder, exactly and case-sensitively. A match
// gives an empty view. Otherwise the untrimmed input is returned, so the result points into the
// caller's text and must not outlive it.
std::string_view TFleetDB::PrintedSetting(std::string_view text) {
  const std::string_view t = platform::TrimView(text);
  for (const char* hint : kRetiredPlaceholders)
    if (t == hint) return {};
  return text;
}

// Writes defaults only when the table holds no row at all. The count covers any id, while
// SaveSettings writes and LoadSettings reads only id 1.
void TFleetDB::EnsureDefaultSettings() {
  if (OpenQuery("SELECT COUNT(*) AS cnt FROM fleet_settings;").Int("cnt") != 0) return;
  TFleetSettings s;
  s.FleetName = "Our Transport SACCO & Fleet";
  s.Tagline = "Safe, Disciplined & Transparent Daily Operations";
  // Address, phone, registration and paybill start empty: no default can
  // be right for an office, and a made-up one would print as if it were.
  s.ComplianceWarnDays = 14;
  s.ReceiptFooter =
      "No vehicle is cleared for stage dispatch with expired PSV Insurance or NTSA Inspection.";
  s.BrandColor = kDefaultBrandColor;
  // Sets FleetType and the eleven labels from the "matatu_sacco" row.
  ApplyFleetTypePreset("matatu_sacco", s);
  // The message is never read, so a failed save here leaves the table empty. The next call would
  // then try again.
  std::string error;
  // The defaults always pass the checks; a database failure here shows up
  // at the first read instead.
  SaveSettings(s, error);
}

// s is reset first, so a missing row 1 leaves default-constructed values, not the first-run
// defaults. Values are taken as stored; neither BrandColorOrDefault nor PrintedSetting is applied
// here.
void TFleetDB::LoadSettings(TFleetSettings& s) {
  s = TFleetSettings{};
  TFleetQuery q = OpenQuery("SELECT * FROM fleet_settings WHERE id = 1;");
  if (q.Eof()) return;
  s.FleetName = q.Text("fleet_name");
  s.FleetType = q.Text("fleet_type");
  s.Tagline = q.Text("tagline");
  s.AddressLine = q.Text("address_line");
  s.PhoneEmail = q.Text("phone_email");
  s.NtsaSaccoRegInfo = q.Text("ntsa_sacco_reg_info");
  s.PaybillBankInfo = q.Text("paybill_bank_info");
  // Narrows the column's integer to int32_t. SaveSettings writes values of at least 3.
  s.ComplianceWarnDays = static_cast<int32_t>(q.Int("compliance_warn_days"));
  s.ReceiptFooter = q.Text("receipt_footer");
  s.LogoDataUri = q.Text("logo_data_uri");
  s.BrandColor = q.Text("brand_color");
  s.VehicleSingular = q.Text("vehicle_singular");
  s.VehiclePlural = q.Text("vehicle_plural");
  s.CrewLabel = q.Text("crew_label");
  s.OwnerLabel = q.Text("owner_label");
  s.RouteLabel = q.Text("route_label");
  s.TargetLabel = q.Text("target_label");
  s.SaccoFeeLabel = q.Text("sacco_fee_label");
  s.SavingsLabel = q.Text("savings_label");
  s.Sign1Title = q.Text("sign1_title");
  s.Sign2Title = q.Text("sign2_title");
  s.Sign3Title = q.Text("sign3_title");
}

// Refuses a blank fleet name with a message and writes nothing. Otherwise every text is trimmed,
// warn days below 3 become 3, and an invalid brand color is silently replaced by the default. Row
// id 1 is then inserted or updated in one statement. For example, warn days 0 store 3, 30 stays
// 30, and "blue" stores "#0284c7".
bool TFleetDB::SaveSettings(const TFleetSettings& s, std::string& error) {
  using ledger::Trim;
  error.clear();
  if (Trim(s.FleetName).empty()) {
    error = "Please enter the SACCO / Fleet Name.";
    return false;
  }
  // Only a lower bound is applied; large values are stored unchanged.
  int warnDays = s.ComplianceWarnDays < 3 ? 3 : s.ComplianceWarnDays;
  const std::string brand = BrandColorOrDefault(s.BrandColor);
  try {
    // Inside an open transaction this becomes a savepoint, so a caller's outer transaction decides
    // whether the row lands.
    TTransaction tx(*this);
    Prepare(
        "INSERT INTO fleet_settings (id, fleet_name, fleet_type, tagline, address_line, "
        "phone_email, ntsa_sacco_reg_info, paybill_bank_info, compliance_warn_days, "
        "receipt_footer, logo_data_uri, brand_color, vehicle_singular, vehicle_plural, "
        "crew_label, owner_label, route_label, target_label, sacco_fee_label, savings_label, "
        "sign1_title, sign2_title, sign3_title) VALUES (1, :fn, :ft, :tg, :ad, :pe, :reg, :pb, "
        ":wd, :rf, :logo, :bc, :vs, :vp, :cl, :ol, :rl, :tl, :sf, :sv, :s1, :s2, :s3) "
        "ON CONFLICT(id) DO UPDATE SET fleet_name = excluded.fleet_name, "
        "fleet_type = excluded.fleet_type, tagline = excluded.tagline, "
        "address_line = excluded.address_line, phone_email = excluded.phone_email, "
        "ntsa_sacco_reg_info = excluded.ntsa_sacco_reg_info, "
        "paybill_bank_info = excluded.paybill_bank_info, "
        "compliance_warn_days = excluded.compliance_warn_days, "
        "receipt_footer = excluded.receipt_footer, logo_data_uri = excluded.logo_data_uri, "
        "brand_color = excluded.brand_color, vehicle_singular = excluded.vehicle_singular, "
        "vehicle_plural = excluded.vehicle_plural, crew_label = excluded.crew_label, "
        "owner_label = excluded.owner_label, route_label = excluded.route_label, "
        "target_label = excluded.target_label, sacco_fee_label = excluded.sacco_fee_label, "
        "savings_label = excluded.savings_label, sign1_title = excluded.sign1_title, "
        "sign2_title = excluded.sign2_title, sign3_title = excluded.sign3_title;")
        .Bind(":fn", Trim(s.FleetName))
        .Bind(":ft", Trim(s.FleetType))
        .Bind(":tg", Trim(s.Tagline))
        .Bind(":ad", Trim(s.AddressLine))
        .Bind(":pe", Trim(s.PhoneEmail))
        .Bind(":reg", Trim(s.NtsaSaccoRegInfo))
        .Bind(":pb", Trim(s.PaybillBankInfo))
        .Bind(":wd", warnDays)
        .Bind(":rf", Trim(s.ReceiptFooter))
        .Bind(":logo", Trim(s.LogoDataUri))
        .Bind(":bc", brand)
        .Bind(":vs", Trim(s.VehicleSingular))
        .Bind(":vp", Trim(s.VehiclePlural))
        .Bind(":cl", Trim(s.CrewLabel))
        .Bind(":ol", Trim(s.OwnerLabel))
        .Bind(":rl", Trim(s.RouteLabel))
        .Bind(":tl", Trim(s.TargetLabel))
        .Bind(":sf", Trim(s.SaccoFeeLabel))
        .Bind(":sv", Trim(s.SavingsLabel))
        .Bind(":s1", Trim(s.Sign1Title))
        .Bind(":s2", Trim(s.Sign2Title))
        .Bind(":s3", Trim(s.Sign3Title))
        .Run();
    // Commit is reached only after Run succeeds. If Run throws, the transaction's destructor rolls
    // back during unwinding.
    tx.Commit();
  } catch (const TSqliteError& e) {
    // Only TSqliteError is caught and returned as text. Any other exception propagates to the
    // caller.
    error = e.what();
    return false;
  }
  return true;
}
