// Serial ports for GSM modems: finding the candidates and talking to one at
// 115200 baud, 8 data bits, no parity, one stop bit, no flow control.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Device paths that may hold a modem. VELKAN_SERIAL_PORTS, when set, is
// the whole list (paths separated by ':'; set but empty means none), for
// modems on unusual devices such as /dev/rfcomm0. Otherwise the entries of
// /dev/serial/by-id, then /dev/ttyUSB* and /dev/ttyACM*, each group sorted.
// A path that leads to a device already listed is left out, so the stable
// by-id name of a dongle wins over its ttyUSB name.
std::vector<std::string> SerialPortCandidates();

// One open serial port; closed by the destructor. Not shared between
// threads.
class TSerialPort {
 public:
  TSerialPort() = default;
  ~TSerialPort();
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // Opens `path` without waiting for carrier, sets the line to raw
  // 115200 8N1 with the modem-control lines ignored and drops anything
  // already queued in either direction. The port is locked (flock) while
  // open. False with the reason in `error` when the path cannot be opened,
  // is not a terminal, or is held open by another TSerialPort.
  bool Open(const std::string& path, std::string& error);
  // Writes all of `data`; false when the port stops taking bytes for
  // `timeout_ms` in total, or fails.
  bool Write(std::string_view data, int timeout_ms);
  // Whatever input is waiting now; never blocks.
  std::string ReadAvailable();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
