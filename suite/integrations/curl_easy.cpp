#include "suite/integrations/curl_easy.h"

#include <curl/curl.h>

#include <string_view>

static_assert(CURL_ERROR_SIZE == 256, "TCurlEasy::error_ is sized for CURL_ERROR_SIZE");

void TCurlEasy::EasyDeleter::operator()(CURL* handle) const { curl_easy_cleanup(handle); }

void TCurlEasy::ListDeleter::operator()(curl_slist* list) const { curl_slist_free_all(list); }

TCurlEasy::TCurlEasy() : easy_(curl_easy_init()) {
  if (!easy_) return;
  curl_easy_setopt(Handle(), CURLOPT_ERRORBUFFER, error_);
  // Many threads run exchanges at once; the signal-based name-lookup time
  // limit is not safe in a threaded program.
  curl_easy_setopt(Handle(), CURLOPT_NOSIGNAL, 1L);
}

TCurlEasy::~TCurlEasy() = default;

bool TCurlEasy::AddHeader(const std::string& line) {
  // libcurl sends a header line byte for byte, so a CR or LF inside one (a
  // stored key, a token from an answer) would start a header of its own, or
  // end the header block early. Such a line is refused, not cleaned: a key
  // with a line break in it is wrong either way.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  curl_slist* grown = curl_slist_append(headers_.get(), line.c_str());
  if (!grown) return false;
  headers_.release();  // `grown` is the same list with one more node
  headers_.reset(grown);
  return true;
}

int TCurlEasy::Perform(std::string& error) {
  error_[0] = '\0';
  curl_easy_setopt(Handle(), CURLOPT_HTTPHEADER, headers_.get());
  CURLcode code = curl_easy_perform(Handle());
  if (code != CURLE_OK) {
    const char* text = error_[0] ? error_ : curl_easy_strerror(code);
    error = "curl: (" + std::to_string(static_cast<int>(code)) + ") " + text;
  }
  return static_cast<int>(code);
}
