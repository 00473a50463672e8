// The stage receipt (thermal text and HTML) and the stage dispatch pass.
#include <string>

#include "documents/common.h"
#include "documents/html.h"
#include "documents/layout.h"
#include "documents/ureceipt.h"

using namespace documents;

namespace {

using F = TReceiptFormatter;

// Below a cent an amount counts as nothing (float residue of the
// waterfall split).
constexpr double kMoneyEpsilon = TFleetDB::kMoneyTolerance;

// Every stored text shown in the receipt HTML goes through this escape.
std::string E(std::string_view s) { return F::HtmlEscape(s); }

// Money gives the ledger's "#,##0.00" text, so 1234.5 shows as "KES 1,234.50".
std::string Kes(double amount) { return "KES " + Money(amount); }

// `content` and `extra` are pasted in unescaped, so callers pass ready HTML and CSS. Amounts are
// right-aligned in the monospace stack and never wrap.
std::string AmountCell(std::string_view content, std::string_view extra = "") {
  return "<td style=\"padding:8px 10px;border-bottom:1px solid #e2e8f0;text-align:right;" +
         std::string(kMono) + ";white-space:nowrap;" + std::string(extra) + "\">" +
         std::string(content) + "</td>";
}

// A left-aligned cell with the same padding and rule as AmountCell. Its content is ready HTML.
std::string LabelCell(std::string_view content) {
  return "<td style=\"padding:8px 10px;border-bottom:1px solid #e2e8f0\">" + std::string(content) +
         "</td>";
}

// The 80 mm block of a void slip: it must not pass for a live receipt.
std::string ThermalVoidBlock(const TRemittanceRecord& r) {
  // The asterisk rules set the void block apart from the "=" and "-" rules of a live slip.
  std::string out = Rule('*');
  out += F::CenterLines("*** VOID - NOT VALID ***");
  // An empty field prints "-" through LabelLine.
  out += F::LabelLine("Voided", r.VoidedAt);
  out += F::LabelLine("Voided By", r.VoidedBy);
  out += F::LabelLine("Reason", r.VoidReason);
  out += Rule('*');
  return out;
}

// The vehicle's working day under the split: the postings of a day share
// one target, so the slip says where the whole day stands.
std::string DayPositionHtml(const TRemittanceRecord& r, const TFleetSettings& s) {
  // Each tile is a caption over an amount. The caption is ready HTML, so callers escape it.
  auto tile = [](const std::string& caption, double amount, std::string_view color) {
    return Div(
        "flex:1;background:#f8fafc;border:1px solid #e2e8f0;border-radius:10px;"
        "padding:8px 12px",
        Caption(caption) + Div("font-size:14px;font-weight:800;" + std::string(kMono) +
                                   ";color:" + std::string(color),
                               Kes(amount)));
  };
  // Below the one-cent tolerance the day counts as met. Residue such as 0.004 therefore shows
  // green, not amber.
  const bool short_ = r.DayShortfallKES > kMoneyEpsilon;
  return Div("display:flex;gap:10px;font-size:12.5px;margin:0 0 16px",
             tile("DAY GROSS SO FAR &middot; " + E(r.WorkDate), r.DayGrossKES, "#0f172a") +
                 tile(E(Upper(s.TargetLabel)), r.TargetKES, "#0f172a") +
                 tile("DAY SHORTFALL", r.DayShortfallKES, short_ ? "#92400e" : "#166534"));
}

}  // namespace

std::string TReceiptFormatter::BuildThermalReceipt(const TRemittanceRecord& r,
                                                   const TFleetSettings& s) {
  std::string out;
  out.reserve(2048);
  out += Rule('=');
  // CenterLines wraps and centres each line in 42 columns and drops blank ones. A setting that
  // PrintedSetting leaves empty therefore adds no line.
  out += CenterLines(Upper(s.FleetName));
  out += CenterLines(TFleetDB::PrintedSetting(s.AddressLine));
  out += CenterLines(TFleetDB::PrintedSetting(s.NtsaSaccoRegInfo));
  out += Rule('=');
  // A void slip carries the void block right under the header, before any amount.
  if (r.Voided) out += ThermalVoidBlock(r);
  out += LabelLine("STAGE RECEIPT", r.ReceiptNo);
  out += LabelLine("Work Date",
                   r.WorkDate + " (" + platform::CountedNoun(r.TripsCount, "Trip", "Trips") + ")");
  // Plate and route share one value, which LabelLine wraps into the 25-column value field.
  out += LabelLine(s.VehicleSingular, r.PlateNo + " [" + r.RouteName + "]");
  out += LabelLine(s.CrewLabel, r.CrewName);
  out += LabelLine("Payment",
                   r.RefCode.empty() ? r.PaymentMode : r.PaymentMode + " [" + r.RefCode + "]");
  out += Rule('-');
  out += MoneyLine("GROSS REMITTED", r.GrossKES);
  // The fuel/garage line prints only above a cent. The fee and savings lines always print, even at
  // zero. Deductions are passed negated.
  if (r.FuelGarageKES > kMoneyEpsilon) out += MoneyLine("Less Fuel / Garage", -r.FuelGarageKES);
  out += MoneyLine("Less " + s.SaccoFeeLabel, -r.SaccoFeeKES);
  out += MoneyLine("Less " + s.SavingsLabel, -r.SavingsKES);
  out += Rule('-');
  out += MoneyLine("NET TO OWNER WALLET", r.NetOwnerKES);
  out += Rule('=');
  // This block gives the whole day's position, not this posting's: gross, target and shortfall
  // cover every posting of the work date.
  out += MoneyLine("Day Gross So Far", r.DayGrossKES);
  out += MoneyLine(s.TargetLabel, r.TargetKES);
  out += MoneyLine("DAY SHORTFALL DUE", r.DayShortfallKES);
  out += Rule('-');
  // Continuation lines of the amount in words are indented two spaces.
  out += WrapText("In Words: " + TFleetDB::AmountInWords(r.GrossKES), 2);
  out += Rule('-');
  out += WrapText(s.ReceiptFooter, 0);
  out += WrapText(s.Sign3Title + ": ____________________", 0);
  // A void slip is marked again at its foot as well as near the top.
  if (r.Voided) out += CenterLines("*** VOID ***");
  return out;
}

std::string TReceiptFormatter::BuildReceiptHtml(const TRemittanceRecord& r,
                                                const TFleetSettings& s) {
  // The brand colour is escaped once and then reused in the style attributes below.
  const std::string c = E(BrandColor(s));
  std::string out;
  out.reserve(16384);
  out += PaperOpen(860, "34px 40px");
  // VoidOpen opens a frame that must close before the paper. Its matching "</div>" comes just
  // before the paper's own closing tag.
  if (r.Voided) out += VoidOpen(r.VoidedAt, r.VoidedBy, r.VoidReason);

  // Letterhead with the slip number box.
  out += LetterheadOpen(c, 16);
  // The brand block sits on the left. The number box follows, and the "</div>" after it closes the
  // letterhead row.
  out += BrandBlock(s, 60, FleetNameStyle(20, c), TaglineAndContacts(s));
  out +=
      Div("background:#f8fafc;border:1px solid #e2e8f0;border-radius:10px;padding:10px 14px;"
          "min-width:175px;text-align:right",
          Caption("DAILY REMITTANCE SLIP") +
              Div("font-size:16px;font-weight:900;" + std::string(kMono), E(r.ReceiptNo)) +
              Div("font-size:11px;color:#334155", "Work Date: " + E(r.WorkDate)));
  out += "</div>";

  // Vehicle and crew on the left, payment and target status on the right.
  std::string payment = E(r.PaymentMode);
  // The reference is escaped and shown only when present.
  if (!r.RefCode.empty()) payment += " &middot; Ref: <strong>" + E(r.RefCode) + "</strong>";
  // The day's shortfall, not this posting's share of it: a posting that
  // leaves the day short after one that did not must still say so.
  std::string pill =
      r.DayShortfallKES > kMoneyEpsilon
          ? Pill("SHORTFALL LOGGED: KES " + Money(r.DayShortfallKES), "#fef3c7", "#92400e")
          : Pill("&#10003; DAILY TARGET MET IN FULL", "#dcfce7", "#166534");
  out +=
      Div("display:flex;justify-content:space-between;gap:16px;background:#f8fafc;"
          "border:1px solid #e2e8f0;border-radius:10px;padding:12px 14px;font-size:13px;"
          "margin-bottom:16px",
          "<div>" + Caption(E(Upper(s.VehicleSingular)) + " &amp; CREW") +
              Div("font-size:16px;font-weight:900;" + std::string(kMono),
                  E(r.PlateNo) + " &mdash; " + E(r.RouteName)) +
              Div("", E(s.CrewLabel) + ": <strong>" + E(r.CrewName) +
                          "</strong> &middot; Trips: <strong>" + std::to_string(r.TripsCount) +
                          "</strong>") +
              "</div><div style=\"text-align:right\">" + Caption("PAYMENT &amp; TARGET STATUS") +
              Div("", payment) + Div("margin-top:6px", pill) + "</div>");

  // The waterfall split.
  out += TableOpen("13px");
  // The header row takes the brand colour as its background, with white text.
  out += "<thead><tr style=\"background:" + c +
         ";color:#fff\"><th style=\"text-align:left;padding:8px 10px\">STAGE REMITTANCE SPLIT"
         "</th><th style=\"width:170px;text-align:right;padding:8px 10px\">AMOUNT (KES)</th>"
         "</tr></thead><tbody>";
  out += "<tr>" + LabelCell("Gross Daily Collection Remitted") +
         AmountCell(Kes(r.GrossKES), "font-weight:800") + "</tr>";
  // Unlike the thermal slip, the HTML table always shows the fuel/garage row, even at zero.
  out += "<tr>" + LabelCell("Less Verified Stage Fuel / Garage Vouchers") +
         AmountCell("-KES " + Money(r.FuelGarageKES)) + "</tr>";
  out += "<tr>" + LabelCell("Less " + E(s.SaccoFeeLabel)) +
         AmountCell("-KES " + Money(r.SaccoFeeKES)) + "</tr>";
  out += "<tr>" + LabelCell("Less " + E(s.SavingsLabel)) +
         AmountCell("-KES " + Money(r.SavingsKES)) + "</tr>";
  out += "</tbody><tfoot style=\"font-weight:900;background:#f1f5f9\">";
  // The footer rows show this posting's net to the owner and the owner's payable balance after it.
  out += "<tr>" +
         LabelCell("NET CREDITED TO " + E(Upper(s.OwnerLabel)) + " (" + E(r.OwnerName) + ")") +
         AmountCell(Kes(r.NetOwnerKES), "font-size:15px;color:" + c) + "</tr>";
  out += "<tr>" + LabelCell("Updated Owner Payable Wallet Balance") +
         AmountCell(Kes(r.OwnerPayableAfterKES)) + "</tr>";
  out += "</tfoot>";
  out += kTableClose;
  // The day tiles follow the split table.
  out += DayPositionHtml(r, s);

  out += Div(
      "background:#fefce8;border-left:4px solid #eab308;padding:10px 14px;"
      "border-radius:6px;font-size:13px;margin-bottom:4px",
      "<strong>Gross in Words:</strong> <em>" + E(TFleetDB::AmountInWords(r.GrossKES)) + "</em>");

  // Bar pattern and footer on the left; signature and stamp on the right.
  out +=
      "<div style=\"display:flex;justify-content:space-between;align-items:flex-end;"
      "gap:16px;border-top:1px dashed #cbd5e1;margin-top:18px;padding-top:14px\">";
  // The bar pattern is drawn from the receipt number, with the footer text under it.
  out += Div("max-width:380px",
             BarcodeSvg(r.ReceiptNo) +
                 Div("font-size:10.5px;color:#64748b;margin-top:6px", E(s.ReceiptFooter)));
  out += "<div style=\"display:flex;align-items:flex-end;gap:18px\">" +
         SignatureLine(160, 34, "1.5px solid #334155",
                       Div("font-size:12px;font-weight:800", E(s.Sign3Title))) +
         RotaryStampSvg(s, r.WorkDate, r.Voided ? "VOID" : "RECEIVED") + "</div>";
  out += "</div>";

  // Closes VoidOpen's frame before the paper's div on the next line. In the other order the frame
  // would outlive the paper.
  if (r.Voided) out += "</div>";
  out += "</div>";
  return out;
}

// Loads the settings and the vehicle through the store, then hands both to the overload that
// builds the HTML, which itself reads nothing.
std::string TReceiptFormatter::BuildStagePassHtml(TFleetDB& store, int32_t vehicleId,
                                                  const std::string& asOfDate) {
  TFleetSettings s;
  store.LoadSettings(s);
  return BuildStagePassHtml(s, LoadStagePass(store, vehicleId), asOfDate);
}

std::optional<TStagePassVehicle> TReceiptFormatter::LoadStagePass(TFleetDB& store,
                                                                 int32_t vehicleId) {
  // A positive id selects that vehicle, retired or not. Zero or a negative id picks the lowest-id
  // vehicle whose retired_at is empty.
  TFleetQuery v =
      vehicleId > 0
          ? store.OpenQuery("SELECT * FROM vehicles WHERE id = :id;", {{":id", vehicleId}})
          : store.OpenQuery(
                "SELECT * FROM vehicles WHERE retired_at = '' ORDER BY id ASC LIMIT 1;");
  // No matching row yields nullopt, which the builder turns into a "register a vehicle" notice.
  if (v.Eof()) return std::nullopt;
  TStagePassVehicle vehicle;
  // Any non-empty retired_at marks the vehicle retired.
  vehicle.Retired = !v.Text("retired_at").empty();
  vehicle.PlateNo = v.Text("plate_no");
  vehicle.RouteName = v.Text("route_name");
  vehicle.OwnerName = v.Text("owner_name");
  vehicle.CrewName = v.Text("crew_name");
  vehicle.CrewBadgeNo = v.Text("crew_badge_no");
  vehicle.InsuranceExpiry = v.Text("insurance_expiry");
  vehicle.InspectionExpiry = v.Text("inspection_expiry");
  return vehicle;
}

std::string TReceiptFormatter::BuildStagePassHtml(const TFleetSettings& s,
                                                  const std::optional<TStagePassVehicle>& vehicle,
                                                  const std::string& asOfDate) {
  const std::string c = E(BrandColor(s));
  // A blank or invalid date falls back to today. That day is both the date of the legality check
  // and part of the pass number.
  const std::string day = DayOrToday(asOfDate);
  // With no vehicle, or a retired one, a short notice paper is returned instead of a pass.
  if (!vehicle) {
    return "<div class=\"jr-paper\" style=\"background:#fff;padding:34px;border-radius:14px;"
           "border:1px solid #cbd5e1;text-align:center\">Register a vehicle first to print an "
           "Official NTSA &amp; Stage Dispatch Pass.</div>";
  }
  const TStagePassVehicle& v = *vehicle;
  if (v.Retired) {
    // The plate is shown through DisplayPlate and escaped.
    return "<div class=\"jr-paper\" style=\"background:#fff;padding:34px;border-radius:14px;"
           "border:1px solid #cbd5e1;text-align:center\">" +
           E(TFleetDB::DisplayPlate(v.PlateNo)) +
           " is retired: no stage dispatch pass is issued for it.</div>";
  }
  const std::string& plate = v.PlateNo;
  const std::string& insurance = v.InsuranceExpiry;
  const std::string& inspection = v.InspectionExpiry;
  const std::string& badge = v.CrewBadgeNo;
  // IsRoadLegal judges both expiry dates against `day`. Its outcome picks every colour, title,
  // line and stamp word below.
  const bool legal = TFleetDB::IsRoadLegal(insurance, inspection, day);

  // The pass number is "WAY-", the raw plate, "-", then the day without dashes, so a day
  // yyyy-mm-dd becomes yyyymmdd.
  std::string passNo = "WAY-" + plate + "-";
  for (char ch : day) {
    if (ch != '-') passNo += ch;
  }

  // Green tones when the vehicle is legal, red when it is grounded.
  const char* background = legal ? "#dcfce7" : "#fee2e2";
  const char* color = legal ? "#14532d" : "#7f1d1d";
  const char* title = legal ? "&#10003; CLEARED FOR STAGE DISPATCH &amp; PASSENGER / CARGO LINE"
                            : "&#9888; GROUNDED — EXPIRED INSURANCE OR NTSA INSPECTION";
  // Only the legal line names the checked day. Both lines are escaped where they print.
  const std::string line =
      legal ? "Both PSV / Motor Insurance and NTSA Inspection are valid as of " + day + "."
            : std::string(
                  "DO NOT DISPATCH FROM STAGE. Renew expired statutory certificate "
                  "immediately.");
  const char* stampWord = legal ? "STAGE PASS" : "GROUNDED";

  std::string out;
  out.reserve(12288);
  // A pass frames its paper in the brand colour, 2 px wide.
  out += PaperOpen(860, "34px 40px", "2px solid " + c);

  out +=
      "<div style=\"display:flex;justify-content:space-between;align-items:center;gap:16px;"
      "border-bottom:2px solid #cbd5e1;padding-bottom:14px;margin-bottom:16px\">";
  // The pass letterhead lists only the address and registration, in a darker grey than
  // ContactLine's default.
  out += BrandBlock(s, 56, FleetNameStyle(19, c),
                    ContactLine({s.AddressLine, s.NtsaSaccoRegInfo}, "#475569"));
  out +=
      Div("background:#0f172a;color:#fff;border-radius:10px;padding:10px 14px;"
          "text-align:right;min-width:175px",
          Caption("STAGE DISPATCH WAYBILL", "#fde047") +
              Div("font-size:14px;font-weight:900;" + std::string(kMono), E(passNo)));
  out += "</div>";

  out += Div("background:" + std::string(background) + ";color:" + color +
                 ";border-radius:10px;padding:14px 16px;margin-bottom:16px",
             Div("font-size:15px;font-weight:900", title) +
                 Div("font-size:12px;font-weight:600;margin-top:4px", E(line)));

  // The badge number is added in brackets only when it is set.
  std::string crew = E(v.CrewName);
  if (!badge.empty()) crew += " [" + E(badge) + "]";
  out +=
      Div("display:flex;justify-content:space-between;gap:16px;background:#f8fafc;"
          "border:1px solid #e2e8f0;border-radius:10px;padding:12px 14px;font-size:13px;"
          "line-height:1.8",
          "<div>Registration Plate: <strong style=\"font-size:16px;" + std::string(kMono) + "\">" +
              E(TFleetDB::DisplayPlate(plate)) + "</strong><br>" + E(s.RouteLabel) + ": <strong>" +
              E(v.RouteName) + "</strong><br>" + E(s.OwnerLabel) + ": <strong>" +
              E(v.OwnerName) + "</strong></div><div style=\"text-align:right\">" +
              E(s.CrewLabel) + ": <strong>" + crew +
              "</strong><br>Insurance Valid To: <strong style=\"" + kMono + "\">" + E(insurance) +
              "</strong><br>NTSA Inspection To: <strong style=\"" + kMono + "\">" + E(inspection) +
              "</strong></div>");

  out +=
      "<div style=\"display:flex;justify-content:space-between;align-items:flex-end;"
      "gap:16px;border-top:1px dashed #cbd5e1;margin-top:18px;padding-top:14px\">";
  // The bar pattern is drawn from the pass number, so it changes with the plate and the day.
  out += Div("", BarcodeSvg(passNo));
  out += "<div style=\"display:flex;align-items:flex-end;gap:18px\">" +
         SignatureLine(140, 32, "1.5px solid #334155",
                       Div("font-size:11.5px;font-weight:800", E(s.Sign2Title))) +
         RotaryStampSvg(s, day, stampWord) + "</div>";
  out += "</div>";

  // Closes the paper opened by PaperOpen.
  out += "</div>";
  return out;
}
