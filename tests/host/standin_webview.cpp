// A stand-in native window library whose entry point reports "not
// available", as when the web view runtime is missing. With
// STANDIN_WEBVIEW_MARKER set it first creates that file and takes
// STANDIN_WEBVIEW_DELAY_MS to give up, like a runtime that is slow to fail,
// so a test can send a signal while no window is showing.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" __attribute__((visibility("default"))) int velkan_run_webview2(const char*, const char*,
                                                                            int, int, const char*,
                                                                            const char*) {
  if (const char* marker = std::getenv("STANDIN_WEBVIEW_MARKER")) {
    const char* delay = std::getenv("STANDIN_WEBVIEW_DELAY_MS");
    ::close(::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay ? std::atoi(delay) : 0));
  }
  return 0;
}
