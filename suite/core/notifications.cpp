/*
 * Desktop notifications and their log. Notify trims its input and always logs through
 * AppendNotification. It then shows the message unless notifications are off and Force is false.
 * HandleNotify maps a request body onto Notify.
 */
#include "platform/clock.h"
#include "platform/notify.h"
#include "suite/core/helpers.h"
#include "suite/core/store_files.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr size_t kNotificationLogLimit = 25;
constexpr int kDesktopLimitMs = 4500;
constexpr char kDefaultNotifyBody[] = "Desktop & mobile notification channel active.";

}  // namespace

bool TVelkanManager::Notify(const std::string& Title, const std::string& Body, bool Force,
                            const std::string& Kind) {
  std::string title = Trim(Title);
  std::string body = Trim(Body);
  if (title.empty()) title = AppName;
  // A blank body returns false before anything is logged.
  if (body.empty()) return false;

  bool enabled;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    // A missing or non-Boolean setting counts as on.
    enabled = JsonBool(LoadIntegrations(), "notificationsEnabled", true);
  }
  // The log is the record of what happened; it is written whether or not
  // the desktop shows anything.
  AppendNotification(title, body, Kind);
  if (!Force && !enabled) return false;
  // Outside the lock: the desktop may take seconds to answer.
  return platform::ShowDesktopNotification(title, body, AppName, kDesktopLimitMs);
}

void TVelkanManager::AppendNotification(const std::string& Title, const std::string& Body,
                                        const std::string& Kind) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TJson log = LoadNotifications();
  TJson entry = TJson::object();
  entry["createdAt"] = platform::LocalTimestamp();
  entry["title"] = Title;
  entry["body"] = Body;
  entry["kind"] = Kind;
  // Newest first; the loop below then drops the oldest until 25 entries remain.
  log.insert(log.begin(), std::move(entry));
  while (log.size() > kNotificationLogLimit) log.erase(log.end() - 1);
  SaveStore(kNotificationsFile, log);
}

std::string TVelkanManager::HandleNotify(const TJson& Body) {
  // The fallbacks apply only to a missing or non-string member; a blank title still ends as
  // AppName inside Notify.
  std::string title = Trim(JsonTextOr(Body, "title", AppName));
  std::string body = Trim(JsonTextOr(Body, "body", kDefaultNotifyBody));
  std::string kind = Trim(JsonTextOr(Body, "kind", "info"));
  bool force = JsonBool(Body, "force", false);
  bool shown = Notify(title, body, force, kind);
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["osDelivered"] = shown;
  // For example, a forced notification that the desktop showed gives "Notification logged and
  // dispatched to OS notification center."
  answer["message"] =
      std::string("Notification logged") +
      (shown ? " and dispatched to OS notification center" : " in app alert center") + ".";
  return DumpCompact(answer);
}
