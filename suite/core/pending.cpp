// Operations whose owning subsystem has not landed yet. Each folder that
// defines the real operation deletes its entry here (and this file once it
// is empty, with its line in suite/core/CMakeLists.txt).
#include "suite/core/uvelkan.h"

// suite/access: until staff access exists there is nothing to check, so
// every request goes on to its route.
bool TVelkanManager::RbacGate(const std::string&, const std::string&, const std::string&,
                              const std::string&, std::string&, int&) {
  return false;
}

// suite/integrations: nothing can stage an update yet, so there is never a
// script to start.
void TVelkanManager::LaunchPendingUpdate() {}
