// QueryParam on arbitrary query strings and names. The input's first line
// is the name, the rest the query.
#include "fuzz/fuzz_support.h"
#include "suite/core/helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::AsText(data, size);
  const std::string name(fuzz::TakeLine(rest));
  const std::string query(rest);

  const std::string value = QueryParam(query, name);
  fuzz::Check(value.find('&') == std::string::npos, "a value never spans a '&'");
  fuzz::Check(value.empty() || query.find("=" + value) != std::string::npos,
              "a value is text of the query after an '='");

  // A parameter written after another one is found by its own name, in
  // any letter case, however the query before it looks.
  if (name.find_first_of("=&") == std::string::npos && !EqualsNoCase(name, "_vlk_tok")) {
    const std::string planted = "v" + std::to_string(size);
    fuzz::Check(QueryParam("_vlk_tok=x&" + UpperAscii(name) + "=" + planted, name) == planted,
                "a planted parameter is found");
  }
  return 0;
}
