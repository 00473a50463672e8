#include "platform/library.h"

namespace platform {

void* OpenLibrary(const char* name, std::string& error) {
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library) return library;
  const char* reason = dlerror();
  error = reason ? reason : std::string("cannot load ") + name;
  return nullptr;
}

}  // namespace platform
