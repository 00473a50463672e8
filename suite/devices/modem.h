// The GSM modem exchanges, free of the manager so they can be tried on a
// pseudo-terminal: the identity probe of the hardware scan and one
// text-mode SMS.
#pragma once

#include <string>
#include <vector>

// The waits of both exchanges. The defaults are what real modems need;
// tests shorten them with SetModemTimings.
struct TModemTimings {
  // Identity probe: waits after AT+GMM and AT+CGSN, and the write limit.
  int ModelWaitMs = 180;
  int ImeiWaitMs = 220;
  int ProbeWriteMs = 500;
  // SMS: waits after AT+CMGF=1, after AT+CMGS and after the text, the
  // write limit, and the limit of the whole exchange for one recipient.
  int TextModeWaitMs = 300;
  int AddressWaitMs = 350;
  int SendWaitMs = 1500;
  int SmsWriteMs = 3000;
  int SmsLimitMs = 9000;
};

// The timings in force; SetModemTimings is for tests and is not meant to
// race with exchanges in flight.
TModemTimings ModemTimings();
void SetModemTimings(const TModemTimings& Timings);

// The IMEI in an AT+CGSN answer: the first 15 digits in a row, else empty.
std::string ImeiFromAnswer(const std::string& Answer);

// The model in an AT+GMM answer: the answer without its command echo and
// "OK" lines and without line breaks, trimmed. Empty when the answer is
// empty or holds ERROR.
std::string ModelFromAnswer(const std::string& Answer);

struct TModemIdentity {
  std::string Model;  // empty when the port gave none
  std::string Imei;
};

// Opens `Port`, asks AT+GMM and AT+CGSN with the probe waits and closes
// it. A port that cannot be opened or stays silent gives empty texts.
TModemIdentity ProbeModem(const std::string& Port);

// Sends one SMS in text mode: AT+CMGF=1, AT+CMGS="<Phone>", the message and
// Ctrl-Z, then reads what the modem said. True unless the port could not be
// used, the exchange overran its limit, or the answer holds ERROR.
bool SendSmsOverModem(const std::string& Port, const std::string& Phone,
                      const std::string& Message);

// The recipients text split at every comma (blanks do not split); empty
// items are kept, so they count.
std::vector<std::string> SplitRecipients(const std::string& Recipients);
