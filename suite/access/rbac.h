// Free helpers of staff access control that need no manager: the request
// gate's decision table, the public form of a user, and the fixed texts.
#pragma once

#include <string>

#include "suite/core/json.h"
#include "suite/core/labels.h"


inline constexpr char kRbacSignInRequired[] =
    R"({"ok":false,"rbacRequired":true,"error":"Please sign in with your staff account to perform this action."})";
inline constexpr char kRbacRestricted[] =
    R"({"ok":false,"rbacDenied":true,"error":"This action is restricted by your administrator."})";
inline constexpr char kRbacNoExport[] =
    R"({"ok":false,"rbacDenied":true,"error":"Your account does not have permission to export or download data."})";
inline constexpr char kRbacReadOnly[] =
    R"({"ok":false,"rbacDenied":true,"error":"Your account has read-only access and cannot create or modify records."})";

// Which rule of the gate decides a request of a signed-in account.
enum class TGateRule {
  Delete,    // canDelete
  Settings,  // canManageSettings
  Export,    // canExport or canManageSettings
  Write,     // canCreate or canEdit
  Open,      // no permission needed
};

// True for the paths the gate never checks (sign-in itself, the state
// document, the suite's public information).
bool IsGateFreePath(const std::string& Path);

// True when a caller without a session is refused: every method but GET,
// and the backup and sync export routes even for GET. `Method` upper-cased.
bool GateNeedsSession(const std::string& Method, const std::string& Path);

// The first rule that matches `Method` (trimmed, upper-cased) and `Path`.
TGateRule ClassifyGateRequest(const std::string& Method, const std::string& Path);

// A copy of a stored user fit to leave the engine: without `pinHash` and
// `pin`, with `hasPin` telling whether a PIN is set.
TJson PublicUser(const TJson& User);

// The 429 answer while PIN attempts are paused for `Seconds` more seconds;
// the interface shows `error` and may count down `retryAfterSeconds`.
std::string RbacThrottledAnswer(int Seconds);
