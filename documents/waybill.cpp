// The parcel waybill: HTML paper and 42-column thermal text.
#include "documents/common.h"
#include "documents/html.h"
#include "documents/layout.h"
#include "documents/ureceipt.h"

using namespace documents;

namespace {

// The look of one status: background and text colour for the status pill, and the word set in the
// middle of the rotary stamp.
struct TStatusStyle {
  const char* background;
  const char* color;
  const char* stamp;
};

// Status names match with case ignored; anything that is neither Collected nor Ready for Pickup,
// an empty or unknown status included, gets the blue DISPATCHED style.
TStatusStyle StyleOf(std::string_view status) {
  if (EqualsNoCase(status, "Collected")) return {"#dcfce7", "#166534", "COLLECTED"};
  if (EqualsNoCase(status, "Ready for Pickup")) return {"#fef3c7", "#92400e", "AT STAGE"};
  return {"#e0f2fe", "#075985", "DISPATCHED"};
}

// The pickup code is never printed: the paper travels with the parcel and
// passes through many hands, and whoever read the code off it could collect.
// The clerk gives the code to the receiver from the screen; the paper
// carries the receiver's signature instead.
constexpr const char* kReceiverSign = "Receiver's Signature &amp; ID No";
// Twenty underscores: on the thermal slip this is the value of a LabelLine, and it fits the
// 25-column value width, so each blank stays on one line.
constexpr const char* kSignHere = "____________________";

}  // namespace

std::string TReceiptFormatter::BuildWaybillHtml(const TParcelRecord& p, const TFleetSettings& s) {
  auto E = [](std::string_view t) { return HtmlEscape(t); };
  // Escaped because it is pasted into style attributes: the fleet name style and the table header
  // background.
  const std::string c = E(BrandColor(s));
  // Looked up once; the release box takes its pill colours from it and the footer stamp takes its
  // word.
  const TStatusStyle st = StyleOf(p.Status);
  std::string out;
  out.reserve(12288);
  out += PaperOpen(860, "34px 40px");

  out += LetterheadOpen(c, 16);
  // The subtitle is a literal that already holds entities, so it skips E, which would turn "&amp;"
  // into visible text.
  out += BrandBlock(s, 58, FleetNameStyle(20, c),
                    Div("font-size:12.5px;font-style:italic;color:#475569",
                        "Official Stage Parcel &amp; Courier Waybill (&ldquo;Mzigo&rdquo; Desk)") +
                        ContactLine({s.AddressLine, s.PhoneEmail}));
  out +=
      Div("background:#0f172a;color:#fff;border-radius:10px;padding:10px 14px;"
          "min-width:185px;text-align:right",
          Caption("COURIER WAYBILL NO", "#fde047") +
              Div("font-size:16px;font-weight:900;" + std::string(kMono), E(p.WaybillNo)) +
              Div("font-size:11px;color:#cbd5e1", "Date: " + E(p.CreatedDate)));
  // Closes the letterhead div after the brand block and the dark waybill number box.
  out += "</div>";

  // An empty sender phone prints as "-"; the receiver phone is printed as it stands.
  out +=
      Div("display:flex;justify-content:space-between;gap:16px;background:#f8fafc;"
          "border:1px solid #e2e8f0;border-radius:10px;padding:12px 14px;font-size:13px;"
          "margin-bottom:16px;line-height:1.7",
          "<div>" + Caption("SENDER &amp; ORIGIN STAGE") +
              Div("font-size:15px;font-weight:800", E(p.SenderName)) + "Phone: <strong>" +
              (p.SenderPhone.empty() ? std::string("-") : E(p.SenderPhone)) +
              "</strong><br>Origin Stage: <strong>" + E(p.OriginStage) +
              "</strong></div><div style=\"text-align:right\">" +
              Caption("RECEIVER &amp; DESTINATION STAGE") +
              Div("font-size:15px;font-weight:800", E(p.ReceiverName)) + "Phone: <strong>" +
              E(p.ReceiverPhone) + "</strong><br>Destination Stage: <strong>" + E(p.DestStage) +
              "</strong></div>");

  // Shared openers for header and body cells; the fee column writes its own tags because it is
  // right-aligned, kept on one line and monospaced.
  const std::string th = "<th style=\"padding:8px 10px;text-align:left\">";
  const std::string td = "<td style=\"padding:10px;border-bottom:1px solid #e2e8f0\">";
  out += TableOpen("13px", "1px solid #cbd5e1");
  out += "<thead><tr style=\"background:" + c + ";color:#fff\">" + th +
         "PARCEL / PACKAGE CONTENTS</th>" + th + "ASSIGNED VEHICLE</th>" + th + "PAYMENT</th>" +
         "<th style=\"padding:8px 10px;text-align:right\">COURIER FEE (KES)</th></tr></thead>";
  // A single row: contents, plate and payment mode pass through E, while the fee comes from Money
  // with "," grouping.
  out += "<tbody><tr>" + td + "<strong>" + E(p.ItemDesc) + "</strong></td>" + td +
         "<strong style=\"" + kMono + "\">" + E(p.PlateNo) + "</strong></td>" + td +
         E(p.PaymentMode) + "</td><td style=\"padding:10px;border-bottom:1px solid #e2e8f0;" +
         "text-align:right;font-weight:800;font-size:15px;white-space:nowrap;" + kMono + "\">KES " +
         Money(p.FeeKES) + "</td></tr></tbody>";
  out += kTableClose;

  // The release box shows the fee in words, then the status pill, with the status uppercased
  // before escaping, beside the receiver's signature line.
  out +=
      Div("display:flex;justify-content:space-between;align-items:center;gap:14px;"
          "background:#fefce8;border:1.5px solid #eab308;border-radius:10px;padding:12px 14px;"
          "font-size:12.5px",
          "<div>" + Caption("RECEIVER RELEASE VERIFICATION", "#854d0e") +
              "Released only on the receiver's 4-digit Pickup Code &amp; ID &mdash; <em>" +
              E(TFleetDB::AmountInWords(p.FeeKES)) +
              "</em></div><div style=\"display:flex;align-items:flex-end;gap:14px;"
              "flex-shrink:0\">" +
              Pill(E(Upper(p.Status)), st.background, st.color, "12px") +
              SignatureLine(170, 30, "1.5px solid #854d0e",
                            Div("font-size:11px;font-weight:800;color:#854d0e", kReceiverSign)) +
              "</div>");

  out +=
      "<div style=\"display:flex;justify-content:space-between;align-items:flex-end;"
      "gap:16px;border-top:1px dashed #cbd5e1;margin-top:18px;padding-top:14px\">";
  // BarcodeSvg gets the raw waybill number, and the same number always draws the same bars.
  out += Div("max-width:360px",
             BarcodeSvg(p.WaybillNo) +
                 Div("font-size:10.5px;color:#64748b;margin-top:6px",
                     "Receiver presents Pickup Code &amp; ID at destination stage office to "
                     "collect parcel."));
  // The stamp is dated with the waybill's CreatedDate and worded by StyleOf, so a Ready for Pickup
  // parcel is stamped AT STAGE.
  out += "<div style=\"display:flex;align-items:flex-end;gap:18px\">" +
         SignatureLine(150, 32, "1.5px solid #334155",
                       Div("font-size:11.5px;font-weight:800", "Parcel Clerk Sign")) +
         RotaryStampSvg(s, p.CreatedDate, st.stamp) + "</div>";
  out += "</div>";

  out += "</div>";
  return out;
}

// Plain text for the thermal printer: nothing is escaped, so "&" in the titles and in record
// fields prints as it is.
std::string TReceiptFormatter::BuildWaybillThermal(const TParcelRecord& p,
                                                   const TFleetSettings& s) {
  std::string out;
  out.reserve(1536);
  out += Rule('=');
  out += CenterLines(Upper(s.FleetName));
  out += CenterLines(TFleetDB::PrintedSetting(s.AddressLine));
  out += Rule('=');
  out += CenterLines("STAGE PARCEL & COURIER WAYBILL");
  out += Rule('-');
  out += LabelLine("Waybill No", p.WaybillNo);
  out += LabelLine("Date", p.CreatedDate);
  out += LabelLine("From Stage", p.OriginStage);
  out += LabelLine("To Stage", p.DestStage);
  out += LabelLine("Vehicle", p.PlateNo);
  out += Rule('-');
  // Name and phone are joined by one space, so an empty phone leaves a trailing space; LabelLine
  // wraps the pair at 25 columns.
  out += LabelLine("Sender", p.SenderName + " " + p.SenderPhone);
  out += LabelLine("Receiver", p.ReceiverName + " " + p.ReceiverPhone);
  out += LabelLine("Contents", p.ItemDesc);
  out += Rule('-');
  // The payment mode rides in the label: "Cash" gives "COURIER FEE (Cash)", which uses 18 of the
  // label's 28 columns.
  out += MoneyLine("COURIER FEE (" + p.PaymentMode + ")", p.FeeKES);
  out += Rule('=');
  out += LabelLine("Status", p.Status);
  out += Rule('-');
  out +=
      WrapText("Receiver must present 4-digit Pickup Code & National ID at destination stage.", 0);
  // WrapText already ends its last line with CR LF, so this adds a blank line before the signature
  // blanks.
  out += kCrLf;
  // The slip ends on these two hand-filled blanks, the signature and then the ID number.
  out += LabelLine("Receiver Sign", kSignHere);
  out += LabelLine("Receiver ID No", kSignHere);
  return out;
}
