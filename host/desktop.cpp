#include "host/desktop.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/startup.h"
#include "platform/net.h"

namespace {

using CloseFn = void (*)();

// What the signal watcher and the front ends share, under g_front_end_mutex.
// A signal may come while no front end can be told to close (before the
// first one has started, while one fails and the next is loaded); it is
// remembered then, and the next front end is told at once.
std::mutex g_front_end_mutex;
CloseFn g_close_front_end = nullptr;  // the close hook of the front end now showing
bool g_stop_requested = false;        // a shutdown signal has arrived

// Makes `close` the hook the watcher calls; calls it at once when a signal
// came first. nullptr when the front end has returned.
void SetCloseHook(CloseFn close) {
  bool requested = false;
  {
    std::lock_guard<std::mutex> guard(g_front_end_mutex);
    g_close_front_end = close;
    requested = g_stop_requested;
  }
  if (close && requested) close();
}

bool StopRequested() {
  std::lock_guard<std::mutex> guard(g_front_end_mutex);
  return g_stop_requested;
}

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

// PNG before .ico at each place: GTK reads every PNG, but only the .ico
// files whose images are stored uncompressed, and an .ico made by today's
// tools usually holds PNG-compressed ones.
std::string FindAppIcon(const std::string& Folder) {
  for (const char* name : {"ui/app-icon.png", "ui/app-icon.ico"})
    if (FileExists(Folder + name)) return Folder + name;
  for (const std::string& folder : {Folder, Folder + "ui/"}) {
    for (const char* suffix : {".png", ".ico"}) {
      std::string hit = FirstWithSuffix(folder, suffix);
      if (!hit.empty()) return hit;
    }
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
  SetCloseHook(reinterpret_cast<CloseFn>(::dlsym(handle, "velkan_close_webview2")));
  int result = run(Title.c_str(), Url.c_str(), Width, Height, folder.c_str(), icon.c_str());
  SetCloseHook(nullptr);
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
  SetCloseHook(reinterpret_cast<CloseFn>(::dlsym(handle, "tarovelo_close_controller")));
  const std::string icon = FindAppIcon(folder);
  int result = run(Title.c_str(), Url.c_str(), icon.c_str());
  SetCloseHook(nullptr);
  ::dlclose(handle);
  if (result != 1) Why = "no desktop display is available";
  return result == 1;
}

namespace {

std::atomic<bool> g_front_end_done{false};

// Waits for SIGINT/SIGTERM during the desktop run and asks the window
// showing to close (or remembers the request for the next one, SetCloseHook),
// so a signal ends a desktop run through the same orderly shutdown.
void* SignalWatcher(void*) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (g_front_end_done.load()) return nullptr;
    CloseFn close = nullptr;
    {
      std::lock_guard<std::mutex> guard(g_front_end_mutex);
      g_stop_requested = true;
      close = g_close_front_end;
    }
    if (close) close();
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
  {
    std::lock_guard<std::mutex> guard(g_front_end_mutex);
    g_stop_requested = false;
  }
  pthread_t watcher;
  bool watching = pthread_create(&watcher, nullptr, SignalWatcher, nullptr) == 0;

  std::string why;
  bool shown = RunWebViewWindow(Title, url, Width, Height) ||
               (!StopRequested() && RunControllerWindow(Title, url, why));

  g_front_end_done.store(true);
  if (watching) {
    pthread_kill(watcher, SIGTERM);  // wakes the watcher, which now just exits
    pthread_join(watcher, nullptr);
  }
  // The watcher took the signal that ended the run; waiting for another
  // would keep a stopped engine running.
  if (!shown && !StopRequested()) {
    std::printf("No desktop window is available (%s); running headless.\n", why.c_str());
    std::fflush(stdout);
    RunHeadless(url);
  }
}
