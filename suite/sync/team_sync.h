// Team sync settings as the sync operations and the background pass read
// them from the integrations document.
#pragma once

#include <string>

#include "suite/core/json.h"

// A room code or pass key shorter than this (after trimming) is not usable.
inline constexpr int kMinSyncCredentialChars = 4;

// The stored pass key in plain text. It is kept sealed with the per-user
// secret store; a plain value (saved through the settings route) is
// returned as it is, and one that cannot be opened (another user's key, a
// lost key file) reads as empty, so sync asks for it again.
std::string StoredSyncPasskey(const TJson& Integrations);

// True when the automatic push of the background pass is due: cloud sync
// on, and a usable stored room code and pass key.
bool CloudSyncDue(const TJson& Integrations);

// Characters of a UTF-8 text (continuation bytes not counted).
int Utf8Length(const std::string& Text);
