// The collection charts drawn as SVG: escaping, colours against the
// target, the cap on vehicle rows, and amounts that are not numbers.
#include "documents/charts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Counts overlapping matches, because each search resumes one character after the last hit: "aa"
// in "aaa" counts 2. The tests only count attribute strings that cannot overlap.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Builds one vehicle row whose shortfall is the gap below target, or zero at or above it. Gross
// 2500 against 3000 gives 500, and 3500 against 3000 gives 0. A NaN gross fails the comparison, so
// its shortfall is 0.
TVehicleCollection Vehicle(std::string plate, double gross, double target, const char* status) {
  TVehicleCollection v;
  v.PlateNo = std::move(plate);
  v.GrossKES = gross;
  v.TargetKES = target;
  v.ShortfallKES = target > gross ? target - gross : 0;
  v.Status = status;
  return v;
}

TEST(Charts, TextsAreEscaped) {
  const std::string svg =
      charts::VehicleCollectionsSvg({Vehicle("<b>\"&x", 100, 200, "short")}, "#0284c7");
  // The raw tag must be gone, and the plate must appear with all four special characters turned
  // into entities.
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  EXPECT_NE(svg.find("&lt;b&gt;&quot;&amp;x"), std::string::npos);
  const std::string daily = charts::DailyCollectionsSvg({{"<i>2025-03-10", 100, 1}}, 0, "#0284c7");
  EXPECT_EQ(daily.find("<i>"), std::string::npos);
}

// A bar takes the brand colour once it reaches its target (within a
// cent) and amber below it; the dashed target line needs a target.
TEST(Charts, BarsShowWhetherTheTargetWasMet) {
  // Amber marks a short bar and the brand colour passed in marks a met one, so counting these fill
  // attributes counts the bars of each kind.
  const std::string kShort = "fill=\"#f59e0b\"";
  const std::string kMet = "fill=\"#123456\"";
  const std::string daily = charts::DailyCollectionsSvg(
      {{"2025-03-08", 1000, 2}, {"2025-03-09", 999.995, 1}, {"2025-03-10", 400, 1}}, 1000,
      "#123456");
  // 999.995 is within a cent of the 1000 target, so it is drawn as met beside the 1000 day; only
  // the 400 day is short.
  EXPECT_EQ(CountOf(daily, kMet), 2u);
  EXPECT_EQ(CountOf(daily, kShort), 1u);
  EXPECT_NE(daily.find("Fleet daily target KES 1,000.00"), std::string::npos);
  EXPECT_NE(daily.find("2025-03-08: KES 1,000.00 from 2 postings"), std::string::npos);

  const std::string noTarget = charts::DailyCollectionsSvg({{"2025-03-10", 400, 1}}, 0, "#123456");
  // With a target of 0 no dashed line is drawn, and even a 400 bar takes the brand colour.
  EXPECT_EQ(noTarget.find("stroke-dasharray"), std::string::npos);
  EXPECT_EQ(CountOf(noTarget, kMet), 1u);

  const std::string vehicles = charts::VehicleCollectionsSvg(
      {Vehicle("KAA 001A", 2500, 3000, "short"), Vehicle("KBB 002B", 3500, 3000, "paid")},
      "#123456");
  // Each row has a grey track; the bars over it are amber, then brand.
  EXPECT_LT(vehicles.find(kShort), vehicles.find(kMet));
  EXPECT_NE(vehicles.find("2,500.00 / 3,000.00"), std::string::npos);
}

TEST(Charts, VehicleRowsStopAtTheCapAndSayHowManyWereLeftOut) {
  // Forty-five rows share the same 3000 shortfall, with plates KAA 100A to KAA 144A. With every
  // row equally behind, the first 40 in input order (up to KAA 139A) are kept.
  std::vector<TVehicleCollection> rows;
  for (int i = 0; i < 45; ++i)
    rows.push_back(Vehicle("KAA " + std::to_string(100 + i) + "A", 0, 3000, "unpaid"));
  const std::string svg = charts::VehicleCollectionsSvg(rows, "#0284c7");
  EXPECT_NE(svg.find("KAA 139A"), std::string::npos);
  EXPECT_EQ(svg.find("KAA 140A"), std::string::npos);
  EXPECT_NE(svg.find("40 of 45 vehicles shown, those furthest behind first."), std::string::npos);
  // An empty list still yields an SVG, with a sentence in place of rows.
  EXPECT_NE(charts::VehicleCollectionsSvg({}, "#0284c7").find("No active vehicles."),
            std::string::npos);
}

TEST(Charts, AmountsThatAreNotNumbersDrawAsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN and infinity reach the daily amounts, the daily target and a vehicle's target; each output
  // must still close its svg element.
  for (const std::string& svg :
       {charts::DailyCollectionsSvg({{"2025-03-10", nan, 1}, {"2025-03-11", inf, 1}}, nan, "#000"),
        charts::VehicleCollectionsSvg({Vehicle("KAA 001A", nan, inf, "short")}, "#000")}) {
    EXPECT_EQ(svg.find("nan"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("inf"), std::string::npos) << svg;
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
  }
}

}  // namespace
