// libcurl's one-time set-up for test binaries that call libcurl themselves
// (the transport sets up the copy it opens on its first exchange; the two
// calls are counted, so they do not disturb each other). Register it once
// per binary, in any one test file:
//
//   ::testing::Environment* const kCurl =
//       ::testing::AddGlobalTestEnvironment(new CurlGlobalEnvironment);
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

class CurlGlobalEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
  void TearDown() override { curl_global_cleanup(); }
};
