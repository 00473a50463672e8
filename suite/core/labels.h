// Fixed labels mixed into hashes and key derivation, all in one place. They
// must be identical on every installation that exchanges data (containers
// sealed on one open on every other, the vault checks the proof against its
// own copy, stored PIN hashes depend on theirs), so once released a label
// never changes.
#pragma once

// Prefix of the machine-id digest: 10 ASCII characters ending in '|'.
inline constexpr char kMachineIdLabel[] = "VLKMACHID|";
static_assert(sizeof(kMachineIdLabel) - 1 == 10);

// Mixed into every PIN hash: 12 ASCII characters ending in '|'.
inline constexpr char kPinHashLabel[] = "VLKSTAFFPIN|";
static_assert(sizeof(kPinHashLabel) - 1 == 12);

// Backup key derivation: 11 ASCII characters each, ending in '|'.
inline constexpr char kBackupEncLabel[] = "VLKBKPENC1|";
inline constexpr char kBackupMacLabel[] = "VLKBKPMAC1|";
static_assert(sizeof(kBackupEncLabel) - 1 == 11);
static_assert(sizeof(kBackupMacLabel) - 1 == 11);

// Vault proof prefix: 19 ASCII characters ending in '|'.
inline constexpr char kVaultProofLabel[] = "VELKAN_VAULT_PROOF|";
static_assert(sizeof(kVaultProofLabel) - 1 == 19);
