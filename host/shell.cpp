#include <cstdio>

#include "host/startup.h"

// The desktop front ends are not part of this build yet: a run that asks
// for a window says so and serves headless instead.
void RunDesktopShell(const std::string& Title, const std::string& Url, int Width, int Height) {
  std::string url = WaitForEngineUrl(Url, kPortProbeBudgetMs);
  if (!IsHeadlessMode()) {
    std::fputs("No desktop window is available in this build; running headless.\n", stdout);
    std::fflush(stdout);
  }
  RunHeadless(url);
}
