#include "platform/clock.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

std::mutex g_pin_mutex;
std::optional<Clock::time_point> g_pinned;  // guarded by g_pin_mutex
std::atomic<bool> g_has_pin{false};         // fast path: no lock when unpinned

}  // namespace

Clock::time_point Now() {
  if (!g_has_pin.load(std::memory_order_acquire)) return Clock::now();
  std::lock_guard<std::mutex> lock(g_pin_mutex);
  return g_pinned ? *g_pinned : Clock::now();
}

void PinClock(std::optional<Clock::time_point> when) {
  std::lock_guard<std::mutex> lock(g_pin_mutex);
  g_pinned = when;
  g_has_pin.store(when.has_value(), std::memory_order_release);
}

std::tm LocalTm(Clock::time_point when) {
  std::time_t t = Clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string FormatLocal(Clock::time_point when, const char* format) {
  std::tm tm = LocalTm(when);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string LocalDate() { return FormatLocal(Now(), "%Y-%m-%d"); }

std::string LocalTimestamp() { return FormatLocal(Now(), "%Y-%m-%d %H:%M:%S"); }

Clock::time_point LocalTimePoint(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

long long MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace platform
