// Fixed labels of backup encryption and the cloud vault. Containers sealed
// on one installation must open on every other one, and the vault checks the
// proof against its own copy of the label, so once released none of these
// ever changes.
#pragma once

// Key derivation: 11 ASCII characters each, ending in '|'.
inline constexpr char kBackupEncLabel[] = "VLKBKPENC1|";
inline constexpr char kBackupMacLabel[] = "VLKBKPMAC1|";
static_assert(sizeof(kBackupEncLabel) - 1 == 11);
static_assert(sizeof(kBackupMacLabel) - 1 == 11);

// Vault proof prefix: 19 ASCII characters ending in '|'.
inline constexpr char kVaultProofLabel[] = "VELKAN_VAULT_PROOF|";
static_assert(sizeof(kVaultProofLabel) - 1 == 19);
