/*
 * Resolves the base URL of each outside service from one table whose rows pair an enumerator with
 * the environment variable that overrides it and the built-in default. Both public functions find
 * the row by a linear scan. ServiceBase reads the variable afresh on each call, so a changed
 * environment applies to the next request without a restart.
 */
#include "suite/integrations/service_bases.h"

#include "suite/core/helpers.h"

namespace {

struct TServiceBaseRow {
  TOutsideService Service;
  const char* Variable;
  const char* Default;
};

constexpr TServiceBaseRow kRows[] = {
    {TOutsideService::AfricasTalking, "VELKAN_AFRICASTALKING_BASE",
     "https://api.africastalking.com"},
    {TOutsideService::AfricasTalkingSandbox, "VELKAN_AFRICASTALKING_SANDBOX_BASE",
     "https://api.sandbox.africastalking.com"},
    {TOutsideService::Twilio, "VELKAN_TWILIO_BASE", "https://api.twilio.com"},
    {TOutsideService::Vonage, "VELKAN_VONAGE_BASE", "https://rest.nexmo.com"},
    {TOutsideService::ClickSend, "VELKAN_CLICKSEND_BASE", "https://rest.clicksend.com"},
    {TOutsideService::Resend, "VELKAN_RESEND_BASE", "https://api.resend.com"},
    {TOutsideService::SendGrid, "VELKAN_SENDGRID_BASE", "https://api.sendgrid.com"},
    {TOutsideService::Brevo, "VELKAN_BREVO_BASE", "https://api.brevo.com"},
    {TOutsideService::Mailgun, "VELKAN_MAILGUN_BASE", "https://api.mailgun.net"},
    {TOutsideService::Postmark, "VELKAN_POSTMARK_BASE", "https://api.postmarkapp.com"},
    {TOutsideService::MetaGraph, "VELKAN_META_GRAPH_BASE", "https://graph.facebook.com"},
    {TOutsideService::Paystack, "VELKAN_PAYSTACK_BASE", "https://api.paystack.co"},
    {TOutsideService::PayPalLive, "VELKAN_PAYPAL_LIVE_BASE", "https://api-m.paypal.com"},
    {TOutsideService::PayPalSandbox, "VELKAN_PAYPAL_SANDBOX_BASE",
     "https://api-m.sandbox.paypal.com"},
};

// Each lookup scans the table in order, so the table must hold a row for every enumerator. A
// missing row would quietly yield the first row's variable and default.
const TServiceBaseRow& Row(TOutsideService service) {
  for (const TServiceBaseRow& row : kRows)
    if (row.Service == service) return row;
  return kRows[0];  // unreachable: every enumerator has a row
}

}  // namespace

const char* ServiceBaseVariable(TOutsideService service) { return Row(service).Variable; }

std::string ServiceBase(TOutsideService service) {
  const TServiceBaseRow& row = Row(service);
  // Trimming first means a value of only spaces counts as unset and gives the default. A trailing
  // slash followed by spaces is still found and removed.
  std::string value = Trim(EnvText(row.Variable));
  if (value.empty()) return row.Default;
  if (value.back() == '/') value.pop_back();
  return value;
}
