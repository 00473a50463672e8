// The request and answer of one HTTP exchange, as the handlers see them.
// Kept free of the server library so route code compiles without it and
// tests can call handlers directly.
#pragma once

#include <strings.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Header names compare without regard to ASCII case, as HTTP says.
struct THeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

struct THttpRequest {
  std::string Method;
  std::string Path;   // without the query string
  std::string Query;  // raw query string, without '?'
  std::string Body;
  std::multimap<std::string, std::string> Params;  // decoded query parameters
  std::multimap<std::string, std::string, THeaderNameLess> Headers;
  std::string RemoteAddr;  // the peer's IP address as text; empty when unknown
  // The engine's own in-process request (TSuiteRequest::AsEngine); the
  // server never sets it from what a client sent.
  bool AsEngine = false;

  // The first value of query parameter `name`, or empty text.
  std::string Param(const std::string& name) const {
    auto it = Params.find(name);
    return it == Params.end() ? std::string() : it->second;
  }

  // The first value of header `name` (any case), or empty text.
  std::string Header(const std::string& name) const {
    auto it = Headers.find(name);
    return it == Headers.end() ? std::string() : it->second;
  }
};

struct THttpReply {
  int Status = 200;
  std::string ContentType;  // empty: no Content-Type header
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;  // extra headers, in order
};
