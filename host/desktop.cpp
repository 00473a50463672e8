#include "host/desktop.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/startup.h"
#include "platform/net.h"

namespace {

using CloseFn = void (*)();

// The close hook of the front end now showing, for the signal watcher.
std::atomic<CloseFn> g_close_front_end{nullptr};

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasSuffix(const std::string& name, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (name.size() < n) return false;
  return strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

// First entry the file system reports whose name ends in `suffix`.
std::string FirstWithSuffix(const std::string& folder, const char* suffix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (HasSuffix(name, suffix) && FileExists(folder + name)) {
      found = folder + name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Loads a front-end library from the application folder. RTLD_NODELETE:
// GTK cannot be unloaded safely once it has run.
void* OpenFrontEnd(const std::string& path) {
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

}  // namespace

std::string FindAppIcon(const std::string& Folder) {
  for (const char* name : {"ui/app-icon.ico", "ui/app-icon.png"})
    if (FileExists(Folder + name)) return Folder + name;
  for (const char* suffix : {".ico", ".png"}) {
    std::string hit = FirstWithSuffix(Folder, suffix);
    if (!hit.empty()) return hit;
  }
  for (const char* suffix : {".ico", ".png"}) {
    std::string hit = FirstWithSuffix(Folder + "ui/", suffix);
    if (!hit.empty()) return hit;
  }
  return {};
}

bool RunWebViewWindow(const std::string& Title, const std::string& Url, int Width, int Height) {
  const std::string folder = platform::ExecutableFolder();
  const std::string library = folder + kWebViewLibrary;
  if (!FileExists(library)) return false;
  const std::string icon = FindAppIcon(folder);
  void* handle = OpenFrontEnd(library);
  if (!handle) return false;
  using RunFn = int (*)(const char*, const char*, int, int, const char*, const char*);
  auto run = reinterpret_cast<RunFn>(::dlsym(handle, "velkan_run_webview2"));
  if (!run) {
    ::dlclose(handle);
    return false;
  }
  g_close_front_end.store(reinterpret_cast<CloseFn>(::dlsym(handle, "velkan_close_webview2")));
  int result = run(Title.c_str(), Url.c_str(), Width, Height, folder.c_str(), icon.c_str());
  g_close_front_end.store(nullptr);
  ::dlclose(handle);
  return result == 1;
}

bool RunControllerWindow(const std::string& Title, const std::string& Url, std::string& Why) {
  const std::string folder = platform::ExecutableFolder();
  void* handle = OpenFrontEnd(folder + kControllerLibrary);
  if (!handle) {
    Why = "this build has no desktop window";
    return false;
  }
  using RunFn = int (*)(const char*, const char*, const char*);
  auto run = reinterpret_cast<RunFn>(::dlsym(handle, "tarovelo_run_controller"));
  if (!run) {
    ::dlclose(handle);
    Why = "the desktop window module is damaged";
    return false;
  }
  g_close_front_end.store(reinterpret_cast<CloseFn>(::dlsym(handle, "tarovelo_close_controller")));
  const std::string icon = FindAppIcon(folder);
  int result = run(Title.c_str(), Url.c_str(), icon.c_str());
  g_close_front_end.store(nullptr);
  ::dlclose(handle);
  if (result != 1) Why = "no desktop display is available";
  return result == 1;
}

namespace {

std::atomic<bool> g_front_end_done{false};

// Waits for SIGINT/SIGTERM while a window is open and asks it to close, so
// a signal ends a desktop run through the same orderly shutdown.
void* SignalWatcher(void*) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (g_front_end_done.load()) return nullptr;
    if (CloseFn close = g_close_front_end.load()) close();
  }
}

}  // namespace

void RunDesktopShell(const std::string& Title, const std::string& Url, int Width, int Height) {
  const std::string url = WaitForEngineUrl(Url, kPortProbeBudgetMs);
  if (IsHeadlessMode()) {
    RunHeadless(url);
    return;
  }
  g_front_end_done.store(false);
  pthread_t watcher;
  bool watching = pthread_create(&watcher, nullptr, SignalWatcher, nullptr) == 0;

  std::string why;
  bool shown = RunWebViewWindow(Title, url, Width, Height) || RunControllerWindow(Title, url, why);

  g_front_end_done.store(true);
  if (watching) {
    pthread_kill(watcher, SIGTERM);  // wakes the watcher, which now just exits
    pthread_join(watcher, nullptr);
  }
  if (!shown) {
    std::printf("No desktop window is available (%s); running headless.\n", why.c_str());
    std::fflush(stdout);
    RunHeadless(url);
  }
}
