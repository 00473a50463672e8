// Sign-in throttle: wrong PINs are counted per account and per remote
// address, so a PIN of four digits cannot be guessed by trying them all over
// the network, and a hostile machine that keeps an account locked cannot
// keep its owner out from another desk.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

class TSignInThrottle {
 public:
  static constexpr int kMaxFailures = 5;
  // One address may be a desk several people share (every clerk at the
  // engine's own computer comes from loopback), so it has room for more
  // than one person's slips before it pauses; guessing across many
  // accounts from it is still cut short.
  static constexpr int kMaxAddressFailures = 2 * kMaxFailures;
  static constexpr std::chrono::seconds kLockout{60};
  // Beyond this many remembered addresses the ones not locked are forgotten,
  // so a caller cycling through addresses cannot grow the tables without end.
  static constexpr size_t kMaxAddresses = 4096;

  // Whole seconds (at least 1) until a PIN for `Account` may be tried from
  // `Address`; 0 when it may be tried now. Two pauses apply:
  // - the address's own, after kMaxAddressFailures wrong PINs in a row
  //   from it (whatever the accounts);
  // - the account's, after kMaxFailures wrong PINs in a row for it (whatever
  //   the addresses), but only for addresses that have themselves tried a
  //   wrong PIN on it since its last correct one: an address that has not
  //   failed may still sign the account in.
  // Accounts compare without regard to ASCII case; an empty address (a call
  // from inside the engine) is one address like any other.
  int SecondsLocked(const std::string& Account, const std::string& Address,
                    platform::Clock::time_point Now) const;
  // The address's own pause alone (see above).
  int AddressSecondsLocked(const std::string& Address, platform::Clock::time_point Now) const;

  // A wrong PIN from `Address`, tried against every account of
  // `Tried` (the admin PIN of a save is tried against each administrator; none at
  // all still counts for the address). The last wrong PIN allowed in a row
  // starts a pause; once it has run out every further wrong PIN starts a new
  // one until a correct PIN comes, so a pause cannot be waited out for a
  // fresh run of guesses.
  void RecordFailure(const std::vector<std::string>& Tried, const std::string& Address,
                     platform::Clock::time_point Now);
  void RecordFailure(const std::string& Account, const std::string& Address,
                     platform::Clock::time_point Now) {
    RecordFailure(std::vector<std::string>{Account}, Address, Now);
  }

  // A correct PIN: the account and the address start over.
  void RecordSuccess(const std::string& Account, const std::string& Address);

 private:
  struct TFailures {
    int InARow = 0;
    platform::Clock::time_point LockedUntil{};
  };
  static int Seconds(const TFailures& Failures, platform::Clock::time_point Now);
  static void Fail(TFailures& Failures, int Limit, platform::Clock::time_point Now);
  void Prune(platform::Clock::time_point Now);

  // Only accounts and addresses with wrong PINs since their last correct
  // one; the callers hold the manager lock.
  std::map<std::string, TFailures> Accounts;   // by lower-cased account
  std::map<std::string, TFailures> Addresses;  // by address text
  // (lower-cased account, address) pairs that tried a wrong PIN since the
  // account's last correct one.
  std::set<std::pair<std::string, std::string>> FailedFrom;
};
