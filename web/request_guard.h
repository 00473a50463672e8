// Checks every request passes before any route sees it. The engine serves
// a LAN and runs beside a browser: a page on another web site must not be
// able to drive it (cross-site writes, simple text/plain posts), and a
// hostile name that resolves to the engine (DNS rebinding) must not be able
// to read it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_types.h"

namespace web {

// The engine's own names besides loopback and private-range literals.
struct TOwnNames {
  std::string LanIp;       // the LAN address phones use
  std::string DeviceName;  // this computer's host name
  // Names the office added in the settings; asked only when nothing else
  // matched, so the common request costs no store read.
  std::function<std::vector<std::string>()> Extra;
};

// The host part of a Host header or URL authority: port and brackets
// removed, lower-cased, one trailing '.' dropped.
std::string HostOnly(std::string_view authority);

// True when `host_header` names this engine: empty (an HTTP/1.0 client),
// "localhost" or a name under ".localhost", a loopback or private-range IP
// literal (IPv4 127/8, 10/8, 172.16/12, 192.168/16, 169.254/16; IPv6 ::1,
// fe80::/10, fc00::/7), the LAN address, the device name (also with
// ".local"), or a name from `own.Extra`.
bool IsOwnHost(std::string_view host_header, const TOwnNames& own);

// True for POST, PUT, PATCH and DELETE.
bool IsWriteMethod(std::string_view method);

// True when the request names a web origin other than its own Host: its
// Origin header (or, without one, its Referer) is "null", unreadable, or
// has another scheme://host:port. A request with neither header (a program,
// not a page) is not cross-site.
bool IsCrossSite(const THttpRequest& req);

// True when `content_type` is application/json, parameters allowed.
bool IsJsonContentType(std::string_view content_type);

// True when `content_type` is application/octet-stream, parameters allowed.
bool IsOctetStreamContentType(std::string_view content_type);

}  // namespace web
