// The sign-in throttle on its own, with explicit times and addresses.
#include <gtest/gtest.h>

#include "suite/access/throttle.h"

namespace {

using namespace std::chrono_literals;
const platform::Clock::time_point t0 = platform::LocalTimePoint(2026, 3, 1, 9, 0, 0);
const std::string desk = "192.168.1.20";
const std::string guest = "192.168.1.99";

TEST(SignInThrottle, FiveWrongInARowPauseTheAccountForAMinute) {
  TSignInThrottle t;
  for (int i = 0; i < 4; ++i) t.RecordFailure("usr-1", desk, t0);
  EXPECT_EQ(t.SecondsLocked("usr-1", desk, t0), 0);
  t.RecordFailure("USR-1", desk, t0 + 1s);  // ids compare without case
  EXPECT_EQ(t.SecondsLocked("usr-1", desk, t0 + 1s), 60);
  EXPECT_EQ(t.SecondsLocked("usr-1", desk, t0 + 60s + 500ms), 1);
  EXPECT_EQ(t.SecondsLocked("usr-1", desk, t0 + 61s), 0);

  // Waiting out the pause buys one guess, not five.
  t.RecordFailure("usr-1", desk, t0 + 70s);
  EXPECT_EQ(t.SecondsLocked("usr-1", desk, t0 + 70s), 60);

  t.RecordSuccess("usr-1", desk);
  EXPECT_EQ(t.SecondsLocked("usr-1", desk, t0 + 70s), 0);
  for (int i = 0; i < 4; ++i) t.RecordFailure("usr-1", desk, t0 + 71s);
  EXPECT_EQ(t.SecondsLocked("usr-1", desk, t0 + 71s), 0);
}

// One wrong PIN a minute from a hostile machine keeps the owner's account
// paused, but not for the owner's own desk, which has not failed.
TEST(SignInThrottle, AnAccountPauseSparesAddressesThatHaveNotFailedOnIt) {
  TSignInThrottle t;
  for (int minute = 0; minute < 12; ++minute)
    t.RecordFailure("usr-admin", guest, t0 + std::chrono::minutes(minute));
  const auto now = t0 + 11min + 10s;
  EXPECT_GT(t.SecondsLocked("usr-admin", guest, now), 0);
  EXPECT_EQ(t.SecondsLocked("usr-admin", desk, now), 0);

  // A desk that did fail on the paused account waits like the guest.
  const std::string other_desk = "192.168.1.21";
  t.RecordFailure("usr-admin", other_desk, now);
  EXPECT_EQ(t.SecondsLocked("usr-admin", other_desk, now), 60);

  // The owner's correct PIN ends the account's pause, but not the guest's
  // own address pause (twelve wrong from it in a row).
  t.RecordSuccess("usr-admin", desk);
  EXPECT_EQ(t.SecondsLocked("usr-admin", other_desk, now), 0);
  EXPECT_GT(t.SecondsLocked("usr-admin", guest, now), 0);
  EXPECT_EQ(t.SecondsLocked("usr-cash", guest, now), t.AddressSecondsLocked(guest, now));
}

// Ten wrong PINs from one address (twice an account's five: a shared desk
// has room for more than one person's slips).
TEST(SignInThrottle, AnAddressGuessingAcrossAccountsIsPausedForAllOfThem) {
  TSignInThrottle t;
  const char* accounts[] = {"a", "b", "c", "d", "e", "g", "h", "i", "j", "k"};
  for (int i = 0; i < 9; ++i) t.RecordFailure(accounts[i], guest, t0);
  EXPECT_EQ(t.AddressSecondsLocked(guest, t0), 0);
  t.RecordFailure(accounts[9], guest, t0);
  EXPECT_EQ(t.AddressSecondsLocked(guest, t0), 60);
  EXPECT_EQ(t.SecondsLocked("f", guest, t0), 60);
  // No account had five, so other addresses are untouched.
  EXPECT_EQ(t.SecondsLocked("a", desk, t0), 0);
  // A correct PIN from the address starts it over.
  t.RecordSuccess("a", guest);
  EXPECT_EQ(t.SecondsLocked("f", guest, t0), 0);
}

// The admin PIN of a save is tried against every administrator at once.
TEST(SignInThrottle, OneFailureCanCountForSeveralAccounts) {
  TSignInThrottle t;
  for (int i = 0; i < 5; ++i)
    t.RecordFailure(std::vector<std::string>{"usr-admin", "usr-boss"}, guest, t0);
  EXPECT_EQ(t.SecondsLocked("usr-admin", guest, t0), 60);
  EXPECT_EQ(t.SecondsLocked("usr-boss", guest, t0), 60);
  EXPECT_EQ(t.SecondsLocked("usr-boss", desk, t0), 0);
  // With no administrator to try, the address still counts.
  TSignInThrottle u;
  for (int i = 0; i < TSignInThrottle::kMaxAddressFailures; ++i)
    u.RecordFailure(std::vector<std::string>{}, guest, t0);
  EXPECT_EQ(u.AddressSecondsLocked(guest, t0), 60);
}

TEST(SignInThrottle, ClockSetBackNeverLengthensThePause) {
  TSignInThrottle t;
  for (int i = 0; i < 5; ++i) t.RecordFailure("u", desk, t0);
  EXPECT_EQ(t.SecondsLocked("u", desk, t0 - 1h), 60);
}

}  // namespace
