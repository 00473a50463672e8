// The suite's JSON type and the tolerant readers every suite operation uses
// for request bodies and stored documents.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Member order is part of every suite document, so the suite uses the
// insertion-ordered flavour throughout.
using TJson = nlohmann::ordered_json;

// The member `key` of `obj` when `obj` is an object and the member a JSON
// string; otherwise empty text. Not trimmed.
std::string JsonText(const TJson& obj, const char* key);

// The member `key` when it is a JSON string, else `fallback`.
std::string JsonTextOr(const TJson& obj, const char* key, const std::string& fallback);

// The member `key` when it is a JSON Boolean, else `fallback`.
bool JsonBool(const TJson& obj, const char* key, bool fallback);

// The member `key` as a whole number: an integer as it is, a number with a
// fraction rounded half to even. Nothing when the member is missing, is not
// a JSON number, or is a number no 64-bit integer holds (1e300, an unsigned
// value past 2^63-1): converting those would be undefined, so every caller
// treats them as it treats a missing member. Callers clamp to their own
// range afterwards.
std::optional<long long> JsonInteger(const TJson& obj, const char* key);

// True when `obj` is an object that has `key` (any type).
bool JsonHas(const TJson& obj, const char* key);

// Parses `text` without exceptions; a parse error or a value that is not an
// object gives an empty object. Surrounding blanks are ignored.
TJson ParseJsonObject(const std::string& text);

// Compact text of `doc`; invalid UTF-8 in strings is replaced, never thrown.
// The stores are written in this form: indentation grows a deeply nested
// document by two bytes per level on every line.
std::string DumpCompact(const TJson& doc);

// The refusal envelope as compact text: "ok" false, then the members of
// `Before` in their order ({"paid":false}, {"httpStatus":502}), then
// "error" with `Error`. Every suite operation refuses in this shape.
std::string RefusalText(const std::string& Error, const TJson& Before = TJson::object());

// Indented (2 spaces) text of `doc` with a final newline, the form older
// versions wrote their stores in (still read); invalid UTF-8 is replaced.
std::string DumpPretty(const TJson& doc);

// True for a member name the interface adds to a request for its own use
// (`_vlkToken`, the session token, and any other name starting with "_vlk").
// Such members are never stored and never acted on.
bool IsClientMemberName(const std::string& Name);

// Removes every top-level member of `Object` whose name IsClientMemberName;
// a value that is not an object is left alone. True when one was removed.
bool DropClientMembers(TJson& Object);
