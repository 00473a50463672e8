// The engine's one clock. Every date rule (expiry today, receipt numbers,
// backup names) reads local time through here so tests can pin "now".
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

using Clock = std::chrono::system_clock;

// Current time, or the pinned time while a test has pinned one.
// Thread-safe.
Clock::time_point Now();

// Pins Now() to `when`; std::nullopt unpins. For tests only.
void PinClock(std::optional<Clock::time_point> when);

// Broken-down local time of `when` (localtime_r).
std::tm LocalTm(Clock::time_point when);

// "yyyy-mm-dd" and "yyyy-mm-dd hh:nn:ss" of Now() in local time.
std::string LocalDate();
std::string LocalTimestamp();

// Formats `when` in local time with strftime's `format`.
std::string FormatLocal(Clock::time_point when, const char* format);

// Builds a local time point from a calendar date and time (mktime).
Clock::time_point LocalTimePoint(int year, int month, int day, int hour = 12, int minute = 0,
                                 int second = 0);

// Milliseconds since boot (CLOCK_MONOTONIC); never pinned.
long long MonotonicMs();

}  // namespace platform
