/*
 * Builds two inline SVG charts as plain strings. The first is a bar per day of collections against
 * the fleet's daily target. The second is a horizontal bar per vehicle against that vehicle's own
 * target. BuildCollectionCharts reads the brand colour and both data sets from the store and
 * passes them to the two drawing functions. CollectionChartsHtml wraps each chart in a captioned
 * block. Every label, colour and title passes through HtmlEscape, and every coordinate goes
 * through Fixed with one decimal.
 */
#include "documents/charts.h"

#include <algorithm>
#include <cmath>

#include "documents/common.h"
#include "documents/html.h"
#include "platform/text.h"

namespace charts {

namespace {

using documents::Fixed;
using documents::Money;

constexpr const char* kSvgNs = "http://www.w3.org/2000/svg";
constexpr const char* kShortColor = "#f59e0b";
constexpr const char* kTargetColor = "#b91c1c";
constexpr const char* kInk = "#0f172a";
constexpr const char* kMuted = "#64748b";
constexpr const char* kGrid = "#e2e8f0";
constexpr int kWidth = 720;

std::string E(std::string_view s) { return platform::HtmlEscape(s); }
std::string N(double v) { return Fixed(v, 1); }
// NaN or infinite amounts become 0, so they cannot spread through the max and scale calculations
// below.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

std::string SvgOpen(int height, std::string_view label) {
  return "<svg xmlns=\"" + std::string(kSvgNs) + "\" viewBox=\"0 0 " + std::to_string(kWidth) +
         " " + std::to_string(height) + "\" width=\"100%\" role=\"img\" aria-label=\"" + E(label) +
         "\" style=\"display:block;max-width:" + std::to_string(kWidth) +
         "px;height:auto\" font-family=\"system-ui,sans-serif\">";
}

std::string Text(double x, double y, std::string_view content, std::string_view attrs) {
  return "<text x=\"" + N(x) + "\" y=\"" + N(y) + "\" " + std::string(attrs) + ">" + E(content) +
         "</text>";
}

std::string Rect(double x, double y, double w, double h, std::string_view fill,
                 std::string_view title) {
  // Negative sizes are clamped to zero, so a value below the baseline draws an empty bar.
  return "<rect x=\"" + N(x) + "\" y=\"" + N(y) + "\" width=\"" + N(std::max(0.0, w)) +
         "\" height=\"" + N(std::max(0.0, h)) + "\" fill=\"" + E(fill) + "\"><title>" + E(title) +
         "</title></rect>";
}

std::string Line(double x1, double y1, double x2, double y2, std::string_view stroke,
                 std::string_view extra = "") {
  return "<line x1=\"" + N(x1) + "\" y1=\"" + N(y1) + "\" x2=\"" + N(x2) + "\" y2=\"" + N(y2) +
         "\" stroke=\"" + E(stroke) + "\" " + std::string(extra) + "/>";
}

// A round step (1, 2 or 5 times a power of ten) that splits `top` into
// about four bands, so the axis reads 0, 5k, 10k ... rather than 0, 4,321.
double NiceStep(double top) {
  // top must be positive, because log10 of zero or less gives no usable power; both callers pass
  // at least 1.0.
  const double rough = top / 4;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  // With top 4536: rough is 1134 and power is 1000; 1000 is too small, so the step is 2000. If
  // rough is above five times the power, the loop falls through to ten times the power.
  for (double f : {1.0, 2.0, 5.0})
    if (f * power >= rough) return f * power;
  return 10 * power;
}

// Axis labels: "950", "12.5k", "1.2M" (a trailing ".0" left off).
std::string AxisAmount(double v) {
  auto shortText = [](double x, const char* unit) {
    std::string t = Fixed(x, x < 10 ? 1 : 0);
    // With 5000: x is 5, which is below 10, so it gets one decimal, and the trailing ".0" is cut
    // to give "5k". For 2,500,000 the result is "2.5M".
    if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
    return t + unit;
  };
  if (v >= 1e6) return shortText(v / 1e6, "M");
  if (v >= 1e3) return shortText(v / 1e3, "k");
  return Fixed(v, 0);
}

// "15 Dec" of a "yyyy-mm-dd" day.
std::string DayLabel(std::string_view day) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Only the length is checked. "2025-12-05" gives month 12 and day "5", which becomes "5 Dec". A
  // month outside 1 to 12 returns the input unchanged.
  if (day.size() != 10) return std::string(day);
  const int month = (day[5] - '0') * 10 + (day[6] - '0');
  std::string d(day.substr(8, 2));
  if (d[0] == '0') d.erase(0, 1);
  return month >= 1 && month <= 12 ? d + " " + kMonths[month - 1] : std::string(day);
}

// The tolerance lets an amount that falls just short through rounding still count as meeting its
// target.
bool Reaches(double amount, double target) { return amount + TFleetDB::kMoneyTolerance >= target; }

std::string StatusWord(const std::string& status) {
  if (status == "paid") return "Paid";
  if (status == "short") return "Short";
  if (status == "grounded") return "Grounded";
  // Any other status, including an empty one, reads as not yet paid.
  return "Not yet paid";
}

}  // namespace

std::string DailyCollectionsSvg(const std::vector<TDayCollection>& days, double dailyTargetKES,
                                std::string_view color) {
  constexpr double kLeft = 58, kRight = 12, kTop = 22, kBottom = 30, kHeight = 240;
  // The plot area is 650 by 188 units inside the 720 by 240 view box.
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  const double target = std::max(0.0, Finite(dailyTargetKES));
  double top = target;
  for (const TDayCollection& d : days) top = std::max(top, Finite(d.GrossKES));
  // The 8% headroom keeps the tallest bar below the top line. The floor of 1.0 keeps the step
  // positive when every amount is zero. With target 3500 and a best day of 4200, the step is 2000
  // and the top becomes 6000.
  const double step = NiceStep(std::max(top * 1.08, 1.0));
  top = step * std::ceil(std::max(top * 1.08, 1.0) / step);
  // Maps 0 to the baseline at 210 and top to 22; values are clamped so nothing is drawn outside
  // the plot.
  auto y = [&](double v) { return kTop + plotH - plotH * std::clamp(v, 0.0, top) / top; };

  std::string out =
      SvgOpen(static_cast<int>(kHeight), "Collections per day against the fleet's daily target");
  out.reserve(days.size() * 220 + 2048);
  // Half a step of slack keeps the top grid line despite accumulated floating-point error.
  for (double v = 0; v <= top + step / 2; v += step) {
    out += Line(kLeft, y(v), kWidth - kRight, y(v), kGrid);
    out += Text(kLeft - 6, y(v) + 3.5, AxisAmount(v),
                std::string("font-size=\"10\" text-anchor=\"end\" fill=\"") + kMuted + "\"");
  }
  // An empty range still shows the axis grid behind the message.
  if (days.empty()) {
    out += Text(kWidth / 2.0, kTop + plotH / 2, "No days to show.",
                std::string("font-size=\"12\" text-anchor=\"middle\" fill=\"") + kMuted + "\"");
    return out + "</svg>";
  }
  const double slot = plotW / static_cast<double>(days.size());
  // This keeps the labels to about eight. For 30 days it gives (30 + 7) / 8 = 4, so every fourth
  // day is labelled, counting back from the newest.
  const size_t labelEvery = std::max<size_t>(1, (days.size() + 7) / 8);
  for (size_t i = 0; i < days.size(); ++i) {
    const TDayCollection& d = days[i];
    const double gross = std::max(0.0, Finite(d.GrossKES));
    const double x = kLeft + slot * static_cast<double>(i);
    const std::string title = d.WorkDate + ": KES " + Money(gross) + " from " +
                              std::to_string(d.Postings) +
                              (d.Postings == 1 ? " posting" : " postings");
    // Each bar fills the middle 70% of its slot. Without a positive target every bar uses the
    // brand colour; with one, days below the target turn amber.
    out += Rect(x + slot * 0.15, y(gross), slot * 0.7, y(0) - y(gross),
                target > 0 && !Reaches(gross, target) ? kShortColor : color, title);
    // The newest day is always labelled: it is the one asked about.
    if ((days.size() - 1 - i) % labelEvery == 0)
      out += Text(x + slot / 2, kHeight - kBottom + 16, DayLabel(d.WorkDate),
                  std::string("font-size=\"10\" text-anchor=\"middle\" fill=\"") + kMuted + "\"");
  }
  out += Line(kLeft, y(0), kWidth - kRight, y(0), kInk);
  if (target > 0) {
    out += Line(kLeft, y(target), kWidth - kRight, y(target), kTargetColor,
                "stroke-width=\"1.5\" stroke-dasharray=\"6,4\"");
    out += Text(kWidth - kRight, y(target) - 5, "Fleet daily target KES " + Money(target),
                std::string("font-size=\"10.5\" font-weight=\"700\" text-anchor=\"end\" fill=\"") +
                    kTargetColor + "\"");
  }
  return out + "</svg>";
}

std::string VehicleCollectionsSvg(const std::vector<TVehicleCollection>& vehicles,
                                  std::string_view color) {
  constexpr double kLabelW = 118, kValueW = 200, kRow = 22, kTop = 8, kBar = 13;
  const size_t shown = std::min(vehicles.size(), kMaxVehicleBars);
  const bool more = vehicles.size() > shown;
  // The bar track is 394 units wide, between the plate column and the value text.
  const double barW = kWidth - kLabelW - kValueW - 8;
  // There is always at least one row, so the empty message fits. The footer line adds 22 when
  // vehicles are cut off.
  const double height =
      kTop + kRow * static_cast<double>(std::max<size_t>(shown, 1)) + (more ? 22 : 0) + 6;
  std::string out = SvgOpen(static_cast<int>(std::ceil(height)),
                            "Collections per vehicle against each vehicle's target");
  out.reserve(shown * 520 + 1024);
  if (shown == 0) {
    out += Text(kWidth / 2.0, kTop + 15, "No active vehicles.",
                std::string("font-size=\"12\" text-anchor=\"middle\" fill=\"") + kMuted + "\"");
    return out + "</svg>";
  }
  // Starting at 1 keeps the division in x defined when every amount and target is zero.
  double top = 1;
  for (size_t i = 0; i < shown; ++i)
    top = std::max({top, Finite(vehicles[i].GrossKES), Finite(vehicles[i].TargetKES)});
  // Bars and target marks share this one scale, so a mark beyond the bar's end means the vehicle
  // is short.
  auto x = [&](double v) { return kLabelW + barW * std::clamp(Finite(v), 0.0, top) / top; };

  for (size_t i = 0; i < shown; ++i) {
    const TVehicleCollection& v = vehicles[i];
    const double rowY = kTop + kRow * static_cast<double>(i);
    const double gross = std::max(0.0, Finite(v.GrossKES));
    const double target = std::max(0.0, Finite(v.TargetKES));
    const std::string title = v.PlateNo + ": KES " + Money(gross) + " of KES " + Money(target) +
                              " (" + StatusWord(v.Status) + ")";
    out += Text(kLabelW - 8, rowY + 14, v.PlateNo,
                std::string("font-size=\"11.5\" font-weight=\"700\" text-anchor=\"end\" fill=\"") +
                    kInk + "\"");
    // The pale full-width track is drawn first, so the coloured bar and target mark sit on top of
    // it.
    out += Rect(kLabelW, rowY + 3, barW, kBar, "#f1f5f9", title);
    if (gross > 0)
      out += Rect(kLabelW, rowY + 3, x(gross) - kLabelW, kBar,
                  Reaches(gross, target) ? color : kShortColor, title);
    if (target > 0)
      out += Line(x(target), rowY, x(target), rowY + kBar + 6, kTargetColor, "stroke-width=\"2\"");
    out += Text(kWidth - 4, rowY + 14,
                StatusWord(v.Status) + " \xC2\xB7 " + Money(gross) + " / " + Money(target),
                std::string("font-size=\"11\" text-anchor=\"end\" fill=\"") +
                    (Reaches(gross, target) ? kInk : kTargetColor) + "\"");
  }
  if (more)
    out += Text(kLabelW, kTop + kRow * static_cast<double>(shown) + 14,
                std::to_string(shown) + " of " + std::to_string(vehicles.size()) +
                    " vehicles shown, those furthest behind first.",
                std::string("font-size=\"11\" fill=\"") + kMuted + "\"");
  return out + "</svg>";
}

TCollectionCharts BuildCollectionCharts(TFleetDB& store, const TFleetPeriod& period) {
  TFleetSettings settings;
  store.LoadSettings(settings);
  const std::string color = TFleetDB::BrandColorOrDefault(settings.BrandColor);
  TCollectionCharts c;
  // The daily chart ignores period.From. Its window ends at period.To and starts at the date
  // shifted by 1 - kDailyChartDays, so both ends are counted.
  c.DailyPeriod = {TFleetDB::ShiftIsoDate(period.To, 1 - kDailyChartDays), period.To};
  c.DailySvg = DailyCollectionsSvg(store.GetDailyCollections(c.DailyPeriod),
                                   store.FleetDailyTargetKES(), color);
  c.VehiclesSvg = VehicleCollectionsSvg(store.GetVehicleCollections(period), color);
  return c;
}

std::string CollectionChartsHtml(TFleetDB& store, const TFleetPeriod& period) {
  const TCollectionCharts c = BuildCollectionCharts(store, period);
  // A single-day period shows one date instead of a range.
  const std::string range = period.From == period.To ? period.To : period.From + " to " + period.To;
  auto block = [](const std::string& caption, const std::string& svg) {
    // These styles stop a chart from being split across printed pages.
    return documents::Div("margin-top:16px;break-inside:avoid;page-break-inside:avoid",
                          documents::Caption(caption) + svg);
  };
  // The dates in the captions are escaped, but the SVG strings are inserted as built.
  return block("COLLECTIONS PER DAY, " + E(c.DailyPeriod.From) + " TO " + E(c.DailyPeriod.To) +
                   ", AGAINST THE FLEET DAILY TARGET",
               c.DailySvg) +
         block("COLLECTIONS PER VEHICLE, " + E(range) + ", AGAINST EACH TARGET", c.VehiclesSvg);
}

}  // namespace charts
