#include "suite/integrations/curl_api.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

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

template <typename TFunction>
bool Resolve(void* library, const char* name, TFunction& function, std::string& error) {
  function = reinterpret_cast<TFunction>(dlsym(library, name));
  if (function) return true;
  const char* reason = dlerror();
  error = reason ? reason : std::string(name) + " is missing";
  return false;
}

}  // namespace

bool LoadCurlApi(const char* library, TCurlApi& api, std::string& error) {
  // RTLD_LOCAL: libcurl's symbols stay out of the global scope, so nothing
  // loaded later binds to them by accident.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = reason ? reason : std::string("cannot load ") + library;
    return false;
  }
  TCurlApi found;
  bool ok = Resolve(handle, "curl_global_init", found.GlobalInit, error) &&
            Resolve(handle, "curl_global_cleanup", found.GlobalCleanup, error) &&
            Resolve(handle, "curl_easy_init", found.EasyInit, error) &&
            Resolve(handle, "curl_easy_cleanup", found.EasyCleanup, error) &&
            Resolve(handle, "curl_easy_setopt", found.EasySetopt, error) &&
            Resolve(handle, "curl_easy_getinfo", found.EasyGetinfo, error) &&
            Resolve(handle, "curl_easy_perform", found.EasyPerform, error) &&
            Resolve(handle, "curl_easy_strerror", found.EasyStrerror, error) &&
            Resolve(handle, "curl_slist_append", found.SlistAppend, error) &&
            Resolve(handle, "curl_slist_free_all", found.SlistFreeAll, error) &&
            Resolve(handle, "curl_version_info", found.VersionInfo, error);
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
