// Operations whose owning subsystem has not landed yet. Each folder that
// defines the real operation deletes its entry here (and this file once it
// is empty, with its line in suite/core/CMakeLists.txt).
#include "suite/core/uvelkan.h"

// suite/integrations: nothing can stage an update yet, so there is never a
// script to start.
void TVelkanManager::LaunchPendingUpdate() {}
