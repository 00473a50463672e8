// Plain-text layout for 80 mm thermal printers: 42 columns, CR LF.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "documents/common.h"
#include "documents/layout.h"
#include "documents/ureceipt.h"

using namespace documents;

namespace {

constexpr int kLabelWidth = 15;       // label column of a label/value line
constexpr int kValueWidth = 25;       // value column: 42 - 15 - ": "
constexpr int kMoneyLabelWidth = 28;  // money line: " " + label + amount
constexpr int kMoneyAmountWidth = 13;
constexpr int kMinWrapRoom = 10;  // a deep indent never leaves less than this

// Splits on spaces; runs of spaces give no empty words.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

}  // namespace

namespace documents {

std::vector<std::string> WrapLines(std::string_view text, int width, int indent) {
  std::vector<std::string> lines;
  const std::string prefix(static_cast<size_t>(std::max(indent, 0)), ' ');
  std::string cur;
  size_t curLen = 0;
  bool curHasWord = false;

  // Puts `word` at the start of a fresh line, cutting it into pieces of the
  // room left after that line's prefix while it is too long for one line.
  auto startLine = [&](std::string_view word) {
    for (;;) {
      std::string pre = lines.empty() ? std::string() : prefix;
      size_t room =
          static_cast<size_t>(std::max(width - static_cast<int>(pre.size()), kMinWrapRoom));
      // Only the piece is measured, never the whole rest of the word:
      // counting the rest for every piece made a long word cost its length
      // squared.
      std::string_view piece = Utf8Prefix(word, room);
      if (piece.size() == word.size()) {
        cur = pre + std::string(word);
        curLen = Utf8Length(cur);
        curHasWord = true;
        return;
      }
      lines.push_back(pre + std::string(piece));
      word.remove_prefix(piece.size());
    }
  };

  for (std::string_view word : Words(Trim(text))) {
    size_t wordLen = Utf8Length(word);
    if (!curHasWord) {
      startLine(word);
    } else if (curLen + 1 + wordLen <= static_cast<size_t>(width)) {
      cur += ' ';
      cur += word;
      curLen += 1 + wordLen;
    } else {
      lines.push_back(cur);
      curHasWord = false;
      startLine(word);
    }
  }
  if (curHasWord) lines.push_back(cur);
  return lines;
}

std::string Rule(char c) { return std::string(TReceiptFormatter::kLineWidth, c) + kCrLf; }

}  // namespace documents

std::string TReceiptFormatter::PadText(std::string_view text, int width) {
  if (width <= 0) return {};
  size_t n = static_cast<size_t>(width);
  size_t len = Utf8Length(text);
  if (len >= n) return std::string(Utf8Prefix(text, n));
  return std::string(text) + std::string(n - len, ' ');
}

std::string TReceiptFormatter::WrapText(std::string_view text, int indent) {
  std::string out;
  for (const std::string& line : WrapLines(text, kLineWidth, indent)) {
    out += line;
    out += kCrLf;
  }
  return out;
}

std::string TReceiptFormatter::CenterLines(std::string_view text) {
  std::string out;
  for (const std::string& wrapped : WrapLines(text, kLineWidth, 0)) {
    std::string_view line = Trim(wrapped);
    if (line.empty()) continue;
    int pad = (kLineWidth - static_cast<int>(Utf8Length(line))) / 2;
    out += std::string(static_cast<size_t>(std::max(pad, 0)), ' ');
    out += line;
    out += kCrLf;
  }
  return out;
}

std::string TReceiptFormatter::LabelLine(std::string_view label, std::string_view value) {
  const std::string prefix = PadText(Trim(label), kLabelWidth) + ": ";
  if (Trim(value).empty()) return prefix + "-" + kCrLf;
  const std::string continuation(static_cast<size_t>(kLabelWidth + 2), ' ');
  std::string out;
  bool first = true;
  for (const std::string& line : WrapLines(value, kValueWidth, 0)) {
    out += first ? prefix : continuation;
    out += line;
    out += kCrLf;
    first = false;
  }
  return out;
}

std::string TReceiptFormatter::MoneyLine(std::string_view label, double amount) {
  std::string money = Money(amount);
  size_t len = money.size();  // ASCII only
  std::string amountCol =
      len < kMoneyAmountWidth ? std::string(kMoneyAmountWidth - len, ' ') + money : money;
  return " " + PadText(Utf8Prefix(Trim(label), kMoneyLabelWidth), kMoneyLabelWidth) + amountCol +
         kCrLf;
}
