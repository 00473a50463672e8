// One libcurl easy handle together with the header list it sends, freed
// together when the owner goes out of scope. Each outbound exchange makes its
// own, so concurrent exchanges share nothing. The first one loads libcurl
// (curl_api.h).
#pragma once

#include <memory>
#include <string>

typedef void CURL;
struct curl_slist;
struct TCurlApi;

class TCurlEasy {
 public:
  TCurlEasy();
  ~TCurlEasy();
  TCurlEasy(const TCurlEasy&) = delete;
  TCurlEasy& operator=(const TCurlEasy&) = delete;

  // False when libcurl could not be loaded or could not make a handle;
  // nothing else may be called then, and InitError() says why.
  bool Valid() const { return easy_ != nullptr; }
  CURL* Handle() const { return easy_.get(); }
  // The loaded libcurl, for options on Handle(). Only when Valid().
  const TCurlApi& Api() const { return *api_; }
  // The reason for !Valid() in the one-line form Perform gives.
  std::string InitError() const;

  // Appends one complete header line, unchanged. False when out of memory or
  // when the line holds a CR, LF or NUL byte (nothing is added then).
  bool AddHeader(const std::string& line);

  // Hands the header list to the handle and runs the transfer. Returns the
  // CURLcode; on failure `error` holds curl's one-line text in the form the
  // command-line tool prints: "curl: (7) Failed to connect to ...". Once
  // StopAllTransfers has been called it fails at once (CURLE_ABORTED_BY_CALLBACK)
  // without touching the network.
  int Perform(std::string& error);

 private:
  struct EasyDeleter {
    void operator()(CURL* handle) const;
  };
  struct ListDeleter {
    void operator()(curl_slist* list) const;
  };
  const TCurlApi* api_;
  std::unique_ptr<void, EasyDeleter> easy_;
  std::unique_ptr<curl_slist, ListDeleter> headers_;
  char error_[256] = {};  // CURL_ERROR_SIZE
};

// Ends every transfer in progress at libcurl's next progress call (within
// about a second, also while it waits for an answer) and makes every later
// Perform fail, for the rest of the process. The engine calls it when its
// shutdown begins, so that no exchange with a slow service holds the
// shutdown up. Any thread may call it.
void StopAllTransfers();
bool TransfersStopped();
// Lets transfers run again after StopAllTransfers; for tests only.
void ResumeTransfersForTest();
