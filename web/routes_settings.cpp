// Dashboard, fleet settings, presets and the vehicle register.
#include "documents/charts.h"
#include "ledger/udb.h"
#include "platform/clock.h"
#include "suite/access/rbac.h"
#include "web/fields.h"
#include "web/uapi.h"

namespace fleet {

void State(TFleetCall& call) {
  std::optional<TFleetPeriod> period;
  if (!QueryPeriod(call, period)) return;
  TFleetApiThread::SendJson(
      TFleetApiThread::BuildStateJson(call.Db, SeesFinancials(call), period ? &*period : nullptr),
      200, call.Reply);
}

// The collection charts of the dashboard, for the period asked (today when
// none is): a route of their own rather than members of the state
// document, whose every reload they would slow down by a month's rows.
void Charts(TFleetCall& call) {
  if (!SeesFinancials(call)) return RefuseRestricted(call);
  std::optional<TFleetPeriod> period;
  if (!QueryPeriod(call, period)) return;
  if (!period) period = TFleetPeriod{platform::LocalDate(), platform::LocalDate()};
  const charts::TCollectionCharts c = charts::BuildCollectionCharts(call.Db, *period);
  Json answer = OkObject();
  answer["from"] = period->From;
  answer["to"] = period->To;
  answer["dailyFrom"] = c.DailyPeriod.From;
  answer["dailySvg"] = c.DailySvg;
  answer["vehiclesSvg"] = c.VehiclesSvg;
  Answer(call, answer);
}

void Preset(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  TFleetSettings settings;
  call.Db.LoadSettings(settings);
  TFleetDB::ApplyFleetTypePreset(TextField(*body, "fleetType", "matatu_sacco"), settings);
  std::string error;
  if (!call.Db.SaveSettings(settings, error)) return Refuse(call, error);
  call.Db.LoadSettings(settings);
  Json answer = OkObject();
  answer["settings"] = TFleetApiThread::SettingsJson(settings);
  Answer(call, answer);
}

void Settings(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  TFleetSettings s;
  call.Db.LoadSettings(s);
  // Each member replaces the stored value only when sent with the right
  // type. The six noun labels are left out: they follow the preset.
  auto text = [&](const char* name, std::string& field) { field = TextField(*body, name, field); };
  text("fleetName", s.FleetName);
  text("fleetType", s.FleetType);
  text("tagline", s.Tagline);
  text("addressLine", s.AddressLine);
  text("phoneEmail", s.PhoneEmail);
  text("ntsaSaccoRegInfo", s.NtsaSaccoRegInfo);
  text("paybillBankInfo", s.PaybillBankInfo);
  s.ComplianceWarnDays = IntField(*body, "complianceWarnDays", s.ComplianceWarnDays);
  text("receiptFooter", s.ReceiptFooter);
  text("logoDataURI", s.LogoDataUri);
  text("brandColor", s.BrandColor);
  text("saccoFeeLabel", s.SaccoFeeLabel);
  text("savingsLabel", s.SavingsLabel);
  text("sign1Title", s.Sign1Title);
  text("sign2Title", s.Sign2Title);
  text("sign3Title", s.Sign3Title);
  std::string error;
  if (!call.Db.SaveSettings(s, error)) return Refuse(call, error);
  Answer(call, OkObject());
}

void Vehicle(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  const Json& b = *body;
  // Saving a plate that is already registered changes that vehicle (its
  // targets among them), so the gate's create-or-edit test is not enough:
  // an edit needs canEdit, a new vehicle canCreate. Decided under the fleet
  // lock, so the plate cannot appear in between.
  if (call.Grant) {
    const bool exists = call.Db.VehicleIdByPlate(TextField(b, "plateNo")) > 0;
    const TAccessGrant& grant = *call.Grant;
    if (!(exists ? grant.CanEdit : grant.CanCreate))
      return TFleetApiThread::SendJson(
          grant.CanCreate || grant.CanEdit ? kRbacRestricted : kRbacReadOnly, 403, call.Reply);
  }
  int32_t vehicleId = 0;
  std::string error;
  if (!call.Db.SaveVehicle(
          TextField(b, "plateNo"), TextField(b, "fleetCode"), TextField(b, "routeName"),
          TextField(b, "ownerName"), TextField(b, "ownerPhone"), TextField(b, "crewName"),
          TextField(b, "crewBadgeNo"), NumberField(b, "dailyTargetKES"),
          NumberField(b, "dailySaccoFeeKES"), NumberField(b, "dailySavingsKES"),
          TextField(b, "insuranceExpiry"), TextField(b, "inspectionExpiry"), vehicleId, error))
    return Refuse(call, error);
  // Sent only when the form has the field: an older client's save keeps
  // the crew phone it never showed.
  if (b.contains("crewPhone") && b["crewPhone"].is_string() &&
      !call.Db.SetVehicleCrewPhone(vehicleId, TextField(b, "crewPhone"), error))
    return Refuse(call, error);
  Json answer = OkObject();
  answer["vehicleId"] = vehicleId;
  Answer(call, answer);
}

}  // namespace fleet
