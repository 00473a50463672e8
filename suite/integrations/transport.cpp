#include "suite/integrations/transport.h"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "platform/files.h"
#include "suite/core/helpers.h"
#include "suite/core/uvelkan.h"
#include "suite/integrations/curl_api.h"
#include "suite/integrations/curl_easy.h"

namespace {

// The command-line tool follows at most 50 redirects with -L.
constexpr long kMaxRedirects = 50;

std::atomic<long> g_request_limit_ms{kHttpRequestLimitMs};
std::atomic<long> g_download_limit_ms{kHttpDownloadLimitMs};

size_t AppendToString(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t AppendToFile(char* data, size_t size, size_t count, void* target) {
  return std::fwrite(data, size, count, static_cast<FILE*>(target)) * size;
}

// Settings every exchange shares: redirects followed like -L, and only
// http and https, so a stored URL or a redirect can never make the transport
// read a local file or speak another protocol.
void SetCommonOptions(const TCurlEasy& curl, const std::string& url, long limit_ms) {
  const TCurlApi& api = curl.Api();
  CURL* h = curl.Handle();
  api.EasySetopt(h, CURLOPT_URL, url.c_str());
  api.EasySetopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  api.EasySetopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  api.EasySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.EasySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.EasySetopt(h, CURLOPT_TIMEOUT_MS, limit_ms);
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

void SetHttpLimitsForTest(long request_ms, long download_ms) {
  g_request_limit_ms = request_ms > 0 ? request_ms : kHttpRequestLimitMs;
  g_download_limit_ms = download_ms > 0 ? download_ms : kHttpDownloadLimitMs;
}

std::string WireBody(const std::string& body) {
  std::string out;
  out.reserve(body.size() + body.size() / 16 + 2);
  size_t i = 0;
  while (i < body.size()) {
    size_t end = body.find_first_of("\r\n", i);
    if (end == std::string::npos) end = body.size();
    out.append(body, i, end - i);
    out += "\r\n";
    bool crlf = end + 1 < body.size() && body[end] == '\r' && body[end + 1] == '\n';
    i = end + (crlf ? 2 : 1);
  }
  return out;
}

bool TVelkanManager::HttpRequest(const std::string& Method, const std::string& Url,
                                 const std::string& Body, const std::string& ContentType,
                                 const std::string& Accept, const std::vector<std::string>& Headers,
                                 std::string& ResponseBody, int& StatusCode) {
  ResponseBody.clear();
  StatusCode = 0;
  // Nothing here may throw out of the transport: callers read failures from
  // the result, and an exception (out of memory) is one more failure.
  try {
    TCurlEasy curl;
    if (!curl.Valid()) {
      ResponseBody = curl.InitError();
      return false;
    }
    const TCurlApi& api = curl.Api();
    CURL* h = curl.Handle();
    const std::string method = UpperAscii(Method);

    bool lines_ok = true;
    if (!Accept.empty()) lines_ok &= curl.AddHeader("Accept: " + Accept);
    lines_ok &= curl.AddHeader(std::string("User-Agent: VelkanSuite/") + kSuiteVersion + " (" +
                               PlatformName() + ")");
    for (const std::string& line : Headers)
      if (!Trim(line).empty()) lines_ok &= curl.AddHeader(line);

    // A body given with GET is ignored: no body and no Content-Type.
    std::string wire;
    if (method != "GET" && !Body.empty()) {
      wire = WireBody(Body);
      if (!ContentType.empty()) lines_ok &= curl.AddHeader("Content-Type: " + ContentType);
      api.EasySetopt(h, CURLOPT_POSTFIELDS, wire.data());
      api.EasySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(wire.size()));
    }
    if (!lines_ok) return false;

    api.EasySetopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A HEAD answer has no body; without this the exchange would wait for
    // one until the time limit.
    if (method == "HEAD") api.EasySetopt(h, CURLOPT_NOBODY, 1L);
    SetCommonOptions(curl, Url, g_request_limit_ms.load());
    std::string received;
    api.EasySetopt(h, CURLOPT_WRITEFUNCTION, AppendToString);
    api.EasySetopt(h, CURLOPT_WRITEDATA, &received);

    std::string error;
    int code = curl.Perform(error);
    long status = 0;
    api.EasyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
    StatusCode = static_cast<int>(status);
    if (code != CURLE_OK) {
      // What the command-line tool would have printed: whatever body came,
      // then its error line. No answer at all leaves just the error line.
      ResponseBody = Trim(received.empty() ? error : received + "\n" + error);
      return false;
    }
    ResponseBody = Trim(received);
    return !ResponseBody.empty() || StatusCode > 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool TVelkanManager::RequestJson(const std::string& Method, const std::string& Url,
                                 const std::string& Body, std::string& ResponseBody) {
  int status = 0;
  bool ok = HttpRequest(Method, Url, Body, "application/json", "application/json", {}, ResponseBody,
                        status);
  return ok && !ResponseBody.empty();
}

bool TVelkanManager::DownloadFile(const std::string& Url, const std::string& DestFile) {
  // The body goes to a file beside the destination and replaces it only
  // when the whole transfer succeeded, so a cut download never leaves a
  // truncated file under the real name.
  const std::string part =
      DestFile + ".part" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  bool ok = false;
  try {
    TCurlEasy curl;
    std::unique_ptr<FILE, FileCloser> out(std::fopen(part.c_str(), "wb"));
    if (curl.Valid() && out) {
      const TCurlApi& api = curl.Api();
      CURL* h = curl.Handle();
      SetCommonOptions(curl, Url, g_download_limit_ms.load());
      // Fail on an HTTP error status, like -f.
      api.EasySetopt(h, CURLOPT_FAILONERROR, 1L);
      // No header lines are added, so the tool's own User-Agent goes out.
      std::string agent = std::string("curl/") + api.VersionInfo(CURLVERSION_NOW)->version;
      api.EasySetopt(h, CURLOPT_USERAGENT, agent.c_str());
      api.EasySetopt(h, CURLOPT_WRITEFUNCTION, AppendToFile);
      api.EasySetopt(h, CURLOPT_WRITEDATA, out.get());
      std::string error;
      ok = curl.Perform(error) == CURLE_OK;
      ok = (std::fclose(out.release()) == 0) && ok;
    }
    if (ok) ok = std::rename(part.c_str(), DestFile.c_str()) == 0;
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) ::unlink(part.c_str());
  return ok && platform::FileExists(DestFile);
}
