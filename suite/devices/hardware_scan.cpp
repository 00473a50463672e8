// Printer and modem discovery: the queues of CUPS and the serial ports
// that may hold a GSM modem, each port asked for its model and IMEI.
#include <mutex>

#include "platform/clock.h"
#include "platform/printing.h"
#include "platform/serial.h"
#include "suite/core/uvelkan.h"
#include "suite/devices/modem.h"

namespace {

TJson PrinterJson(const platform::TPrinterInfo& printer) {
  TJson o = TJson::object();
  o["name"] = printer.Name.empty() ? "Windows Printer" : printer.Name;
  o["port"] = printer.Port.empty() ? "USB/Spooler" : printer.Port;
  o["isDefault"] = printer.IsDefault;
  o["status"] = printer.Offline ? "Offline" : "Ready";
  return o;
}

TJson ModemJson(const std::string& port, const TModemIdentity& identity) {
  TJson o = TJson::object();
  o["model"] = identity.Model.empty() ? "Serial / USB GSM Modem (" + port + ")" : identity.Model;
  o["port"] = port;
  o["imei"] = identity.Imei;
  o["status"] = "Ready";
  return o;
}

}  // namespace

std::string TVelkanManager::ScanHardware() {
  TJson printers = TJson::array();
  for (const platform::TPrinterInfo& printer : platform::ListPrinters())
    printers.push_back(PrinterJson(printer));

  // Every candidate is listed, answering or not: the user picks the port
  // and a silent one may just lack a SIM. The candidates are distinct
  // devices already, so no port appears twice.
  TJson modems = TJson::array();
  for (const std::string& port : platform::SerialPortCandidates())
    modems.push_back(ModemJson(port, ProbeModem(port)));

  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["scannedAt"] = platform::LocalTimestamp();
  answer["printers"] = std::move(printers);
  answer["modems"] = std::move(modems);
  std::string text = DumpCompact(answer);
  std::lock_guard<std::recursive_mutex> guard(Lock);
  HardwareScanCache = text;
  return text;
}
