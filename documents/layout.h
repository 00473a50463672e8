// Internal to documents/: the word wrap behind WrapText and LabelLine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace documents {

// Word wrap of the trimmed text to `width` columns (UTF-8 characters).
// Lines after the first start with `indent` spaces; a word too long for an
// empty line is cut into pieces of the room left (at least 10). No line
// ends are added.
std::vector<std::string> WrapLines(std::string_view text, int width, int indent);

// 42 copies of `c` and CR LF.
std::string Rule(char c);

}  // namespace documents
