/*
 * A linear bracket-depth scan, and the exception-free parse that runs it first.
 */
#include "suite/core/json_limits.h"

bool JsonNestedDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

TJson ParseJsonLimited(std::string_view text) {
  if (JsonNestedDeeperThan(text)) return TJson(TJson::value_t::discarded);
  return TJson::parse(text, nullptr, false);
}
