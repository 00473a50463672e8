#include "suite/access/throttle.h"

#include <algorithm>

#include "suite/core/helpers.h"

int TSignInThrottle::SecondsLocked(const std::string& Account,
                                   platform::Clock::time_point Now) const {
  auto it = Accounts.find(LowerAscii(Account));
  if (it == Accounts.end() || Now >= it->second.LockedUntil) return 0;
  // NOTE: the wall clock may have been set back since the lock started; a
  // lock-out never lasts longer than its own length because of that.
  auto left = std::min<platform::Clock::duration>(it->second.LockedUntil - Now, kLockout);
  auto whole = std::chrono::ceil<std::chrono::seconds>(left).count();
  return static_cast<int>(std::max<long long>(whole, 1));
}

void TSignInThrottle::RecordFailure(const std::string& Account, platform::Clock::time_point Now) {
  TFailures& f = Accounts[LowerAscii(Account)];
  ++f.InARow;
  if (f.InARow >= kMaxFailures) f.LockedUntil = Now + kLockout;
}

void TSignInThrottle::RecordSuccess(const std::string& Account) {
  Accounts.erase(LowerAscii(Account));
}
