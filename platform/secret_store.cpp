/*
 * Seals and opens secret values with AES-256-GCM under one per-user key file. ProtectSecret gets
 * the key through LoadOrCreateKey, encrypts with a fresh random nonce and returns the prefix plus
 * Base64 of nonce, ciphertext and tag. RevealSecret only reads an existing key through ReadKey and
 * relies on the tag check to reject a wrong key or altered bytes. Every copy of the key is wiped
 * with OPENSSL_cleanse once used. key_mutex orders key creation inside the process, and the link
 * step settles a race between processes.
 */
#include "platform/secret_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/base64.h"
#include "platform/files.h"

namespace platform {
namespace {

// The AES-256 key length; ReadKey rejects a key file of any other size.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;  // the GCM standard nonce
// Written after the ciphertext by ProtectSecret; RevealSecret refuses a blob shorter than nonce
// plus tag, 28 bytes.
constexpr size_t kTagBytes = 16;
constexpr char kKeyFileName[] = "secret.key";

std::mutex key_mutex;  // serialises creating the key file within the process

// HOME wins over the passwd entry; when neither gives a folder the result is empty and
// SecretStoreDir yields a path under the root directory.
std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

std::string KeyPath() { return SecretStoreDir() + "/" + kKeyFileName; }

// Reads the key file into `key`; false when it is missing, unreadable or
// not a key.
bool ReadKey(unsigned char* key, std::string& error) {
  const std::string path = KeyPath();
  std::string data;
  if (!ReadWholeFile(path, data)) {
    error = "The key file " + path + " cannot be read";
    return false;
  }
  // A 31- or 33-byte file counts as damaged; the bytes read are wiped before returning, as on
  // success.
  if (data.size() != kKeyBytes) {
    OPENSSL_cleanse(data.data(), data.size());
    error = "The key file " + path + " is damaged";
    return false;
  }
  std::memcpy(key, data.data(), kKeyBytes);
  OPENSSL_cleanse(data.data(), data.size());
  return true;
}

// Reads the key, creating it when there is none yet. Only sealing a new
// value may create it: a new key cannot open anything sealed before, so a
// reader that made one would hide a lost key behind "nothing stored". A new
// key is written to a temporary file and linked into place, which fails when
// another process got there first; both then use the same file.
bool LoadOrCreateKey(unsigned char* key, std::string& error) {
  std::lock_guard<std::mutex> guard(key_mutex);
  const std::string path = KeyPath();
  // An existing file is only read, never replaced, so a damaged key file makes sealing fail rather
  // than swap in a new key.
  if (FileExists(path)) return ReadKey(key, error);
  if (!MakeDirectories(SecretStoreDir(), kPrivateDirMode)) {
    error = "Could not create the secret store folder " + SecretStoreDir();
    return false;
  }
  std::string fresh(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), kKeyBytes) != 1) {
    error = "The system's random generator failed";
    return false;
  }
  // A stale staged file left by an earlier failed attempt is removed before writing.
  std::string staged = path + ".new";
  ::unlink(staged.c_str());
  const bool written = WriteFileAtomic(staged, fresh, error);
  OPENSSL_cleanse(fresh.data(), fresh.size());
  if (!written) return false;
  // EEXIST means another process linked its key first; that case is not an error and falls through
  // to reading the winner's file.
  if (::link(staged.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    error = "Could not create the key file " + path + ": " + std::strerror(errno);
    ::unlink(staged.c_str());
    return false;
  }
  ::unlink(staged.c_str());
  // Rereading from disk instead of using `fresh` gives the caller the key actually stored, which
  // is the other process's when the link lost.
  return ReadKey(key, error);
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using TCipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

}  // namespace

std::string SecretStoreDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/')
    return std::string(xdg) + "/tarovelo";
  return HomeDir() + "/.config/tarovelo";
}

bool IsProtectedSecret(const std::string& stored) { return stored.rfind(kProtectedPrefix, 0) == 0; }

bool ProtectSecret(const std::string& plain, std::string& stored, std::string& error) {
  unsigned char key[kKeyBytes];
  if (!LoadOrCreateKey(key, error)) return false;
  // Ciphertext is as long as the plain text in GCM, so the layout is fixed: a 10-byte password
  // gives 12 + 10 + 16 = 38 bytes, 52 Base64 characters.
  std::string blob(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  TCipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The nonce is drawn straight into the blob, so the stored bytes and the IV are the same. Final
  // adds no bytes for GCM, so the tag lands at kNonceBytes + plain.size(). The chain stops at the
  // first failing step.
  bool ok = ctx && RAND_bytes(out, kNonceBytes) == 1 &&
            EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key, out, nullptr) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out + kNonceBytes, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out + kNonceBytes + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                out + kNonceBytes + plain.size()) == 1;
  // Wiped on success and failure alike.
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) {
    error = "The secret could not be encrypted";
    return false;
  }
  stored = kProtectedPrefix + Base64Encode(blob);
  return true;
}

// The unsealed fallback has no prefix, so RevealSecret later returns it unchanged.
std::string ProtectSecretOrKeep(const std::string& plain) {
  std::string sealed, error;
  return ProtectSecret(plain, sealed, error) ? sealed : plain;
}

bool RevealSecret(const std::string& stored, std::string& plain) {
  plain.clear();
  if (!IsProtectedSecret(stored)) {
    plain = stored;
    return true;
  }
  std::string blob;
  // sizeof counts the terminating NUL, hence the minus one to skip just the prefix.
  if (!Base64Decode(stored.substr(sizeof(kProtectedPrefix) - 1), blob) ||
      blob.size() < kNonceBytes + kTagBytes)
    return false;
  unsigned char key[kKeyBytes];
  std::string error;
  // ReadKey rather than LoadOrCreateKey: a missing key makes this fail instead of creating one.
  if (!ReadKey(key, error)) return false;
  const size_t n = blob.size() - kNonceBytes - kTagBytes;
  auto* in = reinterpret_cast<unsigned char*>(blob.data());
  std::string out(n, '\0');
  TCipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The expected tag must be set before DecryptFinal, which fails on a mismatch.
  bool ok =
      ctx && EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key, in, nullptr) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        in + kNonceBytes, static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, in + kNonceBytes + n) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return false;
  // `plain` is filled only after the tag checked out; every failure leaves it empty.
  plain = std::move(out);
  return true;
}

}  // namespace platform
