// Text and environment helpers shared by every suite folder. Pure functions
// unless noted; all are safe to call from any thread.
#pragma once

#include <string>

#include "platform/text.h"
#include "suite/core/json.h"

// Removes characters with codes 0-32 at both ends.
inline std::string Trim(const std::string& text) { return platform::Trim(text); }

// ASCII-only case changes; other bytes (UTF-8 included) pass unchanged.
inline std::string LowerAscii(const std::string& text) { return platform::LowerAscii(text); }
inline std::string UpperAscii(const std::string& text) { return platform::UpperAscii(text); }
inline bool EqualsNoCase(const std::string& a, const std::string& b) {
  return platform::EqualsNoCaseAscii(a, b);
}

// Lower-case hex SHA-256 of the bytes of `text` (64 characters).
std::string Sha256Hex(const std::string& text);

// The characters 0-9 of `text`, in order.
std::string DigitsOnly(const std::string& text);

// "+254..." form of a Kenyan phone number: 07xx/01xx (10 digits), 254...
// (12 digits) and 7xx/1xx (9 digits) map to +254; no digits give empty text;
// any other digit string is returned as "+" and the digits.
std::string NormalizeKenyanPhone(const std::string& text);

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (upper-case hex;
// a blank becomes %20).
inline std::string UrlEncode(const std::string& text) { return platform::UrlEncode(text); }

// Replaces & < > " ' by their XML entities (the ampersand first).
inline std::string XmlEscape(const std::string& text) { return platform::XmlEscape(text); }

// Value of the query parameter `name`: the query is split at '&' only, the
// name before the first '=' matched ignoring ASCII case, no percent-decoding.
// Missing gives empty text.
std::string QueryParam(const std::string& query, const std::string& name);

// The environment variable `name`, empty when unset.
std::string EnvText(const char* name);

// This computer's name: HOSTNAME, else gethostname(). Stands in for the
// Windows COMPUTERNAME wherever the suite names the device.
std::string DeviceName();

// "VLM-" and 12 upper-case hex digits, stable for this computer, user and
// application folder `base_dir`.
std::string MachineId(const std::string& base_dir);

// This computer's private IPv4 address, or "127.0.0.1".
std::string LanIPv4();

// Vendor service base URL without a trailing slash; VELKAN_API_BASE
// (trimmed, non-empty) overrides the built-in address. Read on every call.
std::string VendorApiBase();

// Host part of VendorApiBase() ("api.example.com"), for messages.
std::string VendorApiHost();

// What an office reads when an outside service gave no answer at all (no
// connection, no reply, cut off in the middle): "The engine could not reach
// <service>: check the internet connection." Every service says it the same
// way, and none blames the settings, which were never tried.
std::string UnreachableText(const std::string& service);

// The built-in MSpace send-text URL.
std::string BuiltinMspaceEndpoint();

// MSpace send URL: VELKAN_MSPACE_URL, else the document's "mspaceEndpoint",
// else the built-in URL; a trailing '/' or '\' is removed. `integrations`
// may be null.
std::string MspaceEndpoint(const TJson* integrations);

// "linux64".
std::string PlatformName();
