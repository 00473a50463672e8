// Collection charts an office reads at a glance: each day's collections
// against the fleet's daily target, and each vehicle's collections against
// its own target. Drawn here as SVG, so they print with the documents and
// the browser needs no chart library.
//
// Every text is escaped before it enters the SVG; coordinates and amounts
// are written with "." whatever the process locale. Stateless; the
// functions taking a store read through it and follow its rule (one
// operation at a time).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/udb.h"

namespace charts {

// The daily chart covers this many days, ending on the period's last day.
constexpr int32_t kDailyChartDays = 30;
// Vehicles drawn at most, taken from the front of the list (problems
// first); the others are counted in a line under the bars.
constexpr size_t kMaxVehicleBars = 40;

// One bar per day, oldest on the left, against the dashed daily target
// (none drawn when it is 0). Bars that reach the target take `color`.
std::string DailyCollectionsSvg(const std::vector<TDayCollection>& days, double dailyTargetKES,
                                std::string_view color);

// One row per vehicle, in the order given: a bar of its collections, a
// mark at its target and the two amounts. Bars that reach the target take
// `color`; short ones amber.
std::string VehicleCollectionsSvg(const std::vector<TVehicleCollection>& vehicles,
                                  std::string_view color);

// Both charts for `period`, read through the store, in the brand colour.
struct TCollectionCharts {
  TFleetPeriod DailyPeriod;  // the kDailyChartDays days up to period.To
  std::string DailySvg;
  std::string VehiclesSvg;
};
TCollectionCharts BuildCollectionCharts(TFleetDB& store, const TFleetPeriod& period);

// The two charts with their headings, as a block of a printed report.
std::string CollectionChartsHtml(TFleetDB& store, const TFleetPeriod& period);

}  // namespace charts
