#include "suite/core/uvelkan.h"

// Placeholder manager: declines every request until the suite's own routes
// exist, so the fleet handler answers everything.
TVelkanManager::TVelkanManager(const std::string& Slug, const std::string& Name,
                               const std::string& BaseDir, uint16_t Port)
    : AppSlug(Slug), AppName(Name), BaseDir(BaseDir), Port(Port) {}

TVelkanManager::~TVelkanManager() = default;

bool TVelkanManager::DispatchRequest(const std::string&, const std::string&, const std::string&,
                                     const std::string&, std::string&, std::string&, int&) {
  return false;
}

void TVelkanManager::LaunchPendingUpdate() {}
