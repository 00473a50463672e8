#include "suite/backup/container.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/base64.h"
#include "platform/memory.h"
#include "suite/core/helpers.h"
#include "suite/core/labels.h"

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

// Sextet value of each byte; -1 outside the alphabet.
constexpr std::array<signed char, 256> kBase64Values = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}();

// The SHA-256 counter-mode keystream: block i is SHA-256(key, nonce, i as 8
// big-endian bytes). Applied piece by piece so large archives never need a
// second whole-size buffer.
class TKeystream {
 public:
  TKeystream(const TBackupKey& key, std::string_view nonce, uint64_t first_block = 0)
      : Ctx(NewCtx()), Md(Sha256()), Block(first_block) {
    std::memcpy(BlockIn, key.data(), kBackupKeyBytes);
    std::memcpy(BlockIn + kBackupKeyBytes, nonce.data(),
                std::min(nonce.size(), kContainerNonceBytes));
  }

  // XORs the next `n` bytes of keystream over src into dst (which may be
  // src). Every call but the last must cover whole 32-byte blocks.
  void Apply(const unsigned char* src, unsigned char* dst, size_t n) {
    unsigned char* counter = BlockIn + kBackupKeyBytes + kContainerNonceBytes;
    unsigned char ks[kDigestBytes];
    for (size_t at = 0; at < n; at += kDigestBytes, ++Block) {
      for (int i = 0; i < 8; ++i) counter[i] = static_cast<unsigned char>(Block >> (56 - 8 * i));
      EVP_DigestInit_ex2(Ctx.get(), Md, nullptr);
      EVP_DigestUpdate(Ctx.get(), BlockIn, sizeof BlockIn);
      EVP_DigestFinal_ex(Ctx.get(), ks, nullptr);
      size_t m = std::min(kDigestBytes, n - at);
      for (size_t i = 0; i < m; ++i) dst[at + i] = src[at + i] ^ ks[i];
    }
  }

 private:
  TMdCtx Ctx;
  const EVP_MD* Md;
  // key (32) + nonce (16) + big-endian block counter (8)
  unsigned char BlockIn[kBackupKeyBytes + kContainerNonceBytes + 8] = {};
  uint64_t Block;
};

// Applies the keystream from block `first_block` on; a large span is split
// between two threads (the blocks are independent), which halves the time of
// a big backup on any machine with a second core.
void ApplyKeystream(const TBackupKey& key, std::string_view nonce, uint64_t first_block,
                    const unsigned char* src, unsigned char* dst, size_t n) {
  constexpr size_t kSplitFrom = 1 << 20;
  const size_t half = n / 2 / kDigestBytes * kDigestBytes;
  std::exception_ptr failure;
  std::thread other;
  if (n >= kSplitFrom) {
    try {
      other = std::thread([&] {
        try {
          TKeystream(key, nonce, first_block + half / kDigestBytes)
              .Apply(src + half, dst + half, n - half);
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No second thread to be had: this one does it all.
    }
  }
  const size_t mine = other.joinable() ? half : n;
  TKeystream(key, nonce, first_block).Apply(src, dst, mine);
  if (other.joinable()) other.join();
  if (failure) std::rethrow_exception(failure);
}

// The container tag: HMAC-SHA256 under the MAC key over magic, salt, nonce
// and the ciphertext, fed in pieces.
class TContainerMac {
 public:
  TContainerMac(const TBackupKey& mac_key, std::string_view salt, std::string_view nonce) {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) throw std::runtime_error("HMAC is not available");
    Ctx.reset(EVP_MAC_CTX_new(mac));
    char digest_name[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                           OSSL_PARAM_construct_end()};
    if (!Ctx || EVP_MAC_init(Ctx.get(), mac_key.data(), mac_key.size(), params) != 1)
      throw std::runtime_error("HMAC could not be started");
    for (std::string_view part : {std::string_view(kContainerMagic), salt, nonce}) Update(part);
  }

  void Update(std::string_view bytes) {
    EVP_MAC_update(Ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  std::string FinalHex() {
    unsigned char tag[kDigestBytes];
    size_t tag_len = 0;
    EVP_MAC_final(Ctx.get(), tag, &tag_len, sizeof tag);
    return HexEncode(std::string_view(reinterpret_cast<char*>(tag), tag_len));
  }

 private:
  struct Free {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  };
  std::unique_ptr<EVP_MAC_CTX, Free> Ctx;
};

unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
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

bool Base64DecodeText(std::string_view text, TBytes& out) {
  out.clear();
  // Surrounding blanks need no trimming: they are outside the alphabet and
  // skipped like any other noise. Bytes gather in a small buffer so the
  // (large) result is written once rather than zero-filled first.
  TBytes bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  platform::PreferHugePages(bytes.data(), bytes.capacity());
  constexpr size_t kStep = 49152;
  unsigned char buf[kStep + 3];
  size_t held = 0;
  uint32_t acc = 0;
  int sextets = 0;
  for (unsigned char c : text) {
    int v = kBase64Values[c];
    if (v < 0) continue;  // line breaks, blanks, '=' and other MIME noise
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++sextets == 4) {
      buf[held++] = static_cast<unsigned char>(acc >> 16);
      buf[held++] = static_cast<unsigned char>(acc >> 8);
      buf[held++] = static_cast<unsigned char>(acc);
      acc = 0;
      sextets = 0;
      if (held >= kStep) {
        bytes.append(reinterpret_cast<const char*>(buf), held);
        held = 0;
      }
    }
  }
  // A lone trailing sextet carries only 6 bits: no byte can come of it.
  if (sextets == 1) return false;
  if (sextets == 2) buf[held++] = static_cast<unsigned char>(acc >> 4);
  if (sextets == 3) {
    buf[held++] = static_cast<unsigned char>(acc >> 10);
    buf[held++] = static_cast<unsigned char>(acc >> 2);
  }
  bytes.append(reinterpret_cast<const char*>(buf), held);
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
  TBytes out(data);
  ApplyKeystream(key, nonce, 0, Bytes(out), Bytes(out), out.size());
  return out;
}

std::string ContainerMac(const TBackupKey& mac_key, std::string_view salt, std::string_view nonce,
                         std::string_view ciphertext) {
  TContainerMac mac(mac_key, salt, nonce);
  mac.Update(ciphertext);
  return mac.FinalHex();
}

std::string SealBackupWith(std::string_view plaintext, std::string_view password,
                           std::string_view salt, std::string_view nonce) {
  TBackupKeys keys = DeriveBackupKeys(password, salt);
  std::string out;
  out.reserve(8 + 32 + 1 + 32 + 1 + 64 + 1 + 4 * ((plaintext.size() + 2) / 3));
  platform::PreferHugePages(out.data(), out.capacity());
  out += kContainerMagic;
  out += HexEncode(salt);
  out += '|';
  out += HexEncode(nonce);
  out += '|';
  const size_t tag_at = out.size();
  out.append(kTagHexChars, '0');  // the tag is known only after the last piece
  out += '|';
  // Encrypt, authenticate and encode one piece at a time; a piece of whole
  // keystream blocks and whole Base64 groups keeps the pieces joinable. The
  // next piece is encrypted on a second thread while this one authenticates
  // and encodes the current one.
  constexpr size_t kPiece = 3 * kDigestBytes * 32768;  // 3 MiB
  const size_t total = plaintext.size();
  TContainerMac mac(keys.Mac, salt, nonce);
  std::string pieces[2];
  for (std::string& p : pieces) p.resize(std::min(kPiece, total));
  auto encrypt = [&](size_t at, std::string& piece) {
    TKeystream(keys.Enc, nonce, at / kDigestBytes)
        .Apply(Bytes(plaintext) + at, Bytes(piece), std::min(kPiece, total - at));
  };
  if (total > 0)
    ApplyKeystream(keys.Enc, nonce, 0, Bytes(plaintext), Bytes(pieces[0]), std::min(kPiece, total));
  for (size_t at = 0, k = 0; at < total; at += kPiece, ++k) {
    const size_t next = at + kPiece;
    std::string& current = pieces[k % 2];
    std::string& following = pieces[(k + 1) % 2];
    std::exception_ptr failure;
    std::thread ahead;
    if (next < total) {
      try {
        ahead = std::thread([&, next] {
          try {
            encrypt(next, following);
          } catch (...) {
            failure = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        // No second thread to be had: the next piece waits its turn below.
      }
    }
    struct TJoin {
      std::thread& Thread;
      ~TJoin() {
        if (Thread.joinable()) Thread.join();
      }
    } join_ahead{ahead};
    const std::string_view done(current.data(), std::min(kPiece, total - at));
    mac.Update(done);
    platform::AppendBase64(out, done);
    if (ahead.joinable())
      ahead.join();
    else if (next < total)
      encrypt(next, following);
    if (failure) std::rethrow_exception(failure);
  }
  out.replace(tag_at, kTagHexChars, mac.FinalHex());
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
  // Decrypted where it stands: a large archive needs no second copy.
  ApplyKeystream(keys.Enc, nonce, 0, Bytes(cipher), Bytes(cipher), cipher.size());
  plaintext = std::move(cipher);
  return true;
}
