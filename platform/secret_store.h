// Per-user protection of stored secrets (the backup password): values are
// sealed with AES-256-GCM under a 32-byte key that lives outside the data
// folder, in $XDG_CONFIG_HOME/tarovelo/ (else ~/.config/tarovelo/), mode
// 0600 in a 0700 folder, created when the first value is sealed (reading
// never creates it). Only the account that owns
// the key file can open what it protects. Thread-safe.
#pragma once

#include <string>

namespace platform {

// Every protected value begins with this prefix; anything else is a plain
// value written before protection existed (or by hand).
inline constexpr char kProtectedPrefix[] = "tvdp1:";

// True when `stored` carries the protected prefix.
bool IsProtectedSecret(const std::string& stored);

// Seals `plain` into "tvdp1:" + Base64(nonce | ciphertext | tag). False with
// a reason in `error` when the key file cannot be read or created.
bool ProtectSecret(const std::string& plain, std::string& stored, std::string& error);

// `plain` sealed as ProtectSecret does; should the key file be out of reach,
// `plain` itself, so the value is kept in its owner-only store rather than
// lost.
std::string ProtectSecretOrKeep(const std::string& plain);

// The plain value of `stored`. A value without the prefix is returned as it
// is. False (and `plain` empty) when a protected value cannot be opened:
// another user's key, a lost key file, or damage. Never creates a key.
bool RevealSecret(const std::string& stored, std::string& plain);

// The folder of the key file (for messages and tests).
std::string SecretStoreDir();

}  // namespace platform
