#include "suite/access/throttle.h"

#include <algorithm>

#include "suite/core/helpers.h"

int TSignInThrottle::Seconds(const TFailures& Failures, platform::Clock::time_point Now) {
  if (Now >= Failures.LockedUntil) return 0;
  // NOTE: the wall clock may have been set back since the lock started; a
  // lock-out never lasts longer than its own length because of that.
  auto left = std::min<platform::Clock::duration>(Failures.LockedUntil - Now, kLockout);
  auto whole = std::chrono::ceil<std::chrono::seconds>(left).count();
  return static_cast<int>(std::max<long long>(whole, 1));
}

void TSignInThrottle::Fail(TFailures& Failures, int Limit, platform::Clock::time_point Now) {
  ++Failures.InARow;
  if (Failures.InARow >= Limit) Failures.LockedUntil = Now + kLockout;
}

int TSignInThrottle::AddressSecondsLocked(const std::string& Address,
                                          platform::Clock::time_point Now) const {
  auto it = Addresses.find(Address);
  return it == Addresses.end() ? 0 : Seconds(it->second, Now);
}

int TSignInThrottle::SecondsLocked(const std::string& Account, const std::string& Address,
                                   platform::Clock::time_point Now) const {
  int wait = AddressSecondsLocked(Address, Now);
  const std::string account = LowerAscii(Account);
  auto it = Accounts.find(account);
  if (it != Accounts.end() && FailedFrom.count({account, Address}))
    wait = std::max(wait, Seconds(it->second, Now));
  return wait;
}

void TSignInThrottle::RecordFailure(const std::vector<std::string>& Tried,
                                    const std::string& Address, platform::Clock::time_point Now) {
  for (const std::string& name : Tried) {
    const std::string account = LowerAscii(name);
    Fail(Accounts[account], kMaxFailures, Now);
    FailedFrom.insert({account, Address});
  }
  Fail(Addresses[Address], kMaxAddressFailures, Now);
  Prune(Now);
}

void TSignInThrottle::RecordSuccess(const std::string& Account, const std::string& Address) {
  const std::string account = LowerAscii(Account);
  Accounts.erase(account);
  Addresses.erase(Address);
  auto first = FailedFrom.lower_bound({account, std::string()});
  auto last = first;
  while (last != FailedFrom.end() && last->first == account) ++last;
  FailedFrom.erase(first, last);
}

void TSignInThrottle::Prune(platform::Clock::time_point Now) {
  if (Addresses.size() <= kMaxAddresses) return;
  // Forgetting an address that is not paused only gives it back the few
  // tries before a pause; the account counts stay, and so does every pause.
  std::erase_if(Addresses, [&](const auto& entry) { return Seconds(entry.second, Now) == 0; });
  std::erase_if(FailedFrom, [&](const auto& pair) {
    auto it = Accounts.find(pair.first);
    return it == Accounts.end() || Seconds(it->second, Now) == 0;
  });
}
