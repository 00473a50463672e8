// The secret members of the SMS, e-mail and WhatsApp provider settings
// (provider API keys, auth tokens, access tokens). They never leave the
// engine in the clear: answers carry them masked, and a form that sends a
// masked or blank value back keeps the stored one.
#pragma once

#include <string>

#include "suite/core/json.h"

// True for a member name that holds a provider secret.
bool IsProviderSecretMember(const std::string& Name);

// `Config` with every secret member masked as TVelkanManager::MaskSecret does.
TJson MaskedProviderConfig(const TJson& Config);

// The provider settings object to store when `Incoming` replaces `Stored`:
// `Incoming` as it is, except that a secret member sent blank or as the mask
// of the stored value keeps the stored value.
TJson MergeProviderConfig(const TJson& Stored, const TJson& Incoming);
