// The gate's refusal answers, spelled out once for the tests that check
// them word for word.
#pragma once

namespace gatetexts {

constexpr char kSignIn[] =
    R"({"ok":false,"rbacRequired":true,"error":"Please sign in with your staff account to perform this action."})";
constexpr char kRestricted[] =
    R"({"ok":false,"rbacDenied":true,"error":"This action is restricted by your administrator."})";
constexpr char kNoExport[] =
    R"({"ok":false,"rbacDenied":true,"error":"Your account does not have permission to export or download data."})";
constexpr char kReadOnly[] =
    R"({"ok":false,"rbacDenied":true,"error":"Your account has read-only access and cannot create or modify records."})";

}  // namespace gatetexts
