// The owner payout voucher.
#include "documents/common.h"
#include "documents/html.h"
#include "documents/ureceipt.h"

using namespace documents;

// Every text from the payout record or the settings goes through E; literal markup such as
// &middot; and the amounts from Money are added unescaped.
std::string TReceiptFormatter::BuildVoucherHtml(const TOwnerPayoutRecord& v,
                                                const TFleetSettings& s) {
  auto E = [](std::string_view t) { return HtmlEscape(t); };
  // The brand colour is escaped too because it is pasted into a style attribute, here only the
  // fleet name's colour.
  const std::string c = E(BrandColor(s));
  std::string out;
  out.reserve(12288);
  out += PaperOpen(850, "34px 40px");
  if (v.Voided) out += VoidOpen(v.VoidedAt, v.VoidedBy, v.VoidReason);

  out += LetterheadOpen(c, 16);
  out += BrandBlock(s, 56, "font-size:20px;font-weight:900;color:" + c,
                    ContactLine({s.AddressLine, s.NtsaSaccoRegInfo}));
  out +=
      Div("background:#f8fafc;border:1px solid #e2e8f0;border-radius:10px;padding:10px 14px;"
          "min-width:175px;text-align:right",
          Caption("OWNER PAYOUT VOUCHER") +
              Div("font-size:16px;font-weight:900;" + std::string(kMono), E(v.VoucherNo)) +
              Div("font-size:11px;color:#334155", E(v.CreatedAt)));
  // Closes the letterhead opened above, once the brand block and the voucher number box are inside
  // it.
  out += "</div>";

  // The mode, a space, then the reference in brackets when there is one: "Bank" with "TX9" gives
  // "Bank [TX9]", and with no reference the trailing space stays.
  std::string channel = E(v.PaymentMode) + " ";
  if (!v.RefCode.empty()) channel += "[" + E(v.RefCode) + "]";
  out +=
      Div("background:#f8fafc;border:1px solid #e2e8f0;border-radius:10px;padding:14px 16px;"
          "font-size:13.5px;line-height:1.9",
          Div("", "Paid To " + E(s.OwnerLabel) + ": <strong>" + E(v.OwnerName) +
                      "</strong> &middot; Vehicle: <strong style=\"" + kMono + "\">" +
                      E(v.PlateNo) + "</strong>") +
              Div("", "Disbursement Channel: <strong>" + channel + "</strong>") +
              Div("font-size:18px;font-weight:900;color:#15803d",
                  "Net Disbursed: KES " + Money(v.AmountKES)) +
              Div("", "Remaining Payable Balance: <strong>KES " + Money(v.PayableAfterKES) +
                          "</strong> &middot; " + E(s.SavingsLabel) + " Held: <strong>KES " +
                          Money(v.OwnerSavingsKES) + "</strong>") +
              Div("font-size:12px;color:#475569;font-style:italic",
                  E(TFleetDB::AmountInWords(v.AmountKES))));

  out +=
      "<div style=\"display:flex;justify-content:space-between;align-items:flex-end;"
      "gap:16px;border-top:1px dashed #cbd5e1;margin-top:18px;padding-top:14px\">";
  out += Div("", BarcodeSvg(v.VoucherNo));
  // The stamp is dated with the voucher's CreatedAt and reads VOID on a voided payout, PAID OUT
  // otherwise.
  out += RotaryStampSvg(s, v.CreatedAt, v.Voided ? "VOID" : "PAID OUT");
  out += "</div>";

  // Closes what VoidOpen opened; it must stay under the same Voided test as that call, or the
  // paper's divs no longer balance.
  if (v.Voided) out += "</div>";
  out += "</div>";
  return out;
}
