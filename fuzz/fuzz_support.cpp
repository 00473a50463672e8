#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace fuzz {

namespace {

// Never destroyed: the exit handler that reads it may run after the
// destructors of function-local statics.
std::vector<std::string>& Scratch() {
  static auto* dirs = new std::vector<std::string>();
  return *dirs;
}

void RemoveScratch() {
  std::error_code ec;
  for (const std::string& dir : Scratch()) std::filesystem::remove_all(dir, ec);
}

}  // namespace

std::string ScratchDir(const char* name) {
  // The stores sync every write to disk; in memory (/dev/shm) that costs
  // nothing, and several targets write on every input.
  const char* tmp = getenv("TMPDIR");
  std::string root = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = root + "/tarovelo-" + name + "-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(RemoveScratch); });
  Scratch().push_back(pattern);
  return pattern;
}

std::string_view TakeLine(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: property broken: %s\n", what);
  std::abort();
}

}  // namespace fuzz
