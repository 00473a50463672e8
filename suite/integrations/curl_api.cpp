#include "suite/integrations/curl_api.h"

#include <atomic>
#include <mutex>

#include "platform/library.h"

namespace {

// The run-time name of the library the headers describe (libcurl4 on
// Debian); test binaries that link libcurl themselves get the same copy.
constexpr char kLibcurl[] = "libcurl.so.4";

struct TLoaded {
  TCurlApi Api;
  std::string Error;
};

TLoaded g_loaded;
std::once_flag g_load_once;
// Set once curl_global_init has succeeded; read at exit without loading.
std::atomic<bool> g_ready{false};

const TLoaded& Loaded() {
  std::call_once(g_load_once, [] {
    if (!LoadCurlApi(kLibcurl, g_loaded.Api, g_loaded.Error)) return;
    // curl_global_init counts its callers, so a test binary that set
    // libcurl up itself is not disturbed.
    CURLcode code = g_loaded.Api.GlobalInit(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      g_loaded.Error = std::string("curl_global_init failed: ") + g_loaded.Api.EasyStrerror(code);
      return;
    }
    g_ready = true;
  });
  return g_loaded;
}

}  // namespace

bool LoadCurlApi(const char* library, TCurlApi& api, std::string& error) {
  void* handle = platform::OpenLibrary(library, error);
  if (!handle) return false;
  TCurlApi found;
  bool ok = platform::ResolveFunction(handle, "curl_global_init", found.GlobalInit, error) &&
            platform::ResolveFunction(handle, "curl_global_cleanup", found.GlobalCleanup, error) &&
            platform::ResolveFunction(handle, "curl_easy_init", found.EasyInit, error) &&
            platform::ResolveFunction(handle, "curl_easy_cleanup", found.EasyCleanup, error) &&
            platform::ResolveFunction(handle, "curl_easy_setopt", found.EasySetopt, error) &&
            platform::ResolveFunction(handle, "curl_easy_getinfo", found.EasyGetinfo, error) &&
            platform::ResolveFunction(handle, "curl_easy_perform", found.EasyPerform, error) &&
            platform::ResolveFunction(handle, "curl_easy_strerror", found.EasyStrerror, error) &&
            platform::ResolveFunction(handle, "curl_slist_append", found.SlistAppend, error) &&
            platform::ResolveFunction(handle, "curl_slist_free_all", found.SlistFreeAll, error) &&
            platform::ResolveFunction(handle, "curl_version_info", found.VersionInfo, error);
  if (!ok) {
    dlclose(handle);
    return false;
  }
  api = found;
  return true;
}

const TCurlApi* CurlApi() {
  const TLoaded& loaded = Loaded();
  return g_ready ? &loaded.Api : nullptr;
}

const std::string& CurlLoadError() { return Loaded().Error; }

void CurlGlobalCleanup() {
  // The library itself stays mapped: a thread still unwinding could hold a
  // pointer into it, and the process is about to end anyway.
  if (g_ready.exchange(false)) g_loaded.Api.GlobalCleanup();
}
