/*
 * Builds the stationery's HTML pieces as plain strings with inline styles. The opener functions
 * (PaperOpen, LetterheadOpen, TableOpen, VoidOpen) leave their elements open, and the caller
 * closes them in reverse order. Styles and content are pasted in as given. Only the fleet texts
 * read from settings (fleet name, tagline, contact details) and the void details are escaped here,
 * through TReceiptFormatter::HtmlEscape.
 */
#include "documents/html.h"

#include "documents/common.h"
#include "documents/ureceipt.h"

namespace documents {

// Padding and border are pasted verbatim into the style attribute, so callers pass CSS values
// only. The caller closes this div after its content, and after closing VoidOpen's frame when
// there is one.
std::string PaperOpen(int maxWidthPx, std::string_view padding, std::string_view border) {
  return "<div class=\"jr-paper\" style=\"background:#fff;color:#0f172a;padding:" +
         std::string(padding) + ";border-radius:14px;border:" + std::string(border) +
         ";max-width:" + std::to_string(maxWidthPx) +
         "px;margin:0 auto;font-family:'Inter',system-ui,sans-serif;box-sizing:border-box;"
         "overflow:hidden;line-height:1.45\">";
}

namespace {

// <tag style="...">content</tag>
std::string Styled(std::string_view tag, std::string_view style, std::string_view content) {
  // Neither style nor content is escaped. Content is taken as ready HTML, so callers escape any
  // stored text before passing it.
  std::string out = "<";
  out += tag;
  out += " style=\"";
  out += style;
  out += "\">";
  out += content;
  out += "</";
  out += tag;
  out += ">";
  return out;
}

}  // namespace

std::string Div(std::string_view style, std::string_view content) {
  return Styled("div", style, content);
}

std::string Span(std::string_view style, std::string_view content) {
  return Styled("span", style, content);
}

// The text goes in as HTML, so callers may pass entities such as &amp; but must escape stored text
// themselves.
std::string Caption(std::string_view text, std::string_view color) {
  return Div("font-size:10px;font-weight:800;letter-spacing:1px;color:" + std::string(color) +
                 ";margin-bottom:3px",
             text);
}

std::string Pill(std::string_view text, std::string_view background, std::string_view color,
                 std::string_view fontSize) {
  return Span("display:inline-block;padding:4px 10px;border-radius:999px;font-size:" +
                  std::string(fontSize) + ";font-weight:800;background:" + std::string(background) +
                  ";color:" + std::string(color),
              text);
}

// An empty border adds no border rule. The wrapping div scrolls sideways, so a wide table does not
// widen the paper.
std::string TableOpen(std::string_view fontSize, std::string_view border) {
  std::string style = "width:100%;border-collapse:collapse;font-size:" + std::string(fontSize);
  if (!border.empty()) style += ";border:" + std::string(border);
  return "<div class=\"jr-table-wrap\" style=\"width:100%;overflow-x:auto;margin:0 0 16px\">"
         "<table style=\"" +
         style + "\">";
}

std::string SignatureLine(int widthPx, int heightPx, std::string_view lineStyle,
                          std::string_view captionHtml) {
  // The line is an empty box with only a bottom border, centred over the caption, which is passed
  // as ready HTML.
  return "<div style=\"text-align:center\"><div style=\"width:" + std::to_string(widthPx) +
         "px;height:" + std::to_string(heightPx) + "px;border-bottom:" + std::string(lineStyle) +
         ";margin:0 auto 5px\"></div>" + std::string(captionHtml) + "</div>";
}

std::string LetterheadOpen(std::string_view color, int marginBottomPx) {
  return "<div style=\"display:flex;justify-content:space-between;align-items:flex-start;"
         "gap:16px;border-bottom:3px double " +
         std::string(color) +
         ";padding-bottom:14px;margin-bottom:" + std::to_string(marginBottomPx) + "px\">";
}

std::string BrandBlock(const TFleetSettings& s, int markPx, std::string_view nameStyle,
                       std::string_view lines) {
  // `lines` goes in unescaped, as ready HTML such as TaglineAndContacts or ContactLine produce.
  // Only the fleet name is escaped here.
  return "<div style=\"display:flex;gap:14px;align-items:center\">" +
         TReceiptFormatter::BrandMarkHtml(s, markPx) + "<div>" +
         Div(nameStyle, TReceiptFormatter::HtmlEscape(s.FleetName)) + std::string(lines) +
         "</div></div>";
}

std::string VoidOpen(std::string_view voidedAt, std::string_view voidedBy,
                     std::string_view reason) {
  // position:relative on the outer div anchors the absolutely placed watermark to it. The caller's
  // content after the banner sits inside this outer div, which is why it must be closed before the
  // paper.
  auto E = [](std::string_view t) { return TReceiptFormatter::HtmlEscape(t); };
  // The watermark sits over the text (a reprint must not pass for a live
  // document, on screen or on paper) but lets clicks through to it.
  return "<div style=\"position:relative\"><div aria-hidden=\"true\" style=\"position:absolute;"
         "top:38%;left:0;right:0;text-align:center;font-size:150px;font-weight:900;"
         "letter-spacing:14px;color:rgba(185,28,28,0.18);transform:rotate(-24deg);"
         "pointer-events:none;z-index:2\">VOID</div>" +
         Div("background:#fee2e2;border:2px solid #b91c1c;color:#7f1d1d;border-radius:10px;"
             "padding:10px 14px;margin-bottom:16px;font-size:13px",
             Div("font-size:17px;font-weight:900;letter-spacing:2px", "VOID &mdash; NOT VALID") +
                 Div("", "Voided " + E(voidedAt) + " by <strong>" + E(voidedBy) + "</strong>") +
                 Div("", "Reason: " + E(reason)));
}

// The returned text is a bare style value, meant for the `nameStyle` argument of BrandBlock.
std::string FleetNameStyle(int fontPx, std::string_view color) {
  return "font-size:" + std::to_string(fontPx) + "px;font-weight:900;color:" + std::string(color) +
         ";text-transform:uppercase;letter-spacing:0.4px";
}

std::string TaglineAndContacts(const TFleetSettings& s) {
  // Each contact detail goes through ContactLine, so a detail left blank or not printed drops out
  // together with its separator.
  return Div("font-size:12.5px;font-style:italic;color:#475569",
             TReceiptFormatter::HtmlEscape(s.Tagline)) +
         ContactLine({s.AddressLine, s.PhoneEmail, s.NtsaSaccoRegInfo});
}

std::string ContactLine(std::initializer_list<std::string_view> texts, std::string_view color) {
  std::string line;
  for (std::string_view text : texts) {
    // PrintedSetting decides what of a stored value prints. The result is trimmed, so a value of
    // only spaces counts as empty.
    const std::string_view printed = Trim(TFleetDB::PrintedSetting(text));
    if (printed.empty()) continue;
    // The separator goes only between printed items. With the address empty and the phone and
    // registration set, the line reads "phone &middot; registration".
    if (!line.empty()) line += " &middot; ";
    line += TReceiptFormatter::HtmlEscape(printed);
  }
  // Returns an empty string rather than an empty div, so no blank gap appears under the tagline.
  if (line.empty()) return line;
  return Div("font-size:11.5px;color:" + std::string(color), line);
}

}  // namespace documents
