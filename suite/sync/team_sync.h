// Team sync settings as the sync operations and the background pass read
// them from the integrations document.
#pragma once

#include <cstddef>
#include <string>

#include "suite/core/json.h"
#include "suite/core/request.h"

// A room code or pass key shorter than this (after trimming) is not usable.
inline constexpr size_t kMinSyncCredentialChars = 4;

// The stored pass key in plain text. It is kept sealed with the per-user
// secret store; a plain value (saved through the settings route) is
// returned as it is, and one that cannot be opened (another user's key, a
// lost key file) reads as empty, so sync asks for it again.
std::string StoredSyncPasskey(const TJson& Integrations);

// True when the automatic push of the background pass is due: cloud sync
// on, and a usable stored room code and pass key.
bool CloudSyncDue(const TJson& Integrations);

// The request a mobile action asks for: method (default POST, trimmed,
// upper case), path (trimmed) and body (an object as its JSON text, a string
// as it is, else "{}"). False with a sentence in `Reason` when it cannot be
// replayed: not an object, or a path that is not an engine API route or
// lies under the sync routes.
bool ReadMobileAction(const TJson& Action, TLocalRequest& Request, std::string& Reason);

// True when a replayed action counts as merged: the route answered 2xx and
// its envelope did not say "ok" or "success" false.
bool ReplayMerged(const TLocalAnswer& Answer);

// The sentence shown for an answer that was not a merge: the answer's own
// error (or message), else its HTTP status, else that nothing answered.
std::string ReplayRefusalReason(const TLocalAnswer& Answer);

// One entry of the sync rejects store for `Action` as it came (any JSON
// value), read as `Request`, refused with `Answer` (Status 0: never sent
// or not answered) for `Reason`: id, source, receivedAt, method, path,
// action, status, error, answer (its first 4,000 characters), attempts 1,
// lastTriedAt. Reads the engine clock.
TJson NewSyncReject(const TJson& Action, const TLocalRequest& Request, const std::string& Source,
                    const TLocalAnswer& Answer, const std::string& Reason);
