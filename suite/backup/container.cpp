#include "suite/backup/container.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "suite/backup/labels.h"
#include "suite/core/helpers.h"

namespace {

constexpr int kKeyRounds = 4096;  // after the first digest: 4097 in all
constexpr size_t kDigestBytes = 32;
constexpr size_t kTagHexChars = 64;

// Fetching a digest is a locked lookup inside OpenSSL; the keystream calls
// it once per 32 bytes, so it is fetched once for the process.
const EVP_MD* Sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!md) throw std::runtime_error("SHA-256 is not available");
  return md;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using TMdCtx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

TMdCtx NewCtx() {
  TMdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::runtime_error("Out of memory for a digest context");
  return ctx;
}

// SHA-256 of the concatenation of `parts`, on a reusable context.
void Digest(EVP_MD_CTX* ctx, std::initializer_list<std::string_view> parts, unsigned char* out) {
  EVP_DigestInit_ex2(ctx, Sha256(), nullptr);
  for (std::string_view p : parts)
    if (!p.empty()) EVP_DigestUpdate(ctx, p.data(), p.size());
  EVP_DigestFinal_ex(ctx, out, nullptr);
}

std::string_view View(const TBackupKey& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

TBytes RandomBytes(int32_t count) {
  if (count <= 0) return {};
  TBytes out(static_cast<size_t>(count), '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
    throw std::runtime_error("The system's random generator failed");
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 15];
  }
  return out;
}

bool HexDecode(std::string_view text, TBytes& out) {
  out.clear();
  if (text.empty() || text.size() % 2 != 0) return false;
  TBytes bytes(text.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    int hi = HexValue(text[2 * i]);
    int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<char>((hi << 4) | lo);
  }
  out = std::move(bytes);
  return true;
}

bool SameHexDigest(std::string_view a, std::string_view b) {
  std::string x = LowerAscii(Trim(std::string(a)));
  std::string y = LowerAscii(Trim(std::string(b)));
  if (x.size() != kTagHexChars || y.size() != kTagHexChars) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < kTagHexChars; ++i)
    diff |= static_cast<unsigned char>(x[i]) ^ static_cast<unsigned char>(y[i]);
  return diff == 0;
}

std::string Base64EncodeBytes(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; whole groups of 3 bytes per chunk
  // keep the pieces joinable without padding in between.
  constexpr size_t kChunk = 3 * (1 << 20);
  std::string out;
  out.resize(4 * ((bytes.size() + 2) / 3));
  size_t written = 0;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    size_t n = std::min(kChunk, bytes.size() - at);
    written += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()) + written,
                               reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                               static_cast<int>(n));
  }
  out.resize(written);
  return out;
}

bool Base64DecodeText(std::string_view text, TBytes& out) {
  out.clear();
  // Surrounding blanks need no trimming: they are outside the alphabet and
  // skipped like any other noise.
  TBytes bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int sextets = 0;
  for (unsigned char c : text) {
    int v = Base64Value(c);
    if (v < 0) continue;  // line breaks, blanks, '=' and other MIME noise
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++sextets == 4) {
      bytes.push_back(static_cast<char>(acc >> 16));
      bytes.push_back(static_cast<char>(acc >> 8));
      bytes.push_back(static_cast<char>(acc));
      acc = 0;
      sextets = 0;
    }
  }
  // A lone trailing sextet carries only 6 bits: no byte can come of it.
  if (sextets == 1) return false;
  if (sextets == 2) bytes.push_back(static_cast<char>(acc >> 4));
  if (sextets == 3) {
    bytes.push_back(static_cast<char>(acc >> 10));
    bytes.push_back(static_cast<char>(acc >> 2));
  }
  out = std::move(bytes);
  return true;
}

TBackupKeys DeriveBackupKeys(std::string_view password, std::string_view salt) {
  TMdCtx ctx = NewCtx();
  TBackupKeys keys;
  unsigned char h[kDigestBytes];
  Digest(ctx.get(), {kBackupEncLabel, password, salt}, h);
  for (int i = 0; i < kKeyRounds; ++i)
    Digest(ctx.get(), {std::string_view(reinterpret_cast<char*>(h), kDigestBytes), password, salt},
           h);
  std::memcpy(keys.Enc.data(), h, kDigestBytes);
  Digest(ctx.get(), {kBackupMacLabel, View(keys.Enc), salt}, keys.Mac.data());
  return keys;
}

TBytes KeystreamXor(const TBackupKey& key, std::string_view nonce, std::string_view data) {
  TBytes out(data.size(), '\0');
  if (data.empty()) return out;
  TMdCtx ctx = NewCtx();
  const EVP_MD* md = Sha256();
  // key (32) + nonce (16) + big-endian block counter (8)
  unsigned char block_in[kBackupKeyBytes + kContainerNonceBytes + 8] = {};
  std::memcpy(block_in, key.data(), kBackupKeyBytes);
  std::memcpy(block_in + kBackupKeyBytes, nonce.data(),
              std::min(nonce.size(), kContainerNonceBytes));
  unsigned char* counter = block_in + kBackupKeyBytes + kContainerNonceBytes;
  unsigned char ks[kDigestBytes];
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  uint64_t block = 0;
  for (size_t at = 0; at < data.size(); at += kDigestBytes, ++block) {
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<unsigned char>(block >> (56 - 8 * i));
    EVP_DigestInit_ex2(ctx.get(), md, nullptr);
    EVP_DigestUpdate(ctx.get(), block_in, sizeof block_in);
    EVP_DigestFinal_ex(ctx.get(), ks, nullptr);
    size_t n = std::min(kDigestBytes, data.size() - at);
    for (size_t i = 0; i < n; ++i) dst[at + i] = src[at + i] ^ ks[i];
  }
  return out;
}

std::string ContainerMac(const TBackupKey& mac_key, std::string_view salt, std::string_view nonce,
                         std::string_view ciphertext) {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) throw std::runtime_error("HMAC is not available");
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac),
                                                                &EVP_MAC_CTX_free);
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  unsigned char tag[kDigestBytes];
  size_t tag_len = 0;
  if (!ctx || EVP_MAC_init(ctx.get(), mac_key.data(), mac_key.size(), params) != 1)
    throw std::runtime_error("HMAC could not be started");
  for (std::string_view part : {std::string_view(kContainerMagic), salt, nonce, ciphertext})
    EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(part.data()), part.size());
  EVP_MAC_final(ctx.get(), tag, &tag_len, sizeof tag);
  return HexEncode(std::string_view(reinterpret_cast<char*>(tag), tag_len));
}

std::string SealBackupWith(std::string_view plaintext, std::string_view password,
                           std::string_view salt, std::string_view nonce) {
  TBackupKeys keys = DeriveBackupKeys(password, salt);
  TBytes cipher = KeystreamXor(keys.Enc, nonce, plaintext);
  std::string tag = ContainerMac(keys.Mac, salt, nonce, cipher);
  std::string out;
  out.reserve(8 + 32 + 1 + 32 + 1 + 64 + 1 + 4 * ((cipher.size() + 2) / 3));
  out += kContainerMagic;
  out += HexEncode(salt);
  out += '|';
  out += HexEncode(nonce);
  out += '|';
  out += tag;
  out += '|';
  out += Base64EncodeBytes(cipher);
  return out;
}

std::string SealBackup(std::string_view plaintext, std::string_view password) {
  TBytes salt = RandomBytes(kContainerSaltBytes);
  TBytes nonce = RandomBytes(kContainerNonceBytes);
  return SealBackupWith(plaintext, password, salt, nonce);
}

bool OpenBackup(std::string_view container, std::string_view password, std::string& plaintext,
                std::string& error) {
  plaintext.clear();
  error.clear();
  auto refuse = [&](const char* message) {
    error = message;
    return false;
  };
  // Trim without copying a 100 MB container.
  size_t b = 0, e = container.size();
  while (b < e && static_cast<unsigned char>(container[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(container[e - 1]) <= 32) --e;
  std::string_view text = container.substr(b, e - b);

  const size_t head = sizeof(kContainerMagic) - 1;
  if (text.substr(0, head) != kContainerMagic) return refuse(kContainerNotBackup);
  size_t s1 = text.find('|', head);
  size_t s2 = s1 == std::string_view::npos ? s1 : text.find('|', s1 + 1);
  size_t s3 = s2 == std::string_view::npos ? s2 : text.find('|', s2 + 1);
  if (s3 == std::string_view::npos) return refuse(kContainerIncomplete);
  std::string_view salt_hex = text.substr(head, s1 - head);
  std::string_view nonce_hex = text.substr(s1 + 1, s2 - s1 - 1);
  std::string_view tag_hex = text.substr(s2 + 1, s3 - s2 - 1);
  std::string_view cipher_b64 = text.substr(s3 + 1);
  if (salt_hex.size() != 2 * kContainerSaltBytes || nonce_hex.size() != 2 * kContainerNonceBytes ||
      tag_hex.size() != kTagHexChars)
    return refuse(kContainerDamaged);
  TBytes salt, nonce, cipher;
  if (!HexDecode(salt_hex, salt) || !HexDecode(nonce_hex, nonce) ||
      !Base64DecodeText(cipher_b64, cipher))
    return refuse(kContainerDamaged);
  TBackupKeys keys = DeriveBackupKeys(password, salt);
  if (!SameHexDigest(tag_hex, ContainerMac(keys.Mac, salt, nonce, cipher)))
    return refuse(kContainerWrongPassword);
  plaintext = KeystreamXor(keys.Enc, nonce, cipher);
  return true;
}
