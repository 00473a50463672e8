// A stand-in native window library whose entry point reports "not
// available", as when the web view runtime is missing.
extern "C" __attribute__((visibility("default"))) int velkan_run_webview2(const char*, const char*,
                                                                            int, int, const char*,
                                                                            const char*) {
  return 0;
}
