#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "suite/core/helpers.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr char kProfileSaved[] = "Business details & Tax PIN saved.";
constexpr char kCustomerSaved[] = "Customer saved for instant recall!";
constexpr char kNoCustomerName[] = R"({"ok":false,"error":"Enter customer name."})";
constexpr char kProfileTooLarge[] =
    R"({"ok":false,"error":"The business profile is too large to save. Keep its details short (64 KB in all)."})";

// The members the interface's profile form edits. They are always stored
// (as text); other members only while they are plain values.
constexpr const char* kProfileMembers[] = {"tradingName", "kraPin",  "phone",
                                           "email",       "address", "website"};

}  // namespace

bool IsKnownProfileMember(const std::string& Name) {
  for (const char* known : kProfileMembers)
    if (Name == known) return true;
  return false;
}

namespace {

// "CUST-" + local yyyymmddhhnnsszzz (17 digits, milliseconds last).
std::string NewCustomerId() {
  auto now = platform::Now();
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char millis[8];
  std::snprintf(millis, sizeof millis, "%03d", static_cast<int>(ms));
  return "CUST-" + platform::FormatLocal(now, "%Y%m%d%H%M%S") + millis;
}

// Every element that is an object and that `keep` accepts, in order; other
// kinds of element are dropped on the way.
template <typename Keep>
TJson FilterCustomers(const TJson& list, Keep keep) {
  TJson out = TJson::array();
  for (const auto& item : list)
    if (item.is_object() && keep(item)) out.push_back(item);
  return out;
}

}  // namespace

std::string TVelkanManager::HandleBusinessProfile(const std::string& Method, const TJson& Body,
                                                  int& Status) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  Status = 200;
  TJson profile = LoadBusinessProfile();
  const bool save = Method == "POST";
  if (save) {
    const size_t before = DumpCompact(profile).size();
    // Every member is stored as trimmed text; a value of another JSON type
    // becomes an empty string rather than being kept in a shape the
    // interface does not expect. Objects and arrays under other names are
    // not profile details at all, and client members are never stored.
    for (const auto& [key, value] : Body.items()) {
      if (IsClientMemberName(key)) continue;
      if (value.is_structured() && !IsKnownProfileMember(key)) continue;
      profile[key] = value.is_string() ? Trim(value.get<std::string>()) : std::string();
    }
    // NOTE: a save that does not make an oversized profile larger still
    // goes through, so whatever is stored can always be shortened.
    const size_t after = DumpCompact(profile).size();
    if (after > kMaxBusinessProfileBytes && after > before) {
      Status = 413;
      return kProfileTooLarge;
    }
    SaveStore(kBusinessFile, profile);
  }
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["profile"] = profile;
  if (save) answer["message"] = kProfileSaved;
  return DumpCompact(answer);
}

std::string TVelkanManager::HandleCustomers(const std::string& Method, const std::string& Query,
                                            const TJson& Body, int& Status) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  Status = 200;
  TJson list = LoadCustomers();
  TJson answer = TJson::object();
  answer["ok"] = true;

  if (Method == "GET") {
    answer["customers"] = list;
    return DumpCompact(answer);
  }

  if (Method == "DELETE" ||
      (Method == "POST" && EqualsNoCase(Trim(JsonText(Body, "action")), "delete"))) {
    std::string id = Trim(QueryParam(Query, "id"));
    if (id.empty()) id = Trim(JsonText(Body, "id"));
    TJson kept = FilterCustomers(list, [&](const TJson& c) { return JsonText(c, "id") != id; });
    SaveStore(kCustomersFile, kept);
    answer["customers"] = kept;
    return DumpCompact(answer);
  }

  std::string name = Trim(JsonText(Body, "name"));
  if (name.empty()) {
    Status = 422;
    return kNoCustomerName;
  }
  std::string id = Trim(JsonText(Body, "id"));
  if (id.empty()) {
    // Two customers added within one millisecond (two desks, a program)
    // would share the clock's id and the second would replace the first.
    const std::string base = NewCustomerId();
    id = base;
    for (int n = 2; std::any_of(list.begin(), list.end(),
                                [&](const TJson& c) {
                                  return c.is_object() && JsonText(c, "id") == id;
                                });
         ++n)
      id = base + "-" + std::to_string(n);
  }
  std::string phone = Trim(JsonText(Body, "phone"));

  TJson customer = TJson::object();
  customer["id"] = id;
  customer["name"] = name;
  customer["phone"] = phone;
  customer["email"] = Trim(JsonText(Body, "email"));
  customer["kraPin"] = UpperAscii(Trim(JsonText(Body, "kraPin")));
  customer["address"] = Trim(JsonText(Body, "address"));
  customer["nfcTag"] = UpperAscii(Trim(JsonText(Body, "nfcTag")));
  customer["notes"] = Trim(JsonText(Body, "notes"));
  customer["updatedAt"] = platform::LocalTimestamp();

  // The saved customer goes to the top and replaces its earlier entry: the
  // same id, or the same person (name in any case, identical phone text).
  TJson saved = TJson::array();
  saved.push_back(customer);
  TJson rest = FilterCustomers(list, [&](const TJson& c) {
    bool same_id = JsonText(c, "id") == id;
    bool same_person = EqualsNoCase(JsonText(c, "name"), name) && JsonText(c, "phone") == phone;
    return !same_id && !same_person;
  });
  for (auto& c : rest) saved.push_back(std::move(c));
  SaveStore(kCustomersFile, saved);

  answer["customer"] = customer;
  answer["customers"] = saved;
  answer["message"] = kCustomerSaved;
  return DumpCompact(answer);
}
