// Limits on JSON text from outside the engine. The parser itself is
// iterative, but a document nested many thousands deep is copied and torn
// down recursively: 100,000 levels overflow a connection thread's stack.
// Nothing the engine reads or stores is legitimately nested beyond a few
// levels, so anything deeper than kMaxJsonDepth is refused before parsing.
#pragma once

#include <string_view>

#include "suite/core/json.h"

inline constexpr int kMaxJsonDepth = 64;

// The answer to a request body nested deeper than kMaxJsonDepth (status 400).
inline constexpr char kNestedTooDeeply[] = "The request is nested too deeply.";

// True when `text` opens more than `limit` arrays or objects inside one
// another. Counts brackets outside strings, so it errs on the safe side for
// text that is not valid JSON; linear in the length, no allocation.
bool JsonNestedDeeperThan(std::string_view text, int limit = kMaxJsonDepth);

// TJson::parse without exceptions: the discarded value for text that is not
// JSON or is nested deeper than kMaxJsonDepth. Every parse of text the
// engine did not just produce itself goes through here.
TJson ParseJsonLimited(std::string_view text);
