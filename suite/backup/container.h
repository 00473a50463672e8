// The backup container: one line of ASCII text,
//   "VLKBKP1|" salt-hex "|" nonce-hex "|" tag-hex "|" ciphertext-base64
// holding a text sealed under a password. Keys come from 4097 rounds of
// SHA-256 over the password and salt, the cipher is a SHA-256 counter-mode
// keystream and the tag an HMAC-SHA256 over magic, salt, nonce and
// ciphertext. Every byte of the format is fixed: containers move between
// installations. All functions are pure (RandomBytes aside) and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Bytes travel as std::string throughout the backup code: the archive, the
// container and database images are all byte strings.
using TBytes = std::string;

inline constexpr char kContainerMagic[] = "VLKBKP1|";
inline constexpr size_t kContainerSaltBytes = 16;
inline constexpr size_t kContainerNonceBytes = 16;
inline constexpr size_t kBackupKeyBytes = 32;

// The four refusals of OpenBackup.
inline constexpr char kContainerNotBackup[] = "This file is not a valid Velkan backup copy.";
inline constexpr char kContainerIncomplete[] = "This backup file appears incomplete.";
inline constexpr char kContainerDamaged[] = "This backup file appears damaged or incomplete.";
inline constexpr char kContainerWrongPassword[] =
    "Incorrect backup password or damaged backup file.";

using TBackupKey = std::array<unsigned char, kBackupKeyBytes>;

struct TBackupKeys {
  TBackupKey Enc{};
  TBackupKey Mac{};
};

// `count` bytes from the operating system's CSPRNG; empty for count <= 0.
// Throws std::runtime_error only when the CSPRNG itself fails.
TBytes RandomBytes(int32_t count);

// Lower-case hex, two characters per byte.
std::string HexEncode(std::string_view bytes);
// False (and empty `out`) for empty text, odd length or any non-hex digit;
// both letter cases are accepted.
bool HexDecode(std::string_view text, TBytes& out);
// True when both texts, trimmed and lower-cased, are the same 64-character
// value. Walks all 64 characters whatever they hold (no early exit).
bool SameHexDigest(std::string_view a, std::string_view b);

// Tolerant decode: the text is trimmed, characters outside the Base64
// alphabet (line breaks, blanks, padding) are skipped. Empty text decodes to
// nothing. Fails only when the sextets left over cannot form a byte.
bool Base64DecodeText(std::string_view text, TBytes& out);

TBackupKeys DeriveBackupKeys(std::string_view password, std::string_view salt);
// XORs `data` with the keystream of (key, nonce); its own inverse.
TBytes KeystreamXor(const TBackupKey& key, std::string_view nonce, std::string_view data);
// HMAC-SHA256 of magic + salt + nonce + ciphertext, 64 lower-case hex digits.
std::string ContainerMac(const TBackupKey& mac_key, std::string_view salt, std::string_view nonce,
                         std::string_view ciphertext);

// Seals `plaintext` (UTF-8 text) under `password` with a fresh salt and nonce.
std::string SealBackup(std::string_view plaintext, std::string_view password);
// As SealBackup with the salt and nonce given; for fixed test vectors.
std::string SealBackupWith(std::string_view plaintext, std::string_view password,
                           std::string_view salt, std::string_view nonce);
// Opens a container. On failure returns false with one of the four messages
// above in `error` and `plaintext` empty; nothing is decrypted before the tag
// has been checked. Never throws on bad input.
bool OpenBackup(std::string_view container, std::string_view password, std::string& plaintext,
                std::string& error);
