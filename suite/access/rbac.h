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

// One audit event may hold this many bytes: the staff file is read at every
// sign-in and save, and a few entries must not make it megabytes.
inline constexpr size_t kMaxAuditEventBytes = 2048;
inline constexpr char kAuditEventTooLong[] =
    R"({"ok":false,"error":"The audit entry is too long. Keep it under 2 KB (2,048 characters)."})";

// An error report is taken without a session, so its size is capped.
inline constexpr size_t kMaxErrorReportBytes = 16 * 1024;
inline constexpr char kErrorReportTooLarge[] =
    R"({"ok":false,"error":"The error report is too large. Send at most 16 KB."})";

// How long a session lives: ended after this long without a request, and
// this long after sign-in whatever its use. The RBAC document may set other
// values (sessionIdleHours, sessionMaxDays) within the bounds below.
inline constexpr int kDefaultSessionIdleHours = 12;
inline constexpr int kDefaultSessionMaxDays = 7;
inline constexpr int kMaxSessionIdleHours = 24 * 30;
inline constexpr int kMaxSessionMaxDays = 365;
inline constexpr char kSessionLimitsInvalid[] =
    R"({"ok":false,"error":"Session limits must be between 1 and 720 idle hours and between 1 and 365 days."})";

// The session limits of `Document` in hours: a missing member, or one that
// is not a number within its bounds, reads as its default.
double SessionIdleHours(const TJson& Document);
double SessionMaxHours(const TJson& Document);

// True for the paths the gate lets through without a session even with
// staff access on: sign-in, sign-out and the save of users (which checks the
// admin PIN itself), LAN discovery, error reports, and the configuration
// and information documents (whose handlers answer a reduced form to a
// caller without a session).
bool IsGateFreePath(const std::string& Path);

// The first rule that matches `Method` (trimmed, upper-cased) and `Path`.
TGateRule ClassifyGateRequest(const std::string& Method, const std::string& Path);

// A copy of a stored user fit to leave the engine: without `pinHash` and
// `pin`, with `hasPin` telling whether a PIN is set.
TJson PublicUser(const TJson& User);

// The 429 answer while PIN attempts are paused for `Seconds` more seconds;
// the interface shows `error` and may count down `retryAfterSeconds`.
std::string RbacThrottledAnswer(int Seconds);

// The 429 answer of any throttle: "Too many incorrect <What>. Please wait N
// second(s) before trying again." with `throttled` and `retryAfterSeconds`.
std::string ThrottledAnswer(const std::string& What, int Seconds);
