// The vendor support channel: support tickets (kept in the ticket store and
// resent until the vendor service takes them), provider requests (tickets
// with a fixed shape) and error reports caught by the interface.
#include <exception>
#include <vector>

#include "platform/clock.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr char kVendorContactEmail[] = "support@velkancode.com";
// Where a provider request without an e-mail contact is answered from.
constexpr char kProviderRequestEmail[] = "providers@velkancode.com";

constexpr char kTicketPath[] = "/api/suite/support-ticket";
constexpr char kErrorReportPath[] = "/api/suite/error-report";

// Unsent error reports kept for the next pass; the newest are kept, since
// an interface left running offline may report the same fault many times.
constexpr size_t kErrorReportLimit = 50;

// True when the vendor service said it took what was sent: an object whose
// ok is true. A busy proxy's 503 page, {"ok":false} or an empty answer is
// not delivery.
bool VendorTook(const std::string& answer) {
  return JsonBool(ParseJsonLimited(answer), "ok", false);
}

std::string Field(const TJson& body, const char* key) { return Trim(JsonText(body, key)); }

bool SyncedFlag(const TJson& entry) { return JsonBool(entry, "synced", false); }

// What the vendor's support service learns of every installation that
// writes to it, first in every ticket and error report.
TJson VendorRecord(const std::string& slug, const std::string& name, const std::string& machine) {
  TJson record = TJson::object();
  record["app_slug"] = slug;
  record["app_name"] = name;
  record["app_version"] = kSuiteVersion;
  record["os"] = PlatformName();
  record["machine_id"] = machine;
  return record;
}

}  // namespace

std::string TVelkanManager::HandleSupportTicket(const TJson& Body) {
  std::string name = Field(Body, "name");
  std::string email = Field(Body, "email");
  std::string phone = Field(Body, "phone");
  std::string subject = Field(Body, "subject");
  std::string message = Field(Body, "message");
  if (name.empty() || message.empty())
    return RefusalText("Please enter your name and describe how we can help.");
  if (email.empty() && phone.empty())
    return RefusalText("Please include your email or WhatsApp phone so we can reply.");
  if (subject.empty()) subject = AppName + " In-App Support Request";

  TJson ticket = VendorRecord(AppSlug, AppName, MachineId);
  ticket["name"] = name;
  ticket["email"] = email;
  ticket["phone"] = phone;
  ticket["subject"] = subject;
  ticket["message"] = message;
  std::string ticket_ref = "TCK-LOCAL-" + platform::FormatLocal(platform::Now(), "%H%M%S");

  std::string answer;
  bool synced = RequestJson("POST", VendorApiBase() + kTicketPath, DumpCompact(ticket), answer);
  if (synced) {
    TJson reply = ParseJsonLimited(answer);
    if (reply.is_discarded()) {
      synced = false;
    } else if (reply.is_object()) {
      if (JsonBool(reply, "ok", false)) {
        std::string vendor_ref = JsonText(reply, "ticket_ref");
        if (!vendor_ref.empty()) ticket_ref = vendor_ref;
      } else {
        synced = false;
      }
    }
    // Valid JSON that is not an object: the service took the ticket.
  }

  ticket["ticketRef"] = ticket_ref;
  ticket["synced"] = synced;
  ticket["createdAt"] = platform::FormatLocal(platform::Now(), "%Y-%m-%d %H:%M");
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TJson store = LoadArrayStore(kTicketsFile);
    store.insert(store.begin(), ticket);
    SaveStore(kTicketsFile, store);
  }
  TJson answer_doc = TJson::object();
  answer_doc["ok"] = true;
  answer_doc["synced"] = synced;
  answer_doc["ticketRef"] = ticket_ref;
  return DumpCompact(answer_doc);
}

std::string TVelkanManager::HandleProviderRequest(const TJson& Body, int& Status) {
  Status = 200;
  std::string channel = Field(Body, "channel");
  if (channel.empty()) channel = "SMS";
  std::string provider = Field(Body, "providerName");
  std::string country = Field(Body, "country");
  std::string contact = Field(Body, "contact");
  std::string notes = Field(Body, "notes");
  if (provider.empty()) {
    Status = 422;
    return RefusalText("Enter the provider name you would like us to add.");
  }
  std::string name = Field(Body, "businessName");
  if (name.empty()) name = AppName + " User";
  std::string subject = "[PROVIDER REQUEST] " + channel + ": " + provider;
  if (!country.empty()) subject += " (" + country + ")";

  TJson ticket = TJson::object();
  ticket["name"] = name;
  ticket["phone"] = contact;
  ticket["email"] = contact.find('@') != std::string::npos ? contact : kProviderRequestEmail;
  ticket["subject"] = subject;
  ticket["message"] = "Channel: " + channel + " | Provider: " + provider + " | Region: " + country +
                      " | Contact: " + contact + " | Notes: " + notes;
  return HandleSupportTicket(ticket);
}

std::string TVelkanManager::HandleErrorReport(const TJson& Body) {
  std::string section = Field(Body, "section");
  std::string error = Field(Body, "error_message");
  TJson report = VendorRecord(AppSlug, AppName, MachineId);
  report["section"] = section.empty() ? "workspace" : section;
  report["error_message"] = error.empty() ? "Unexpected display issue" : error;
  report["error_stack"] = Field(Body, "error_stack");
  report["url"] = Field(Body, "url");
  report["user_agent"] = Field(Body, "user_agent");

  std::string answer;
  const bool sent =
      RequestJson("POST", VendorApiBase() + kErrorReportPath, DumpCompact(report), answer) &&
      VendorTook(answer);
  if (!sent) {
    // Kept, as the answer promises, and sent again by the background pass.
    report["synced"] = false;
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TJson store = LoadArrayStore(kErrorReportsFile);
    store.insert(store.begin(), report);
    while (store.size() > kErrorReportLimit) store.erase(store.size() - 1);
    try {
      SaveStore(kErrorReportsFile, store);
    } catch (const std::exception&) {
      // The report is about another failure already shown on the screen;
      // a full disk must not turn it into a second one.
    }
  }
  TJson reply = TJson::object();
  reply["ok"] = true;
  reply["sent"] = sent;
  reply["message"] = sent
                         ? std::string("Our team at ") + kVendorContactEmail + " has been notified."
                         : std::string("Error saved locally; will notify ") + kVendorContactEmail +
                               " when back online.";
  return DumpCompact(reply);
}

void TVelkanManager::SyncTickets() {
  ResendStored(kTicketsFile, kTicketPath, /*DropDelivered=*/false);
  ResendStored(kErrorReportsFile, kErrorReportPath, /*DropDelivered=*/true);
}

// The resend runs without Lock, so an entry saved meanwhile must survive.
// The pass therefore never writes back the copy it read: after the network
// exchange it reloads the store under Lock and marks (or drops) exactly
// those entries equal to one it delivered (one entry per delivery). New
// entries, and entries changed in between, are left as they are.
void TVelkanManager::ResendStored(const char* StoreFile, const char* VendorPath,
                                  bool DropDelivered) {
  std::vector<TJson> pending;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    for (const TJson& entry : LoadArrayStore(StoreFile))
      if (entry.is_object() && !SyncedFlag(entry)) pending.push_back(entry);
  }
  if (pending.empty()) return;

  std::vector<TJson> delivered;
  const std::string url = VendorApiBase() + VendorPath;
  for (const TJson& entry : pending) {
    std::string answer;
    if (RequestJson("POST", url, DumpCompact(entry), answer) && VendorTook(answer))
      delivered.push_back(entry);
  }
  if (delivered.empty()) return;

  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson store = LoadArrayStore(StoreFile);
  bool changed = false;
  for (const TJson& sent : delivered) {
    for (auto it = store.begin(); it != store.end(); ++it) {
      if (!it->is_object() || SyncedFlag(*it) || *it != sent) continue;
      if (DropDelivered)
        store.erase(it);
      else
        (*it)["synced"] = true;
      changed = true;
      break;
    }
  }
  if (!changed) return;
  try {
    SaveStore(StoreFile, store);
  } catch (const std::exception&) {
    // The pass has no one to tell; the entries stay unsynced and the next
    // pass sends them again (the vendor sees them twice, none is lost).
  }
}
