// Settings of the outbound HTTP transport that are not part of the manager's
// interface (the operations themselves are TVelkanManager::HttpRequest,
// RequestJson and DownloadFile).
#pragma once

#include <string>

// Time limits of one exchange: 16 s for a request, 120 s for a download.
inline constexpr long kHttpRequestLimitMs = 16000;
inline constexpr long kHttpDownloadLimitMs = 120000;

// Replaces both limits for every later exchange in this process, so tests
// can show the cut-off without waiting for it. A value of 0 or less restores
// that limit's default. Thread-safe; not for product code.
void SetHttpLimitsForTest(long request_ms, long download_ms);

// The body bytes as they go out: the text split into lines at CR LF, LF or
// CR, every line (the last one too) followed by CR LF. A final line break
// does not start another line, so "a\n" and "a" both give "a\r\n".
std::string WireBody(const std::string& body);
