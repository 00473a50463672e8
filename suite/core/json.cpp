#include "suite/core/json.h"

#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"

std::string JsonText(const TJson& obj, const char* key) { return JsonTextOr(obj, key, ""); }

std::string JsonTextOr(const TJson& obj, const char* key, const std::string& fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

bool JsonBool(const TJson& obj, const char* key, bool fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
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
  for (auto it = Before.begin(); it != Before.end(); ++it) answer[it.key()] = it.value();
  answer["error"] = Error;
  return DumpCompact(answer);
}

std::string DumpPretty(const TJson& doc) {
  return doc.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n";
}

bool IsClientMemberName(const std::string& Name) { return Name.rfind("_vlk", 0) == 0; }

bool DropClientMembers(TJson& Object) {
  if (!Object.is_object()) return false;
  bool dropped = false;
  for (auto it = Object.begin(); it != Object.end();) {
    if (IsClientMemberName(it.key())) {
      it = Object.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  return dropped;
}
