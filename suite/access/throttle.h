// Per-account sign-in throttle: after five wrong PINs in a row an account
// is refused for a minute, so a PIN of four digits cannot be guessed by
// trying them all over the network.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "platform/clock.h"

class TSignInThrottle {
 public:
  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::seconds kLockout{60};

  // Whole seconds (at least 1) until `Account` may try again; 0 when it may
  // try now. Account names compare without regard to ASCII case.
  int SecondsLocked(const std::string& Account, platform::Clock::time_point Now) const;

  // A wrong PIN. The fifth in a row starts the lock-out; once it has run out
  // every further wrong PIN starts a new one until a correct PIN comes, so
  // the lock-out cannot be waited out for a fresh run of five guesses.
  void RecordFailure(const std::string& Account, platform::Clock::time_point Now);

  // A correct PIN: the account starts over.
  void RecordSuccess(const std::string& Account);

 private:
  struct TFailures {
    int InARow = 0;
    platform::Clock::time_point LockedUntil{};
  };
  // Only accounts with wrong PINs since their last correct one; the callers
  // hold the manager lock.
  std::map<std::string, TFailures> Accounts;
};
