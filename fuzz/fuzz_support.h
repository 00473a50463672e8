// Small helpers the fuzz targets share: a scratch folder per process and
// the splitting of one fuzz input into the parts a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// A fresh private folder under $TMPDIR (else /dev/shm, else /tmp) named
// after `name`,
// removed with everything in it when the process exits normally. Aborts
// when it cannot be made: a target without its folder tests nothing.
std::string ScratchDir(const char* name);

// The fuzz input as text.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first '\n' of `rest` (a trailing '\r' dropped);
// `rest` moves past it. Without a '\n' the whole rest is the line.
std::string_view TakeLine(std::string_view& rest);

// Writes `bytes` to `path`, replacing it; aborts on failure.
void WriteFile(const std::string& path, std::string_view bytes);

// Aborts with `what` on stderr when `ok` is false: a broken property is a
// crash libFuzzer keeps, like a sanitizer report.
void Check(bool ok, const char* what);

}  // namespace fuzz
