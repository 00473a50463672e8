// Owner and crew alerts: the evening digest of each owner's vehicles, the
// payout message and the certificate reminders, told by SMS (or WhatsApp).
//
// The pure part (settings, numbers, templates, message parts, composing
// from the books) needs only the store; TAlertsEngine adds the sending, the
// once-only claims, the log with its one retry, and the due check the
// scheduler thread runs.
//
// Threads: TAlertsEngine takes the fleet lock it is given around every
// store access and lets it go while a message is out, so a slow gateway
// never holds up the clerks. Never call it with that lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "suite/sync/threads.h"

class TFleetDB;
class TVelkanManager;

namespace alerts {

using Json = nlohmann::ordered_json;

// A message part: 160 GSM-7 characters alone, 153 in a longer message
// (the rest carries the joining header); 70 / 67 for any other text.
constexpr int kMaxDigestParts = 2;
// A failed send is tried once more this long after.
constexpr int kRetryMinutes = 15;
// Days before an expiry that the owner and crew are reminded.
constexpr int kFirstReminderDays = 7;
constexpr int kLastReminderDays = 1;

struct TAlertSettings {
  bool DigestEnabled = false;
  std::string DigestTime = "20:00";  // "hh:mm" in the engine's clock
  bool PayoutEnabled = false;
  bool ExpiryEnabled = false;
  std::string Channel = "sms";  // "sms", "modem" or "whatsapp"
  // By kind: "digest", "payout", "expiry7", "expiry1", "grounded", "test".
  std::map<std::string, std::string> Templates;
  std::vector<std::string> OptOutPhones;  // normalised ("2547...")
  // When each kind was last switched on: the digest's day, and the
  // timestamps before which payouts and expiries are not told.
  std::string DigestSince;
  std::string PayoutSince;
  std::string ExpirySince;
};

// The kinds a template exists for, in the order the settings list them.
const std::vector<std::string>& TemplateKinds();
// The template of `kind` the office has not changed.
std::string DefaultTemplate(const std::string& kind);

// Stored settings, defaults for what was never saved. Reads throw.
TAlertSettings LoadSettings(TFleetDB& db);
void SaveSettings(TFleetDB& db, const TAlertSettings& settings);
// Applies the members `body` carries; false with a sentence (nothing
// changed) when one is unusable. A switch turned on records `now`.
bool ApplySettings(const Json& body, platform::Clock::time_point now, TAlertSettings& settings,
                   std::string& error);
Json SettingsJson(const TAlertSettings& settings);

// "+2547XXXXXXXX" / "+2541XXXXXXXX" for a Kenyan mobile number in any of
// its usual spellings; nothing for anything else.
std::optional<std::string> InternationalPhone(const std::string& phone);
bool OptedOut(const TAlertSettings& settings, const std::string& phone);

// SMS parts `text` takes (0 for an empty text).
int SmsParts(const std::string& text);
// Replaces every "{name}" of `values` in `templ`; unknown names stay.
std::string Render(const std::string& templ, const std::map<std::string, std::string>& values);
// Whole shillings without ".00": "3,000", "2,512.50".
std::string SmsMoney(double amount);

// One of an owner's active vehicles on a working day.
struct TOwnerVehicleDay {
  int32_t VehicleId = 0;
  std::string PlateNo;  // display form
  double GrossKES = 0;
  double NetKES = 0;        // the owner's net of the day's live postings
  double ShortfallKES = 0;  // the crew's shortfall of the day
  double BalanceKES = 0;    // the owner's payable balance now
  int32_t Postings = 0;
};

// An owner (matched on the normalised phone, else the name) and their
// active vehicles on the day, by plate.
struct TOwnerDay {
  std::string Key;  // "p:<phone>" or "n:<NAME>"
  std::string Name;
  std::string Phone;  // as registered
  std::vector<TOwnerVehicleDay> Vehicles;
};

// Every owner with an active vehicle, with that day's figures, by name.
std::vector<TOwnerDay> OwnerDays(TFleetDB& db, const std::string& day);
// The owner whose normalised phone (else name) is `owner`; nothing when
// none has an active vehicle.
std::optional<TOwnerDay> OwnerDayOf(TFleetDB& db, const std::string& owner, const std::string& day);
// The digest of one owner: the template with the totals and the vehicle
// list in {plate}; a list that would need more than kMaxDigestParts parts
// is shortened, then summarised.
std::string ComposeDigest(const TOwnerDay& owner, const std::string& day,
                          const TAlertSettings& settings);

// What `kind` would say to the owner `ownerPhone` (phone, else name) on
// `day`: the real digest, or the other kinds with the owner's first vehicle
// and made-up event figures. False with a sentence when no such owner has
// an active vehicle. Reads the store: call under the fleet lock.
bool PreviewText(TFleetDB& db, const std::string& ownerPhone, const std::string& kind,
                 const std::string& day, std::string& text, std::string& error);

// One message ready to go.
struct TOutgoing {
  std::string Kind;
  std::string Phone;  // as registered
  std::string Text;
  std::string Owner;  // for the answers that list what was skipped
};

// What the channel made of one message.
struct TSendResult {
  bool Sent = false;
  std::string Answer;  // the provider's answer (or the refusal), shortened
};
using TSender = std::function<TSendResult(const std::string& channel, const std::string& phone,
                                          const std::string& text)>;

// The tally of a batch of messages.
struct TBatch {
  int Owners = 0;
  int Sent = 0;
  int Failed = 0;  // first attempt failed (a retry is due) or the retry failed
  int Skipped = 0;
  int AlreadySent = 0;
  Json SkippedList = Json::array();  // {"owner","phone","reason"}
};

// Sends through the suite's messaging: "sms" the configured SMS provider,
// else (when its settings refuse the message) the GSM modem; "modem" the
// modem; "whatsapp" the configured WhatsApp provider. `manager` must
// outlive the sender. Blocks for the exchange.
TSender SuiteSender(TVelkanManager& manager);

class TAlertsEngine {
 public:
  // `db` and `fleetLock` must outlive the engine. The clock is
  // platform::Now(), which tests pin.
  TAlertsEngine(TFleetDB& db, std::mutex& fleetLock, TSender sender);
  ~TAlertsEngine();

  // The day's digest to every owner not told that day yet (once per owner
  // and day, across restarts).
  TBatch DigestNow(const std::string& day);
  // One message of `kind` with sample figures to `phone`.
  TBatch SendTest(const std::string& phone, const std::string& kind);
  // Everything due now: retries whose time has come, the digest once
  // DigestTime has passed, payout messages, certificate reminders.
  TBatch RunDue();

  // The scheduler thread: RunDue every `everyMs`, until Stop (the
  // destructor stops it too). Start twice does nothing.
  void Start(int everyMs = 30000);
  void Stop();

 private:
  // Claims under the lock are made by the callers; this sends, logs and
  // counts, taking the lock only to log.
  void Deliver(const std::vector<TOutgoing>& messages, const TAlertSettings& settings,
               TBatch& batch);
  void RetryDue(TBatch& batch);

  TFleetDB& Db;
  std::mutex& FleetLock;
  TSender Sender;
  std::mutex RunMutex;  // one RunDue / DigestNow at a time
  TStopSignal StopSignal;
  std::thread Thread;
};

}  // namespace alerts
