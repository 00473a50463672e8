// The request and answer of one HTTP exchange, as the handlers see them.
// Kept free of the server library so route code compiles without it and
// tests can call handlers directly.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct THttpRequest {
  std::string Method;
  std::string Path;   // without the query string
  std::string Query;  // raw query string, without '?'
  std::string Body;
  std::multimap<std::string, std::string> Params;  // decoded query parameters

  // The first value of query parameter `name`, or empty text.
  std::string Param(const std::string& name) const {
    auto it = Params.find(name);
    return it == Params.end() ? std::string() : it->second;
  }
};

struct THttpReply {
  int Status = 200;
  std::string ContentType;  // empty: no Content-Type header
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;  // extra headers, in order
};
