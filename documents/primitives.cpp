// The fixed pieces every document is built from: escaping, the brand mark,
// the round stamp and the bar pattern under document numbers.
#include <string>

#include "documents/common.h"
#include "documents/ureceipt.h"

using namespace documents;

namespace {

// The namespace that every svg element built in this file declares in its xmlns attribute.
constexpr const char* kSvgNs = "http://www.w3.org/2000/svg";

// Rim and bottom lettering of the stamp: the arc each spreads over and the
// widest letter spacing, in degrees, so short names do not straggle.
constexpr float kRimArc = 196.0f;
// With 34 rim characters the step is 196/33 ≈ 5.94 degrees, under this cap. With 10 characters,
// 196/9 ≈ 21.8 would straggle, so the step is cut to 7.2 and the name spans 64.8 degrees.
constexpr float kRimMaxStep = 7.2f;
constexpr float kBottomArc = 134.0f;
constexpr float kBottomMaxStep = 5.4f;
// The fleet name is cut to this many characters, then trimmed, before it goes on the rim.
constexpr size_t kRimMaxChars = 34;
// Only this many characters of the date text reach the bottom line, as many as a yyyy-mm-dd date
// has.
constexpr size_t kBottomDateChars = 10;

// Standard base64 alphabet plus the "=" padding, tested one character at a time.
bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Characters allowed in the image subtype, for example png or svg+xml.
bool IsMimeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '+' || c == '-';
}

// The logo is the one stored text placed in HTML unescaped, so only a
// "data:image/<type>;base64,<payload>" value is trusted: with nothing but
// base64 characters after the comma it cannot close the attribute or point
// the browser anywhere else.
bool IsImageDataUri(std::string_view uri) {
  constexpr std::string_view kPrefix = "data:image/";
  constexpr std::string_view kMarker = ";base64,";
  // The prefix compare ignores case. A value no longer than the prefix is rejected outright.
  if (uri.size() <= kPrefix.size() || !EqualsNoCase(uri.substr(0, kPrefix.size()), kPrefix)) {
    return false;
  }
  size_t i = kPrefix.size();
  size_t typeStart = i;
  while (i < uri.size() && IsMimeChar(uri[i])) ++i;
  // An empty subtype, or anything other than ";base64," right after it, rejects the value. For
  // example "data:image/png,..." fails here.
  if (i == typeStart || uri.substr(i, kMarker.size()) != kMarker) return false;
  i += kMarker.size();
  // A marker with no payload after it is rejected.
  if (i == uri.size()) return false;
  for (; i < uri.size(); ++i) {
    if (!IsBase64Char(uri[i])) return false;
  }
  return true;
}

// Letters spread along an arc, centred on angle 0 (the top of the ring for
// the rim; the bottom of the ring for the bottom line, drawn reversed so it
// reads left to right).
void ArcLetters(std::string& out, std::string_view text, float arc, float maxStep, bool reversed,
                const char* x_y_extra) {
  // Counting UTF-8 characters, not bytes, gives each accented letter a single slot on the arc.
  std::vector<std::string_view> chars = Utf8Chars(text);
  size_t n = chars.size();
  if (n == 0) return;
  float step = 0.0f;
  // A single character keeps step 0 and sits at angle 0. With more characters, the step spreads
  // them over the whole arc until the cap applies.
  if (n > 1) {
    step = arc / static_cast<float>(n - 1);
    if (step > maxStep) step = maxStep;
  }
  // half is the midpoint of the span, so angles run from -half to +half. Three letters at 7.2
  // degrees get -7.2, 0 and 7.2.
  double half = static_cast<double>(n - 1) * step / 2.0;
  for (size_t i = 0; i < n; ++i) {
    // A space still takes its slot, which leaves a gap, but it draws no element.
    if (chars[i] == " ") continue;
    double offset = static_cast<double>(i) * step;
    // Reversed text runs from +half down to -half. The bottom line sits below the centre, where a
    // positive rotation moves a letter left, so the first letter lands leftmost and the line reads
    // left to right.
    double angle = reversed ? half - offset : offset - half;
    // On the bottom line an "*" becomes a bullet entity. Every other character is escaped.
    std::string letter = reversed && chars[i] == "*" ? std::string("&#8226;")
                                                     : TReceiptFormatter::HtmlEscape(chars[i]);
    out += "<text ";
    out += x_y_extra;
    // Fixed writes the angle with "." in any locale. The rotation is about (75, 75), the centre of
    // the stamp's 150-unit viewBox.
    out += " transform=\"rotate(" + Fixed(angle, 2) + " 75 75)\">" + letter + "</text>";
  }
}

}  // namespace

std::string TReceiptFormatter::HtmlEscape(std::string_view text) {
  return platform::HtmlEscape(text);
}

std::string TReceiptFormatter::BrandMarkHtml(const TFleetSettings& settings, int32_t size) {
  const std::string px = std::to_string(size);
  std::string_view logo = Trim(settings.LogoDataUri);
  // The logo is used only when it passes IsImageDataUri. Anything else, including an empty value,
  // falls back to the drawn crest.
  if (!logo.empty() && IsImageDataUri(logo)) {
    return "<img src=\"" + std::string(logo) + "\" alt=\"Fleet Logo\" style=\"width:" + px +
           "px;height:" + px + "px;object-fit:contain;border-radius:10px;display:block\">";
  }
  // The crest: a rounded badge in the brand gradient showing a bus front.
  return "<svg width=\"" + px + "\" height=\"" + px +
         "\" viewBox=\"0 0 72 72\" style=\"display:block\" xmlns=\"" + kSvgNs +
         "\"><defs><linearGradient id=\"fleetCrest\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">"
         "<stop offset=\"0%\" stop-color=\"" +
         HtmlEscape(BrandColor(settings)) +
         "\"/><stop offset=\"100%\" stop-color=\"#1e3a8a\"/></linearGradient></defs>"
         "<rect x=\"8\" y=\"8\" width=\"56\" height=\"56\" rx=\"14\" fill=\"url(#fleetCrest)\"/>"
         "<rect x=\"17\" y=\"20\" width=\"38\" height=\"27\" rx=\"6\" fill=\"#ffffff\"/>"
         "<rect x=\"21\" y=\"24\" width=\"30\" height=\"10\" rx=\"2.5\" fill=\"#0f172a\"/>"
         "<rect x=\"17\" y=\"37\" width=\"38\" height=\"4\" fill=\"#facc15\"/>"
         "<circle cx=\"24\" cy=\"50\" r=\"4\" fill=\"#fde047\"/>"
         "<circle cx=\"48\" cy=\"50\" r=\"4\" fill=\"#fde047\"/></svg>";
}

std::string TReceiptFormatter::RotaryStampSvg(const TFleetSettings& settings,
                                              std::string_view dateText,
                                              std::string_view statusWord) {
  // The colour is escaped once and then reused in every stroke and fill attribute below.
  const std::string color = HtmlEscape(BrandColor(settings));
  // Upper changes only ASCII letters, so other status text prints as given. A blank word becomes
  // RECEIVED.
  std::string status = Upper(Trim(statusWord));
  if (status.empty()) status = "RECEIVED";
  std::string rim = Upper(Trim(settings.FleetName));
  // Cutting by characters keeps a UTF-8 name whole, and the trim drops a space left at the cut. A
  // 40-letter name keeps its first 34 characters.
  if (Utf8Length(rim) > kRimMaxChars) rim = std::string(Trim(Utf8Prefix(rim, kRimMaxChars)));
  // Only the first 10 characters of the trimmed date print. The "*" is drawn as a bullet by
  // ArcLetters.
  std::string bottom =
      "STAGE OFFICE * " + std::string(Utf8Prefix(Trim(dateText), kBottomDateChars));

  std::string out;
  out.reserve(6000);
  out +=
      "<svg width=\"146\" height=\"146\" viewBox=\"0 0 150 150\" "
      "style=\"display:block;opacity:0.88\" xmlns=\"";
  out += kSvgNs;
  // The whole stamp is tilted 8 degrees anticlockwise about its centre.
  out += "\"><g transform=\"rotate(-8 75 75)\">";
  out += "<circle cx=\"75\" cy=\"75\" r=\"68\" fill=\"none\" stroke=\"" + color +
         "\" stroke-width=\"3\"/>";
  out += "<circle cx=\"75\" cy=\"75\" r=\"63\" fill=\"none\" stroke=\"" + color +
         "\" stroke-width=\"1\" stroke-dasharray=\"3,2\"/>";
  out += "<circle cx=\"75\" cy=\"75\" r=\"40\" fill=\"none\" stroke=\"" + color +
         "\" stroke-width=\"1.6\"/>";
  out +=
      "<g font-family=\"sans-serif\" font-size=\"7.8\" font-weight=\"800\" fill=\"" + color + "\">";
  // Rim and bottom letters are each placed at the top or bottom of the ring and then turned into
  // place about the centre by ArcLetters.
  ArcLetters(out, rim, kRimArc, kRimMaxStep, false, "x=\"75\" y=\"26.2\" text-anchor=\"middle\"");
  ArcLetters(out, bottom, kBottomArc, kBottomMaxStep, true,
             "x=\"75\" y=\"130.2\" text-anchor=\"middle\" font-size=\"7.0\"");
  // The two stars at ±112 degrees fall between the ends of the rim name (at most 98 degrees either
  // side of the top) and the ends of the bottom line.
  out +=
      "<text x=\"75\" y=\"27\" text-anchor=\"middle\" font-size=\"8.5\" "
      "transform=\"rotate(-112 75 75)\">&#9733;</text>"
      "<text x=\"75\" y=\"27\" text-anchor=\"middle\" font-size=\"8.5\" "
      "transform=\"rotate(112 75 75)\">&#9733;</text></g>";
  out += "<line x1=\"45\" y1=\"63\" x2=\"105\" y2=\"63\" stroke=\"" + color +
         "\" stroke-width=\"0.9\" stroke-opacity=\"0.5\"/>";
  out +=
      "<text x=\"75\" y=\"74\" text-anchor=\"middle\" font-family=\"sans-serif\" "
      "font-size=\"10.5\" font-weight=\"900\" letter-spacing=\"0.6\" fill=\"" +
      color + "\">OFFICIAL</text>";
  // The status is escaped after upper-casing, since it comes from the caller.
  out +=
      "<text x=\"75\" y=\"86\" text-anchor=\"middle\" font-family=\"sans-serif\" "
      "font-size=\"8.4\" font-weight=\"800\" letter-spacing=\"0.7\" fill=\"" +
      color + "\">" + HtmlEscape(status) + "</text>";
  out += "<line x1=\"45\" y1=\"91\" x2=\"105\" y2=\"91\" stroke=\"" + color +
         "\" stroke-width=\"0.9\" stroke-opacity=\"0.5\"/>";
  out += "</g></svg>";
  return out;
}

// Draws two bars per byte. The first is 1 to 3 units wide, from the byte modulo 3. The second is 2
// units when the byte has the 4 bit set, else 1. Each bar is followed by a 2-unit gap. For "A"
// (65), 65 % 3 = 2 gives width 3, and 65 & 4 = 0 gives width 1.
std::string TReceiptFormatter::BarcodeSvg(std::string_view text) {
  std::string bars;
  bars.reserve(text.size() * 130);
  int x = 4;
  auto bar = [&](int width) {
    bars += "<rect x=\"" + std::to_string(x) + "\" y=\"2\" width=\"" + std::to_string(width) +
            "\" height=\"26\" fill=\"#0f172a\"/>";
    x += width + 2;
  };
  for (char ch : text) {
    unsigned c = static_cast<unsigned char>(ch);
    bar(static_cast<int>(c % 3) + 1);
    bar((c & 4) ? 2 : 1);
  }
  // The width is the last x plus 4. Together with the trailing 2-unit gap this leaves 6 units on
  // the right against 4 on the left. Empty text gives an 8-unit svg with no bars.
  const std::string w = std::to_string(x + 4);
  return "<svg width=\"" + w + "\" height=\"30\" viewBox=\"0 0 " + w +
         " 30\" style=\"display:block\" xmlns=\"" + kSvgNs + "\">" + bars + "</svg>";
}
