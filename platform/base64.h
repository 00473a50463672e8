// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks) through
// OpenSSL's block coder: the one encoder of the engine (HTTP Basic
// credentials, backup containers and downloads, the sealed secrets). The
// backup format's tolerant decode is its own (suite/backup/container.h).
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends the Base64 form of `bytes` to `out`. Large inputs are coded in
// pieces through a small buffer, so the output is written once.
void AppendBase64(std::string& out, std::string_view bytes);
// The Base64 form of `bytes`.
std::string Base64Encode(std::string_view bytes);
// Decodes padded Base64 as Base64Encode writes it; false (and `bytes`
// unspecified) when the length is not a multiple of 4 or the text cannot
// be decoded.
bool Base64Decode(std::string_view text, std::string& bytes);

}  // namespace platform
