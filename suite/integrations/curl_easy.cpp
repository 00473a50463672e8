#include "suite/integrations/curl_easy.h"

#include <atomic>
#include <string_view>

#include "suite/integrations/curl_api.h"

static_assert(CURL_ERROR_SIZE == 256, "TCurlEasy::error_ is sized for CURL_ERROR_SIZE");

namespace {

std::atomic<bool> g_stopped{false};

constexpr char kStoppedText[] = "Stopped: the engine is shutting down";

// libcurl calls this while a transfer runs, at least once a second even
// when no byte moves; a non-zero answer ends the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int AbortWhenStopped(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return g_stopped.load() ? 1 : 0;
}

}  // namespace

void StopAllTransfers() { g_stopped.store(true); }
bool TransfersStopped() { return g_stopped.load(); }
void ResumeTransfersForTest() { g_stopped.store(false); }

// A handle or a list exists only when libcurl was loaded; only one
// outliving CurlGlobalCleanup finds no library, and is left to the exit.
void TCurlEasy::EasyDeleter::operator()(CURL* handle) const {
  if (const TCurlApi* api = CurlApi()) api->EasyCleanup(handle);
}

void TCurlEasy::ListDeleter::operator()(curl_slist* list) const {
  if (const TCurlApi* api = CurlApi()) api->SlistFreeAll(list);
}

TCurlEasy::TCurlEasy() : api_(CurlApi()), easy_(api_ ? api_->EasyInit() : nullptr) {
  if (!easy_) return;
  api_->EasySetopt(Handle(), CURLOPT_ERRORBUFFER, error_);
  // Many threads run exchanges at once; the signal-based name-lookup time
  // limit is not safe in a threaded program.
  api_->EasySetopt(Handle(), CURLOPT_NOSIGNAL, 1L);
  api_->EasySetopt(Handle(), CURLOPT_XFERINFOFUNCTION, AbortWhenStopped);
  api_->EasySetopt(Handle(), CURLOPT_NOPROGRESS, 0L);
}

TCurlEasy::~TCurlEasy() = default;

std::string TCurlEasy::InitError() const {
  const std::string reason =
      api_ ? "could not make a handle" : "libcurl is not available: " + CurlLoadError();
  return "curl: (" + std::to_string(static_cast<int>(CURLE_FAILED_INIT)) + ") " + reason;
}

bool TCurlEasy::AddHeader(const std::string& line) {
  // libcurl sends a header line byte for byte, so a CR or LF inside one (a
  // stored key, a token from an answer) would start a header of its own, or
  // end the header block early. Such a line is refused, not cleaned: a key
  // with a line break in it is wrong either way.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  curl_slist* grown = api_->SlistAppend(headers_.get(), line.c_str());
  if (!grown) return false;
  headers_.release();  // `grown` is the same list with one more node
  headers_.reset(grown);
  return true;
}

int TCurlEasy::Perform(std::string& error) {
  error_[0] = '\0';
  api_->EasySetopt(Handle(), CURLOPT_HTTPHEADER, headers_.get());
  CURLcode code = TransfersStopped() ? CURLE_ABORTED_BY_CALLBACK : api_->EasyPerform(Handle());
  if (code != CURLE_OK) {
    const char* text = error_[0] ? error_ : api_->EasyStrerror(code);
    // curl's own text would read "Callback aborted"; say whose stop it was.
    if (code == CURLE_ABORTED_BY_CALLBACK && TransfersStopped()) text = kStoppedText;
    error = "curl: (" + std::to_string(static_cast<int>(code)) + ") " + text;
  }
  return static_cast<int>(code);
}
