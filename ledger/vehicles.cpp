// The vehicle register: insert-or-update by normalised plate.
#include "ledger/statement.h"
#include "ledger/udb.h"
#include "platform/clock.h"

// Normalises and checks every field, then inserts the vehicle or, when its normalised plate is
// already registered, overwrites its details; the id is read back by plate either way.
bool TFleetDB::SaveVehicle(const std::string& plate, const std::string& fleetCode,
                           const std::string& route, const std::string& ownerName,
                           const std::string& ownerPhone, const std::string& crewName,
                           const std::string& crewBadge, double dailyTarget, double dailySaccoFee,
                           double dailySavings, const std::string& insuranceExpiry,
                           const std::string& inspectionExpiry, int32_t& vehicleId,
                           std::string& error) {
  using ledger::Trim;
  using ledger::Upper;
  // Cleared first, so any refusal below leaves vehicleId 0 and only that refusal's sentence in
  // `error`.
  vehicleId = 0;
  error.clear();
  std::string plt = NormalizePlate(plate);
  const std::string fleet = Upper(Trim(fleetCode)), phone = NormalizePhone(ownerPhone);
  const std::string badge = Upper(Trim(crewBadge));
  // Lengths are checked on the normalised or trimmed forms that get stored, and before the
  // emptiness checks, so an overlong field is reported even when a required one is blank.
  if (!ledger::CheckTextLimits({{plt, ledger::kMaxCodeChars, "registration plate"},
                                {fleet, ledger::kMaxCodeChars, "fleet code"},
                                {Trim(route), ledger::kMaxNameChars, "route name"},
                                {Trim(ownerName), ledger::kMaxNameChars, "owner name"},
                                {phone, ledger::kMaxCodeChars, "owner phone number"},
                                {Trim(crewName), ledger::kMaxNameChars, "crew name"},
                                {badge, ledger::kMaxCodeChars, "crew badge number"}},
                               error)) {
    return false;
  }
  if (plt.empty()) {
    error = "Please enter the Vehicle / Bike Registration Plate (e.g. KDP 882M).";
    return false;
  }
  std::string owner = Trim(ownerName);
  if (owner.empty()) {
    error = "Please enter the Vehicle Owner Name.";
    return false;
  }
  std::string crew = Trim(crewName);
  if (crew.empty()) {
    error = "Please enter the Assigned Driver / Rider Name.";
    return false;
  }
  // Written as a negated comparison so NaN is refused too; 0.005 is refused, 0.01 passes.
  if (!(dailyTarget > ledger::kMoneyTolerance)) {
    error = "Daily target must be greater than KES 0.";
    return false;
  }
  std::string insurance = Trim(insuranceExpiry);
  std::string inspection = Trim(inspectionExpiry);
  // TryParseIsoDate does no trimming, so the dates are trimmed first; " 2025-01-31" would
  // otherwise fail.
  if (!TryParseIsoDate(insurance) || !TryParseIsoDate(inspection)) {
    error = "Please enter valid PSV Insurance and NTSA Inspection Expiry Dates (YYYY-MM-DD).";
    return false;
  }
  // A negative fee or savings figure is stored as 0 rather than refused.
  if (dailySaccoFee < 0) dailySaccoFee = 0;
  if (dailySavings < 0) dailySavings = 0;
  std::string routeName = Trim(route);
  // A blank route is stored as "Main Stage".
  if (routeName.empty()) routeName = "Main Stage";

  try {
    // Per the store's error rule, a write SQLite refuses is rolled back and its message returned
    // below.
    TTransaction tx(*this);
    // The update leaves id, created_at and the three running balances alone.
    Prepare(
        "INSERT INTO vehicles (plate_no, fleet_code, route_name, owner_name, owner_phone, "
        "crew_name, crew_badge_no, daily_target_kes, daily_sacco_fee_kes, daily_savings_kes, "
        "insurance_expiry, inspection_expiry, created_at) VALUES (:plt, :fcd, :rte, :own, :oph, "
        ":crw, :bdg, :tgt, :fee, :sav, :ins, :insp, :cat) "
        "ON CONFLICT(plate_no) DO UPDATE SET fleet_code = excluded.fleet_code, "
        "route_name = excluded.route_name, owner_name = excluded.owner_name, "
        "owner_phone = excluded.owner_phone, crew_name = excluded.crew_name, "
        "crew_badge_no = excluded.crew_badge_no, daily_target_kes = excluded.daily_target_kes, "
        "daily_sacco_fee_kes = excluded.daily_sacco_fee_kes, "
        "daily_savings_kes = excluded.daily_savings_kes, "
        "insurance_expiry = excluded.insurance_expiry, "
        "inspection_expiry = excluded.inspection_expiry;")
        .Bind(":plt", plt)
        .Bind(":fcd", fleet)
        .Bind(":rte", routeName)
        .Bind(":own", owner)
        .Bind(":oph", phone)
        .Bind(":crw", crew)
        .Bind(":bdg", badge)
        .Bind(":tgt", dailyTarget)
        .Bind(":fee", dailySaccoFee)
        .Bind(":sav", dailySavings)
        .Bind(":ins", insurance)
        .Bind(":insp", inspection)
        .Bind(":cat", platform::LocalDate())
        .Run();
    // created_at (today's local date) is kept only when the row is new; the update clause leaves
    // it alone.
    tx.Commit();
  } catch (const TSqliteError& e) {
    error = e.what();
    return false;
  }
  // Looked up after the commit so an insert and an update both yield the row's id.
  vehicleId = VehicleIdByPlate(plt);
  return vehicleId > 0;
}

int32_t TFleetDB::VehicleIdByPlate(std::string_view plate) {
  const std::string plt = NormalizePlate(plate);
  // A plate that normalises to nothing matches no vehicle and skips the query.
  if (plt.empty()) return 0;
  // The query has no retired filter, so a retired vehicle's id is returned too.
  TFleetQuery q =
      OpenQuery("SELECT id FROM vehicles WHERE plate_no = :plt LIMIT 1;", {{":plt", plt}});
  return q.Eof() ? 0 : static_cast<int32_t>(q.Int("id"));
}
