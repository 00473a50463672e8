// libcurl, opened on first use instead of linked. libcurl pulls in its TLS,
// Kerberos, LDAP and IDN libraries with it, several megabytes of mapped
// pages that an engine which never calls out to a service should not carry;
// the first outbound exchange pays for them instead.
#pragma once

#include <curl/curl.h>

#include <string>

// The libcurl functions the transport calls, resolved from the library.
struct TCurlApi {
  decltype(&curl_global_init) GlobalInit = nullptr;
  decltype(&curl_global_cleanup) GlobalCleanup = nullptr;
  decltype(&curl_easy_init) EasyInit = nullptr;
  decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
  decltype(&curl_easy_setopt) EasySetopt = nullptr;
  decltype(&curl_easy_getinfo) EasyGetinfo = nullptr;
  decltype(&curl_easy_perform) EasyPerform = nullptr;
  decltype(&curl_easy_strerror) EasyStrerror = nullptr;
  decltype(&curl_slist_append) SlistAppend = nullptr;
  decltype(&curl_slist_free_all) SlistFreeAll = nullptr;
  decltype(&curl_version_info) VersionInfo = nullptr;
};

// The process's libcurl with curl_global_init done, or nullptr when it
// cannot be loaded (then CurlLoadError says why). The first call loads it;
// any thread may call, and every later call returns the same answer until
// CurlGlobalCleanup, after which it is nullptr. The library is never
// unloaded, and a failed load is not retried.
const TCurlApi* CurlApi();
const std::string& CurlLoadError();

// curl_global_cleanup, once at exit after the last exchange has ended;
// nothing when libcurl was never loaded.
void CurlGlobalCleanup();

// Opens `library` and resolves every function of TCurlApi from it, without
// initialising it. False with the loader's reason when the library is
// missing or lacks one of them (nothing stays open then). CurlApi uses it
// with libcurl's run-time name.
bool LoadCurlApi(const char* library, TCurlApi& api, std::string& error);
