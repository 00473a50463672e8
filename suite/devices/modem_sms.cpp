// SMS through a GSM modem on a serial port, one recipient at a time.
#include <algorithm>

#include "platform/clock.h"
#include "suite/core/helpers.h"
#include "suite/core/uvelkan.h"
#include "suite/devices/modem.h"

namespace {

constexpr char kNoModemPort[] =
    "No GSM modem port selected. Press Scan hardware on the Hardware screen.";

std::string Without(std::string text, char c) {
  text.erase(std::remove(text.begin(), text.end(), c), text.end());
  return text;
}

}  // namespace

std::string TVelkanManager::SendViaModem(const TJson& Integrations, const std::string& ModemPort,
                                         const std::string& Recipients, const std::string& Message,
                                         int& Status) {
  Status = 200;
  const std::string port =
      Trim(ModemPort.empty() ? JsonText(Integrations, "modemPort") : ModemPort);
  if (port.empty()) {
    Status = 422;
    return DumpCompact(TJson{{"ok", false}, {"error", kNoModemPort}});
  }
  // Port names with an apostrophe are taken without it, as they always
  // have been; the saved setting may still hold one.
  const std::string device = Without(port, '\'');

  const std::vector<std::string> items = SplitRecipients(Recipients);
  const int total = static_cast<int>(items.size());
  int sent = 0;
  // One recipient's failure (busy port, ERROR, time-out) does not stop
  // the others.
  for (const std::string& item : items) {
    const std::string phone = NormalizeKenyanPhone(item);
    if (phone.empty()) continue;
    if (SendSmsOverModem(device, phone, Message)) ++sent;
  }

  if (sent == 0) {
    Status = 422;
    return DumpCompact(
        TJson{{"ok", false},
              {"error",
               "GSM modem on " + port + " did not respond to AT+CMGS. Check SIM card & signal."}});
  }
  const std::string tally = std::to_string(sent) + "/" + std::to_string(total);
  AppendSmsLog("GSM Modem (" + port + ")", "Sent", tally + " SMS dispatched via GSM modem", total);
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["channel"] = "modem";
  answer["sentCount"] = sent;
  answer["totalCount"] = total;
  answer["message"] = tally + " SMS sent via GSM modem on " + port + ".";
  return DumpCompact(answer);
}
