/*
 * Exception-free readers and writers over the suite's ordered JSON type: a wrong type gives a
 * fallback or nothing, parsing is depth-limited, and dumps replace bad UTF-8.
 */
#include "suite/core/json.h"

#include <cmath>
#include <limits>

#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"

std::string JsonText(const TJson& obj, const char* key) { return JsonTextOr(obj, key, ""); }

std::string JsonTextOr(const TJson& obj, const char* key, const std::string& fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  // A member of another type reads like a missing one: {"a":5} with key "a" gives the fallback.
  if (it == obj.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

bool JsonBool(const TJson& obj, const char* key, bool fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

std::optional<long long> JsonInteger(const TJson& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so this branch sees 5 as well as
  // 18446744073709551615; only values above 2^63-1 give nothing.
  if (it->is_number_unsigned()) {
    const auto v = it->get<unsigned long long>();
    if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      return std::nullopt;
    return static_cast<long long>(v);
  }
  if (it->is_number_integer()) return it->get<long long>();
  // 2^63 is the first double past the range of long long; -2^63 is inside.
  constexpr double kLimit = 9223372036854775808.0;
  // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4; NaN fails both comparisons below
  // and is refused.
  const double rounded = std::nearbyint(it->get<double>());  // ties to even
  if (!(rounded >= -kLimit && rounded < kLimit)) return std::nullopt;
  return static_cast<long long>(rounded);
}

bool JsonHas(const TJson& obj, const char* key) { return obj.is_object() && obj.contains(key); }

TJson ParseJsonObject(const std::string& text) {
  std::string trimmed = Trim(text);
  if (trimmed.empty()) return TJson::object();
  TJson doc = ParseJsonLimited(trimmed);
  if (doc.is_discarded() || !doc.is_object()) return TJson::object();
  return doc;
}

std::string DumpCompact(const TJson& doc) {
  return doc.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

std::string RefusalText(const std::string& Error, const TJson& Before) {
  TJson answer = TJson::object();
  answer["ok"] = false;
  // A member of Before named "error" is overwritten by Error but keeps its place in the order.
  for (auto it = Before.begin(); it != Before.end(); ++it) answer[it.key()] = it.value();
  answer["error"] = Error;
  return DumpCompact(answer);
}

std::string DumpPretty(const TJson& doc) {
  return doc.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n";
}

// rfind from position 0 can only match at the start, so this is a prefix test: "x_vlk" is false.
bool IsClientMemberName(const std::string& Name) { return Name.rfind("_vlk", 0) == 0; }

bool DropClientMembers(TJson& Object) {
  if (!Object.is_object()) return false;
  bool dropped = false;
  for (auto it = Object.begin(); it != Object.end();) {
    if (IsClientMemberName(it.key())) {
      // erase returns the next member, so the iterator moves on only when nothing was erased.
      it = Object.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  return dropped;
}
