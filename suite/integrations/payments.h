// Helpers of the merchant payment routes (TVelkanManager::HandlePaystack*,
// HandlePayPal*, OpenUrl), free so they can be tested alone. Pure and
// thread-safe unless noted.
#pragma once

#include <string>

// An amount in major units (shillings, dollars) as the gateway's integer
// minor units: times 100, rounded to the nearest integer with ties to even.
long long MinorUnits(double amount);

// The number with exactly two decimals and a full stop, whatever the
// process locale ("0.00").
std::string Fixed2(double value);

// "MERCH_" + local yyyymmddhhnnss + "_" + a random integer 100..998. Reads
// the engine clock.
std::string MerchantReference();

// The largest amount a payment may ask for, in major units: the ledger's
// own ceiling for one amount. Far beyond any counter payment, and far
// inside what the gateways' integer minor units can hold.
inline constexpr double kMaxPaymentAmount = 100000000.0;

// True when `amount` is finite, above zero and at most kMaxPaymentAmount.
bool PaymentAmountInRange(double amount);

// True when `link` (already trimmed) may be handed to the browser: it starts
// with http:// or https:// (any case) and holds no character below 32 and
// none of " $ ' `.
bool BrowserLinkAllowed(const std::string& link);
