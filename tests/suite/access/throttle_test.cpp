// The per-account sign-in throttle on its own, with explicit times.
#include <gtest/gtest.h>

#include "suite/access/throttle.h"

namespace {

using namespace std::chrono_literals;
const platform::Clock::time_point t0 = platform::LocalTimePoint(2026, 3, 1, 9, 0, 0);

TEST(SignInThrottle, FiveWrongInARowPauseTheAccountForAMinute) {
  TSignInThrottle t;
  for (int i = 0; i < 4; ++i) t.RecordFailure("usr-1", t0);
  EXPECT_EQ(t.SecondsLocked("usr-1", t0), 0);
  t.RecordFailure("USR-1", t0 + 1s);  // ids compare without case
  EXPECT_EQ(t.SecondsLocked("usr-1", t0 + 1s), 60);
  EXPECT_EQ(t.SecondsLocked("usr-1", t0 + 60s + 500ms), 1);
  EXPECT_EQ(t.SecondsLocked("usr-1", t0 + 61s), 0);
  EXPECT_EQ(t.SecondsLocked("usr-2", t0 + 1s), 0);  // other accounts unaffected

  // Waiting out the pause buys one guess, not five.
  t.RecordFailure("usr-1", t0 + 70s);
  EXPECT_EQ(t.SecondsLocked("usr-1", t0 + 70s), 60);

  t.RecordSuccess("usr-1");
  EXPECT_EQ(t.SecondsLocked("usr-1", t0 + 70s), 0);
  for (int i = 0; i < 4; ++i) t.RecordFailure("usr-1", t0 + 71s);
  EXPECT_EQ(t.SecondsLocked("usr-1", t0 + 71s), 0);
}

TEST(SignInThrottle, ClockSetBackNeverLengthensThePause) {
  TSignInThrottle t;
  for (int i = 0; i < 5; ++i) t.RecordFailure("u", t0);
  EXPECT_EQ(t.SecondsLocked("u", t0 - 1h), 60);
}

}  // namespace
