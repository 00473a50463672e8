/*
 * Implements the checks declared in web/request_guard.h. HostOnly reduces a Host value to its bare
 * name, and IsOwnHost tests that name against literal names, private-range IP literals and, last,
 * the office's extra names. IsCrossSite compares the Origin (or Referer) with the request's own
 * Host. The content-type checks look only at the media type before any parameters.
 */
#include "web/request_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/text.h"

namespace web {

namespace {

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool PrivateIPv4(const std::string& host) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  const uint32_t ip = ntohl(a.s_addr);
  // Shifts both addresses right by 32 - bits so only the network prefix is compared; with bits 16,
  // the low 16 bits of the host never matter.
  auto in = [&](uint32_t net, int bits) { return (ip >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
         in(0xA9FE0000, 16);
}

bool PrivateIPv6(const std::string& host) {
  in6_addr a{};
  if (inet_pton(AF_INET6, host.c_str(), &a) != 1) return false;
  static constexpr std::array<uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(a.s6_addr, kLoopback.data(), 16) == 0) return true;
  const uint8_t first = a.s6_addr[0], second = a.s6_addr[1];
  // The first test keeps the top seven bits (fc00::/7). The second matches fe80::/10: first byte
  // 0xFE and the next two bits 10.
  return (first & 0xFE) == 0xFC || (first == 0xFE && (second & 0xC0) == 0x80);
}

// "scheme://authority" of an Origin or Referer value, lower-cased; empty
// when it has no such prefix.
std::string OriginOf(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return "";
  const auto rest = url.substr(scheme_end + 3);
  const auto end = rest.find_first_of("/?#");
  return platform::LowerAscii(
      std::string(url.substr(0, scheme_end + 3 + std::min(end, rest.size()))));
}

}  // namespace

std::string HostOnly(std::string_view authority) {
  std::string_view h = authority;
  // "[::1]:8080" gives "::1"; a '[' with no ']' only loses the bracket.
  if (!h.empty() && h.front() == '[') {
    const auto close = h.find(']');
    h = close == std::string_view::npos ? h.substr(1) : h.substr(1, close - 1);
  } else if (const auto colon = h.rfind(':');
             colon != std::string_view::npos && h.find(':') == colon) {
    h = h.substr(0, colon);  // one colon: a port; more: a bare IPv6 literal
  }
  std::string host = platform::LowerAscii(platform::Trim(std::string(h)));
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

bool IsOwnHost(std::string_view host_header, const TOwnNames& own) {
  // A blank Host counts as this engine, but one that reduces to nothing, such as "[]" or ":80",
  // does not.
  if (platform::Trim(std::string(host_header)).empty()) return true;
  const std::string host = HostOnly(host_header);
  if (host.empty()) return false;
  if (host == "localhost" || EndsWith(host, ".localhost")) return true;
  if (PrivateIPv4(host) || PrivateIPv6(host)) return true;
  if (!own.LanIp.empty() && host == platform::LowerAscii(own.LanIp)) return true;
  const std::string device = platform::LowerAscii(own.DeviceName);
  if (!device.empty() && (host == device || host == device + ".local")) return true;
  // Extra is called only after every cheap test failed. Each name goes through HostOnly, so an
  // entry written with a port or in upper case still matches.
  if (own.Extra) {
    for (const std::string& name : own.Extra())
      if (!name.empty() && host == HostOnly(name)) return true;
  }
  return false;
}

bool IsWriteMethod(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

bool IsCrossSite(const THttpRequest& req) {
  std::string source = platform::Trim(req.Header("Origin"));
  if (source.empty()) source = platform::Trim(req.Header("Referer"));
  if (source.empty()) return false;
  const std::string origin = OriginOf(source);
  if (origin.empty()) return true;  // "null" (a sandboxed page, a file) or unreadable
  const std::string host = platform::LowerAscii(platform::Trim(req.Header("Host")));
  return origin != "http://" + host && origin != "https://" + host;
}

namespace {

std::string MediaType(std::string_view content_type) {
  std::string type(content_type.substr(0, content_type.find(';')));
  return platform::LowerAscii(platform::Trim(type));
}

}  // namespace

bool IsJsonContentType(std::string_view content_type) {
  return MediaType(content_type) == "application/json";
}

bool IsOctetStreamContentType(std::string_view content_type) {
  return MediaType(content_type) == "application/octet-stream";
}

}  // namespace web
