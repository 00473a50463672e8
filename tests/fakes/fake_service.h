// A fake outside service for tests: an HTTP/1.1 server on 127.0.0.1 (a free
// port) that records every request exactly as it arrived and answers from a
// script the test writes. One request per connection.
//
//   fakes::FakeService sms;
//   sms.Answer({.status = 201, .body = R"({"sid":"SM1"})"});
//   ... point the code under test at sms.BaseUrl() ...
//   auto got = sms.Requests();   // method, path, query, header lines, body
//
// Answers are chosen per request: the first route whose method and path
// match (method "" matches any), else the next queued answer (each used
// once), else the default answer (200, empty body). A request the HTTP
// library refuses as malformed (it answers 400 itself) is not recorded.
// All members are thread-safe. Tests that send through the engine's
// transport also need tests/fakes/curl_global.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakes {

struct TFakeRequest {
  std::string method;
  std::string target;                     // the request-line target, as sent
  std::string path;                       // target before '?', not decoded
  std::string query;                      // target after '?', not decoded ("" when none)
  std::vector<std::string> header_lines;  // "Name: value" lines in arrival order
  std::string body;                       // body bytes (chunked transfer decoded)

  // Value of the first header line whose name equals `name` ignoring ASCII
  // case, with the blanks after the colon removed; "" when there is none.
  std::string Header(std::string_view name) const;
  // How many header lines have that name.
  size_t HeaderCount(std::string_view name) const;
};

struct TFakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", "/next"}
  int delay_ms = 0;   // wait before answering (cut short when the fake stops)
  bool drop = false;  // close the connection without sending anything
};

class FakeService {
 public:
  FakeService();  // listening when the constructor returns; throws if it cannot
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>", no trailing slash.
  std::string BaseUrl() const;

  void Answer(TFakeAnswer answer);  // the default answer
  void Queue(TFakeAnswer answer);   // a one-time answer, used in order
  void Route(std::string method, std::string path, TFakeAnswer answer);

  std::vector<TFakeRequest> Requests() const;
  size_t RequestCount() const;
  // The last request; throws std::runtime_error when none arrived (a test
  // that calls it then fails with that message).
  TFakeRequest Last() const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes
