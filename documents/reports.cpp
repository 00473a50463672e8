// Management reports (stage closing sign-off, compliance watch list, owner
// payout schedule, vehicle statement), report pages and the audit CSV.
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "documents/charts.h"
#include "documents/common.h"
#include "documents/html.h"
#include "documents/ureceipt.h"
#include "platform/clock.h"
#include "platform/files.h"

using namespace documents;

namespace {

using F = TReceiptFormatter;

std::string E(std::string_view s) { return F::HtmlEscape(s); }
std::string Kes(double amount) { return "KES " + Money(amount); }

enum class TKind { Summary, Compliance, Owners, Vehicle };

TKind KindOf(std::string_view kind) {
  std::string k = Upper(Trim(kind));
  if (k == "COMPLIANCE") return TKind::Compliance;
  if (k == "OWNERS") return TKind::Owners;
  if (k == "VEHICLE") return TKind::Vehicle;
  return TKind::Summary;
}

// The printing time, "dd mmm yyyy hh:nn". English month names: the
// documents follow the Kenyan English convention whatever the locale.
std::string PrintedAt() {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t = platform::LocalTm(platform::Now());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d", t.tm_mday, kMonths[t.tm_mon % 12],
                t.tm_year + 1900, t.tm_hour, t.tm_min);
  return buf;
}

std::string Compact(std::string_view day) {
  std::string out;
  for (char ch : day) {
    if (ch != '-') out += ch;
  }
  return out;
}

std::string Header(const TFleetSettings& s, const std::string& c, std::string_view docNo,
                   std::string_view title) {
  std::string out;
  out += LetterheadOpen(c, 14);
  out += BrandBlock(s, 60, FleetNameStyle(21, c), TaglineAndContacts(s));
  out +=
      Div("background:#f8fafc;border:1px solid #e2e8f0;border-radius:10px;padding:10px 14px;"
          "min-width:170px;text-align:right",
          Caption("DOCUMENT NO") +
              Div("font-size:15px;font-weight:800;" + std::string(kMono), E(docNo)) +
              Div("font-size:11px;color:#475569", PrintedAt()));
  out += "</div>";
  out += Div("background:#f1f5f9;border-left:5px solid " + c +
                 ";padding:10px 14px;margin-bottom:16px;border-radius:0 8px 8px 0",
             Div("font-size:14px;font-weight:900;text-transform:uppercase;letter-spacing:0.3px",
                 E(title)));
  return out;
}

std::string Signatures(const TFleetSettings& s, std::string_view day) {
  auto line = [](const std::string& name, const char* caption) {
    return "<div><div style=\"height:36px;border-bottom:1.5px solid #0f172a;margin-bottom:6px\">"
           "</div>" +
           Div("font-size:12px;font-weight:800", name) +
           Div("font-size:11px;color:#64748b", caption) + "</div>";
  };
  return "<div style=\"display:grid;grid-template-columns:1fr 1fr 1fr 150px;gap:26px;"
         "align-items:end;border-top:1px solid #cbd5e1;margin-top:22px;padding-top:16px\">" +
         line(E(s.Sign3Title), "Prepared By") + line(E(s.Sign2Title), "Inspected By") +
         line(E(s.Sign1Title), "Approved By") + F::RotaryStampSvg(s, day, "AUDITED") + "</div>";
}

std::string HeadRow(std::initializer_list<std::pair<const char*, bool>> cells,
                    std::string_view padding) {
  std::string out = "<thead><tr style=\"background:#1e3a8a;color:#fff\">";
  for (const auto& [text, right] : cells) {
    out += "<th style=\"padding:" + std::string(padding) +
           ";text-align:" + (right ? "right" : "left") + "\">" + text + "</th>";
  }
  return out + "</tr></thead>";
}

std::string Cell(std::string_view content, std::string_view extra = "",
                 std::string_view padding = "8px 10px") {
  return "<td style=\"padding:" + std::string(padding) + ";border-bottom:1px solid #e2e8f0;" +
         std::string(extra) + "\">" + std::string(content) + "</td>";
}

std::string MoneyCell(std::string_view content, std::string_view extra = "",
                      std::string_view padding = "8px 10px") {
  return Cell(
      content,
      "text-align:right;white-space:nowrap;" + std::string(kMono) + ";" + std::string(extra),
      padding);
}

std::string EmptyRow(int columns, const char* text) {
  return "<tr><td colspan=\"" + std::to_string(columns) +
         "\" style=\"padding:18px;text-align:center;color:#64748b\">" + text + "</td></tr>";
}

std::string ComplianceBody(TFleetDB& store, const std::string& day) {
  std::string out = TableOpen("12px", "1px solid #cbd5e1");
  out += HeadRow({{"PLATE", false},
                  {"CREW &amp; ROUTE", false},
                  {"INSURANCE EXP", false},
                  {"NTSA INSP EXP", false},
                  {"CREW SHORTFALL", true},
                  {"STATUS", false}},
                 "8px 10px");
  out += "<tbody>";
  TFleetQuery q =
      store.OpenQuery("SELECT * FROM vehicles WHERE retired_at = '' "
                      "ORDER BY insurance_expiry ASC, plate_no ASC;");
  if (q.Eof()) out += EmptyRow(6, "No vehicles registered yet.");
  for (; !q.Eof(); q.Next()) {
    const std::string ins = q.Text("insurance_expiry");
    const std::string insp = q.Text("inspection_expiry");
    const bool legal = TFleetDB::IsRoadLegal(ins, insp, day);
    out += "<tr>" +
           Cell(E(TFleetDB::DisplayPlate(q.Text("plate_no"))),
                "font-weight:800;white-space:nowrap;" + std::string(kMono)) +
           Cell(E(q.Text("crew_name")) +
                Div("font-size:11px;color:#64748b", E(q.Text("route_name")))) +
           Cell(E(ins), kMono) + Cell(E(insp), kMono) +
           MoneyCell(Kes(q.Double("crew_shortfall_kes"))) +
           Cell(legal ? "ROAD LEGAL" : "GROUNDED",
                std::string("font-weight:800;text-align:center;color:") +
                    (legal ? "#15803d" : "#b91c1c")) +
           "</tr>";
  }
  out += "</tbody>";
  return out + kTableClose;
}

std::string OwnersBody(TFleetDB& store) {
  std::string out = TableOpen("12px", "1px solid #cbd5e1");
  out += HeadRow({{"PLATE", false},
                  {"OWNER NAME", false},
                  {"DAILY TARGET", true},
                  {"SAVINGS HELD", true},
                  {"NET PAYABLE DUE", true}},
                 "8px 10px");
  out += "<tbody>";
  TFleetQuery q =
      store.OpenQuery("SELECT * FROM vehicles ORDER BY owner_payable_kes DESC, plate_no ASC;");
  if (q.Eof()) out += EmptyRow(5, "No vehicles registered yet.");
  for (; !q.Eof(); q.Next()) {
    out += "<tr>" +
           Cell(E(TFleetDB::DisplayPlate(q.Text("plate_no"))),
                "white-space:nowrap;" + std::string(kMono)) +
           Cell(E(q.Text("owner_name")), "font-weight:800") +
           MoneyCell(Kes(q.Double("daily_target_kes"))) +
           MoneyCell(Kes(q.Double("owner_savings_kes"))) +
           MoneyCell(Kes(q.Double("owner_payable_kes")), "font-weight:800;color:#15803d") + "</tr>";
  }
  out += "</tbody>";
  return out + kTableClose;
}

std::string StatementBody(TFleetDB& store, const TFleetSettings& s, TFleetQuery& vehicle) {
  const int32_t id = static_cast<int32_t>(vehicle.Int("id"));
  std::string out =
      Div("background:#f8fafc;border:1px solid #e2e8f0;border-radius:10px;padding:10px 14px;"
          "font-size:13px;margin-bottom:14px",
          "<strong>" + E(TFleetDB::DisplayPlate(vehicle.Text("plate_no"))) + "</strong> &middot; " +
              E(s.OwnerLabel) + ": <strong>" + E(vehicle.Text("owner_name")) +
              "</strong> &middot; Open Net Payable: <strong>KES " +
              Money(vehicle.Double("owner_payable_kes")) + "</strong>");
  out += TableOpen("12px", "1px solid #cbd5e1");
  out += HeadRow({{"DOCUMENT", false},
                  {"DATE", false},
                  {"TYPE", false},
                  {"GROSS IN", true},
                  {"NET OWNER IMPACT", true}},
                 "8px 10px");
  out += "<tbody>";
  TFleetQuery q = store.OpenQuery(
      "SELECT receipt_no AS doc, work_date AS dt, CASE WHEN voided_at = '' THEN "
      "'DAILY REMITTANCE' ELSE 'DAILY REMITTANCE (VOID)' END AS kind, CASE WHEN voided_at = '' "
      "THEN gross_kes ELSE 0.0 END AS grs, CASE WHEN voided_at = '' THEN net_owner_kes ELSE 0.0 "
      "END AS net FROM daily_remittances WHERE vehicle_id = :v1 UNION ALL "
      "SELECT voucher_no AS doc, SUBSTR(created_at,1,10) AS dt, CASE WHEN voided_at = '' THEN "
      "'OWNER PAYOUT' ELSE 'OWNER PAYOUT (VOID)' END AS kind, 0.0 AS grs, CASE WHEN voided_at "
      "= '' THEN -amount_kes ELSE 0.0 END AS net FROM owner_payouts WHERE vehicle_id = :v2 "
      "ORDER BY dt ASC;",
      {{":v1", id}, {":v2", id}});
  if (q.Eof()) out += EmptyRow(5, "No entries for this vehicle yet.");
  for (; !q.Eof(); q.Next()) {
    const double net = q.Double("net");
    out += "<tr>" + Cell(E(q.Text("doc")), "font-weight:800;" + std::string(kMono)) +
           Cell(E(q.Text("dt")), kMono) + Cell(E(q.Text("kind"))) +
           MoneyCell(Kes(q.Double("grs"))) +
           MoneyCell(TFleetDB::FormatKES(net),
                     std::string("font-weight:700;color:") +
                         (TFleetDB::RoundCents(net) < 0 ? "#b91c1c" : "#15803d")) +
           "</tr>";
  }
  out += "</tbody>";
  return out + kTableClose;
}

std::string SummaryBody(const TFleetSettings& s, const TFleetKpis& k, const std::string& c) {
  auto tile = [](const char* label, const std::string& border, double amount) {
    return Div("background:#f8fafc;border:1px solid #e2e8f0;border-top:3px solid " + border +
                   ";border-radius:8px;padding:10px 12px",
               Caption(label) +
                   Div("font-size:15px;font-weight:900;white-space:nowrap;" + std::string(kMono),
                       Kes(amount)));
  };
  std::string out =
      "<div style=\"display:grid;grid-template-columns:repeat(4,1fr);gap:12px;"
      "margin-bottom:16px\">" +
      tile("GROSS COLLECTED", c, k.GrossRemittedKES) +
      tile("SACCO LEVY EARNED", "#16a34a", k.TotalSaccoLevyKES) +
      tile("OWNER SAVINGS", "#7c3aed", k.TotalOwnerSavingsKES) +
      tile("OWNER PAYABLE DUE", "#d97706", k.NetOwnerPayableOpenKES) + "</div>";

  const char* pad = "8px 12px";
  auto row = [&](const std::string& label, double amount, std::string_view extra = "") {
    return "<tr>" + Cell(label, extra, pad) + MoneyCell(Kes(amount), extra, pad) + "</tr>";
  };
  out += TableOpen("12.5px", "1px solid #cbd5e1");
  out += HeadRow({{"STAGE RECONCILIATION LINE", false}, {"AMOUNT (KES)", true}}, pad);
  out += "<tbody>";
  out += row("M-Pesa Paybill Stage Remittances", k.MpesaRemittedKES, "font-weight:800");
  out += row("Stage Office Cash Remittances", k.CashRemittedKES, "font-weight:800");
  out += row("Verified Fuel &amp; Garage Deductions", k.TotalFuelGarageKES);
  out += row(E(s.SaccoFeeLabel) + " Retained", k.TotalSaccoLevyKES);
  out += row(
      "Stage Parcel &amp; Courier Waybill Revenue (" + std::to_string(k.ParcelCount) + " Waybills)",
      k.ParcelRevenueKES);
  out += row("Owner Payouts Disbursed to Date", k.TotalOwnerPaidOutKES);
  out +=
      row("Cumulative Crew Target Shortfall Arrears", k.TotalTargetShortfallKES, "color:#b91c1c");
  out += "</tbody>";
  return out + kTableClose;
}

// Creates the target's folder and replaces the file atomically; a failure
// is the caller's to answer, so it throws.
void WriteExport(const std::string& filePath, std::string_view data) {
  std::filesystem::path parent = std::filesystem::path(filePath).parent_path();
  if (!parent.empty() && !platform::MakeDirectories(parent.string(), platform::kPrivateDirMode)) {
    throw std::runtime_error("Cannot create folder " + parent.string());
  }
  std::string error;
  if (!platform::WriteFileAtomic(filePath, data, error)) throw std::runtime_error(error);
}

void CsvText(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

}  // namespace

std::string TReceiptFormatter::BuildReportHtml(TFleetDB& store, const std::string& kind,
                                               int32_t vehicleId, const std::string& asOfDate) {
  TFleetSettings s;
  store.LoadSettings(s);
  const std::string c = E(BrandColor(s));
  const std::string day = DayOrToday(asOfDate);
  const std::string today = Compact(platform::LocalDate());

  std::string out;
  out.reserve(16384);
  out += PaperOpen(940, "36px 42px");
  switch (KindOf(kind)) {
    case TKind::Compliance:
      out += Header(s, c, "CMP-" + today,
                    "Fleet NTSA Inspection, PSV Insurance & Crew Target Shortfall Schedule");
      out += ComplianceBody(store, day);
      out += Signatures(s, day);
      break;
    case TKind::Owners:
      out += Header(s, c, "OWN-" + today,
                    "Vehicle Owner Net Payable, SACCO Savings & Payout Schedule");
      out += OwnersBody(store);
      out += Signatures(s, day);
      break;
    case TKind::Vehicle: {
      TFleetQuery v =
          vehicleId > 0
              ? store.OpenQuery("SELECT * FROM vehicles WHERE id = :id;", {{":id", vehicleId}})
              : store.OpenQuery("SELECT * FROM vehicles ORDER BY id ASC LIMIT 1;");
      if (v.Eof()) {
        out += Header(s, c, "VEH-EMPTY", "Individual Vehicle Statement");
        out +=
            "<p style=\"padding:18px;text-align:center;color:#64748b\">Register a vehicle "
            "first to generate an individual vehicle statement.</p>";
        break;
      }
      const std::string plate = v.Text("plate_no");
      out += Header(
          s, c, "STM-" + plate,
          "Individual Vehicle Remittance & Payout Statement — " + TFleetDB::DisplayPlate(plate));
      out += StatementBody(store, s, v);
      out += Signatures(s, day);
      break;
    }
    case TKind::Summary: {
      TFleetKpis k;
      store.GetFleetKpis(k, asOfDate);
      out += Header(s, c, "FLT-" + today,
                    "Daily Fleet Collection, SACCO Levy, Fuel/Garage & Owner Payable Sign-Off");
      out += SummaryBody(s, k, c);
      out += charts::CollectionChartsHtml(store, {day, day});
      out += Signatures(s, day);
      break;
    }
  }
  out += "</div>";
  return out;
}

bool TReceiptFormatter::BuildReportPage(TFleetDB& store, const std::string& kind,
                                        const std::string& filePath, int32_t vehicleId) {
  std::string page =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Tarovelo Official Fleet Report</title><style>body{background:#f1f5f9;margin:24px;"
      "font-family:system-ui,sans-serif}@media print{body{background:#fff;margin:0}"
      ".jr-paper{border:none!important}}</style></head><body>" +
      BuildReportHtml(store, kind, vehicleId, "") + "</body></html>\r\n";
  WriteExport(filePath, page);
  return true;
}

bool TReceiptFormatter::ExportRemittancesCsv(TFleetDB& store, const std::string& filePath) {
  std::string out =
      "ReceiptNo,WorkDate,PlateNo,Owner,Crew,PaymentMode,RefCode,GrossKES,FuelGarageKES,"
      "SaccoFeeKES,SavingsKES,NetOwnerKES,ShortfallKES\r\n";
  TFleetQuery q = store.OpenQuery(
      "SELECT r.*, v.plate_no, v.owner_name, v.crew_name FROM daily_remittances r JOIN vehicles v "
      "ON v.id = r.vehicle_id WHERE r.voided_at = '' ORDER BY r.id ASC;");
  for (; !q.Eof(); q.Next()) {
    CsvText(out, q.Text("receipt_no"));
    out += ',';
    CsvText(out, q.Text("work_date"));
    out += ',';
    CsvText(out, TFleetDB::DisplayPlate(q.Text("plate_no")));
    out += ',';
    CsvText(out, q.Text("owner_name"));
    out += ',';
    CsvText(out, q.Text("crew_name"));
    out += ',';
    CsvText(out, q.Text("payment_mode"));
    out += ',';
    CsvText(out, q.Text("ref_code"));
    for (const char* col : {"gross_kes", "fuel_garage_kes", "sacco_fee_kes", "savings_kes",
                            "net_owner_kes", "shortfall_kes"}) {
      out += ',';
      out += TFleetDB::DecimalText(q.Double(col));
    }
    out += "\r\n";
  }
  WriteExport(filePath, out);
  return true;
}
