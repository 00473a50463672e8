// Shared libraries opened on first use instead of linked (libcurl, libcups):
// each brings libraries of its own that an engine which never calls on it
// should not keep mapped.
#pragma once

#include <dlfcn.h>

#include <string>

namespace platform {

// Opens `name` with every symbol bound now and none added to the global
// scope, so nothing loaded later binds to them by accident. nullptr with the
// loader's reason in `error` when it cannot be opened.
void* OpenLibrary(const char* name, std::string& error);

// Looks up function `name` in `library`. False with the reason in `error`.
template <typename TFunction>
bool ResolveFunction(void* library, const char* name, TFunction& function, std::string& error) {
  function = reinterpret_cast<TFunction>(dlsym(library, name));
  if (function) return true;
  const char* reason = dlerror();
  error = reason ? reason : std::string(name) + " is missing";
  return false;
}

}  // namespace platform
