#include "suite/integrations/curl_api.h"

#include <gtest/gtest.h>

namespace {

// The transport relies on a failed load leaving no half-filled table: a
// function pointer left null would crash the first exchange instead of
// failing it.
TEST(CurlApi, LoadRefusesALibraryItCannotUse) {
  struct Case {
    const char* library;
    const char* reason_names;  // what the loader's reason must mention
  };
  const Case cases[] = {
      {"libtarovelo-no-such-curl.so.4", "libtarovelo-no-such-curl.so.4"},
      {"libc.so.6", "curl_global_init"},  // opens, but holds none of libcurl's functions
  };
  for (const Case& c : cases) {
    TCurlApi api;
    std::string error;
    EXPECT_FALSE(LoadCurlApi(c.library, api, error)) << c.library;
    EXPECT_NE(error.find(c.reason_names), std::string::npos) << error;
    EXPECT_EQ(api.GlobalInit, nullptr) << c.library;
    EXPECT_EQ(api.EasyInit, nullptr) << c.library;
  }
}

}  // namespace
