// Fixed labels mixed into hashes and key derivation. They must be identical
// on every installation that exchanges data, so once released a label never
// changes. Each subsystem adds its labels here.
#pragma once

// Prefix of the machine-id digest: 10 ASCII characters ending in '|'.
inline constexpr char kMachineIdLabel[] = "VLKMACHID|";
static_assert(sizeof(kMachineIdLabel) - 1 == 10);
