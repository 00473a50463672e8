// Scheme-and-host base URLs of the outside services the suite calls. Each
// is a setting: the real service by default, replaced by its environment
// variable (for tests and self-hosted gateways). Callers append the
// service's fixed path.
#pragma once

#include <string>

enum class TOutsideService {
  AfricasTalking,
  AfricasTalkingSandbox,
  Twilio,
  Vonage,
  ClickSend,
  Resend,
  SendGrid,
  Brevo,
  Mailgun,
  Postmark,
  MetaGraph,
  Paystack,
  PayPalLive,
  PayPalSandbox,
};

// The service's base without a trailing '/'. The environment variable is
// read on every call; when it is set and not blank it wins, trimmed and with
// one trailing '/' removed. Thread-safe.
std::string ServiceBase(TOutsideService service);

// The environment variable that overrides `service` ("VELKAN_TWILIO_BASE").
const char* ServiceBaseVariable(TOutsideService service);
