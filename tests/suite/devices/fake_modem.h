// A GSM modem on a pseudo-terminal: the engine opens the terminal's path as
// it would /dev/ttyUSB0, and a thread on the other side answers the AT
// commands the way a USB dongle does (echo, result lines, "> " prompt).
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace devtest {

class FakeModem {
 public:
  enum class Behaviour {
    Answers,  // a working modem
    Error,    // answers every command with ERROR
    Silent,   // reads everything, answers nothing
    Stuck,    // never reads, so the engine's writes back up
  };
  struct Options {
    Behaviour behaviour = Behaviour::Answers;
    std::string model = "E3372";
    std::string imei = "867112233445566";
    std::set<std::string> refused_numbers;  // AT+CMGS answers +CMS ERROR for these
  };
  struct Sms {
    std::string number;
    std::string text;
  };

  FakeModem() : FakeModem(Options{}) {}
  explicit FakeModem(Options options);
  ~FakeModem();
  FakeModem(const FakeModem&) = delete;
  FakeModem& operator=(const FakeModem&) = delete;

  // The terminal's path, e.g. /dev/pts/7.
  const std::string& Port() const { return port_; }
  // Every byte the engine wrote, and the messages it completed with Ctrl-Z.
  std::string Received() const;
  std::vector<Sms> Messages() const;

 private:
  void Serve();
  void Handle(const std::string& command);
  void Reply(const std::string& text);

  Options options_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the terminal lives between the engine's opens
  std::string port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::string received_;       // guarded by mutex_
  std::vector<Sms> messages_;  // guarded by mutex_

  // Serve()'s own state.
  std::string pending_;
  bool in_text_ = false;
  std::string number_;
};

}  // namespace devtest
