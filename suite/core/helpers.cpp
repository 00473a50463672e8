/*
 * Small stateless utilities shared by the suite: hex SHA-256, digit filtering, Kenyan phone
 * normalisation, query-string lookup, environment and host facts, and a machine id derived from
 * them. They also supply the endpoints of outside services, each taken from an environment
 * variable before any stored or built-in value.
 */
#include "suite/core/helpers.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/lan.h"
#include "suite/core/labels.h"

namespace {

// Defaults of the deployment; the environment overrides both.
constexpr char kBuiltinVendorApiBase[] = "https://api.velkancode.com";
constexpr char kBuiltinMspaceEndpoint[] = "https://api.mspace.co.ke/smsapi/v2/sendtext";

constexpr char kHex[] = "0123456789abcdef";

std::string StripOneTrailingSlash(std::string text) {
  if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

}  // namespace

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // High nibble first, so a byte 0xAB gives "ab" and 32 digest bytes give 64 characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::string DigitsOnly(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

// Take "0712 345 678": its digits are 0712345678, ten starting with 0, so the result is
// +254712345678. "254712345678" and "712345678" give the same number. Other digit runs just gain a
// leading plus, and text without digits gives an empty string.
std::string NormalizeKenyanPhone(const std::string& text) {
  std::string d = DigitsOnly(text);
  if (d.size() == 10 && d[0] == '0') return "+254" + d.substr(1);
  if (d.size() == 12 && d.rfind("254", 0) == 0) return "+" + d;
  if (d.size() == 9 && (d[0] == '7' || d[0] == '1')) return "+254" + d;
  if (d.empty()) return "";
  return "+" + d;
}

std::string QueryParam(const std::string& query, const std::string& name) {
  size_t start = 0;
  // The <= bound lets an empty query or one ending in '&' still be checked once. Keys match
  // without regard to case and the first match wins. A key without '=' gives an empty string, and
  // values come back as written, so "a=1&ID=7" with id gives 7.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string piece =
        query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = piece.find('=');
    std::string key = piece.substr(0, eq);
    if (EqualsNoCase(key, name)) return eq == std::string::npos ? "" : piece.substr(eq + 1);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return "";
}

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string DeviceName() {
  std::string host = EnvText("HOSTNAME");
  if (!host.empty()) return host;
  char buf[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is passed, so the zeroed last byte always ends the name.
  if (::gethostname(buf, sizeof buf - 1) == 0) return buf;
  return "";
}

std::string MachineId(const std::string& base_dir) {
  std::string source = DeviceName() + "|" + EnvText("HOSTNAME") + "|" + EnvText("USER") + "|" +
                       EnvText("USERNAME") + "|" + base_dir;
  // Sixteen characters: the prefix and the first twelve upper-case hex digits of the digest. Any
  // change to these variables or to base_dir changes the id.
  return "VLM-" + UpperAscii(Sha256Hex(kMachineIdLabel + source).substr(0, 12));
}

std::string LanIPv4() { return platform::LanIPv4(); }

std::string VendorApiBase() {
  std::string env = Trim(EnvText("VELKAN_API_BASE"));
  if (!env.empty()) return StripOneTrailingSlash(env);
  return kBuiltinVendorApiBase;
}

std::string VendorApiHost() {
  std::string base = VendorApiBase();
  size_t scheme = base.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = base.find_first_of("/:?#", start);
  return base.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string UnreachableText(const std::string& service) {
  return "The engine could not reach " + service + ": check the internet connection.";
}

std::string BuiltinMspaceEndpoint() { return kBuiltinMspaceEndpoint; }

std::string MspaceEndpoint(const TJson* integrations) {
  std::string env = Trim(EnvText("VELKAN_MSPACE_URL"));
  if (!env.empty()) return StripOneTrailingSlash(env);
  if (integrations) {
    std::string stored = Trim(JsonText(*integrations, "mspaceEndpoint"));
    if (!stored.empty()) return StripOneTrailingSlash(stored);
  }
  return kBuiltinMspaceEndpoint;
}

std::string PlatformName() { return "linux64"; }
