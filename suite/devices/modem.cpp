#include "suite/devices/modem.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/serial.h"
#include "suite/core/helpers.h"

namespace {

constexpr size_t kImeiDigits = 15;
constexpr char kCtrlZ = 26;  // ends the text of AT+CMGS

std::mutex timings_mutex;
TModemTimings timings;  // guarded by timings_mutex

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The waits and writes of one SMS share one limit, like a child process
// that is stopped when it overruns.
class TDeadline {
 public:
  explicit TDeadline(int limit_ms) : end_(platform::MonotonicMs() + limit_ms) {}
  int Left() const { return static_cast<int>(std::max(0LL, end_ - platform::MonotonicMs())); }
  bool Passed() const { return Left() == 0; }
  // Sleeps `ms`, or less when the limit comes first; false then.
  bool Wait(int ms) const {
    SleepMs(std::min(ms, Left()));
    return !Passed();
  }

 private:
  long long end_;
};

bool ContainsNoCase(const std::string& text, const std::string& word) {
  return UpperAscii(text).find(UpperAscii(word)) != std::string::npos;
}

}  // namespace

TModemTimings ModemTimings() {
  std::lock_guard<std::mutex> guard(timings_mutex);
  return timings;
}

void SetModemTimings(const TModemTimings& Timings) {
  std::lock_guard<std::mutex> guard(timings_mutex);
  timings = Timings;
}

std::string ImeiFromAnswer(const std::string& Answer) {
  size_t run = 0;
  for (size_t i = 0; i < Answer.size(); ++i) {
    run = IsDigit(Answer[i]) ? run + 1 : 0;
    if (run == kImeiDigits) return Answer.substr(i + 1 - kImeiDigits, kImeiDigits);
  }
  return "";
}

std::string ModelFromAnswer(const std::string& Answer) {
  if (Answer.empty() || Answer.find("ERROR") != std::string::npos) return "";
  // NOTE: only whole echo and "OK" lines go. Cutting every "OK" out of the
  // text would turn a "NOKIA" model into "NIA".
  std::string model;
  size_t start = 0;
  while (start < Answer.size()) {
    size_t end = Answer.find('\n', start);
    if (end == std::string::npos) end = Answer.size();
    std::string line = Answer.substr(start, end - start);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    const std::string bare = Trim(line);
    if (bare != "AT+GMM" && bare != "OK") model += line;
    start = end + 1;
  }
  return Trim(model);
}

TModemIdentity ProbeModem(const std::string& Port) {
  const TModemTimings t = ModemTimings();
  TModemIdentity identity;
  platform::TSerialPort port;
  std::string error;
  // A port that cannot be opened is still a port the user may pick; it is
  // listed with the default texts.
  if (!port.Open(Port, error)) return identity;
  std::string model_answer, imei_answer;
  if (port.Write("AT+GMM\r\n", t.ProbeWriteMs)) {
    SleepMs(t.ModelWaitMs);
    model_answer = port.ReadAvailable();
  }
  if (port.Write("AT+CGSN\r\n", t.ProbeWriteMs)) {
    SleepMs(t.ImeiWaitMs);
    imei_answer = port.ReadAvailable();
  }
  port.Close();
  identity.Model = ModelFromAnswer(model_answer);
  identity.Imei = ImeiFromAnswer(imei_answer);
  return identity;
}

bool SendSmsOverModem(const std::string& Port, const std::string& Phone,
                      const std::string& Message) {
  const TModemTimings t = ModemTimings();
  const TDeadline deadline(t.SmsLimitMs);
  platform::TSerialPort port;
  std::string error;
  if (!port.Open(Port, error)) return false;
  auto step = [&](const std::string& data, int wait_ms) {
    return port.Write(data, std::min(t.SmsWriteMs, deadline.Left())) && deadline.Wait(wait_ms);
  };
  if (!step("AT+CMGF=1\r", t.TextModeWaitMs)) return false;
  if (!step("AT+CMGS=\"" + Phone + "\"\r", t.AddressWaitMs)) return false;
  if (!step(Message + kCtrlZ, t.SendWaitMs)) return false;
  // Whatever the modem has said by now is its verdict. Silence counts as
  // sent: a modem may take longer than the wait to confirm a message that
  // did go out, and counting it as failed would invite a second send.
  const std::string answer = port.ReadAvailable();
  return !ContainsNoCase(answer, "ERROR");
}

std::vector<std::string> SplitRecipients(const std::string& Recipients) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = Recipients.find(',', start);
    items.push_back(Recipients.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}
