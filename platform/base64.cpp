#include "platform/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace platform {

void AppendBase64(std::string& out, std::string_view bytes) {
  // Whole groups of 3 bytes per piece keep the pieces joinable without
  // padding in between.
  constexpr size_t kStep = 3 * 16384;
  unsigned char encoded[4 * kStep / 3 + 1];
  out.reserve(out.size() + 4 * ((bytes.size() + 2) / 3));
  for (size_t at = 0; at < bytes.size(); at += kStep) {
    const size_t n = std::min(kStep, bytes.size() - at);
    const int written = EVP_EncodeBlock(
        encoded, reinterpret_cast<const unsigned char*>(bytes.data()) + at, static_cast<int>(n));
    out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(written));
  }
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  if (text.size() % 4 != 0) return false;
  bytes.assign(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  bytes.resize(static_cast<size_t>(n) - pad);
  return true;
}

}  // namespace platform
