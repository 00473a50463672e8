/*
 * Emulates an AT-command modem on a pseudo-terminal. The constructor opens the terminal pair and
 * starts Serve on its own thread. Serve polls the master side, records every byte under mutex_,
 * splits the input into CR-terminated commands for Handle, and after an AT+CMGS prompt collects
 * text up to Ctrl-Z as one message. The destructor sets stop_ and joins the thread before closing
 * either end. Received and Messages hand the test thread copies of the guarded state.
 */
#include "tests/suite/devices/fake_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <stdexcept>

namespace devtest {
namespace {

// Ctrl-Z ends the body of a message.
constexpr char kCtrlZ = 26;
// The poll time-out also bounds how long the thread takes to notice stop_.
constexpr int kPollMs = 10;

}  // namespace

FakeModem::FakeModem(Options options) : options_(std::move(options)) {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  port_ = name;
  thread_ = std::thread([this] { Serve(); });
}

FakeModem::~FakeModem() {
  stop_ = true;
  thread_.join();
  ::close(master_);
  ::close(slave_);
}

std::string FakeModem::Received() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return received_;
}

std::vector<FakeModem::Sms> FakeModem::Messages() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return messages_;
}

void FakeModem::Reply(const std::string& text) {
  if (::write(master_, text.data(), text.size()) < 0) {
    // The engine closed its side; the next open gets a fresh exchange.
  }
}

void FakeModem::Serve() {
  while (!stop_) {
    // A stuck modem never reads, so whatever the engine writes piles up in the terminal's buffers.
    if (options_.behaviour == Behaviour::Stuck) {
      ::usleep(kPollMs * 1000);
      continue;
    }
    pollfd p{master_, POLLIN, 0};
    // A time-out or an event other than readable data loops back to check stop_.
    if (::poll(&p, 1, kPollMs) <= 0 || !(p.revents & POLLIN)) continue;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      received_.append(buf, static_cast<size_t>(n));
    }
    // A silent modem records the bytes but never parses them, so pending_ stays empty and no reply
    // is sent.
    if (options_.behaviour == Behaviour::Silent) continue;
    pending_.append(buf, static_cast<size_t>(n));
    // Consumes every complete command or message text that pending_ holds; an incomplete remainder
    // waits for the next read.
    for (;;) {
      if (in_text_) {
        size_t end = pending_.find(kCtrlZ);
        if (end == std::string::npos) break;
        std::string text = pending_.substr(0, end);
        // Removes the text together with its Ctrl-Z.
        pending_.erase(0, end + 1);
        in_text_ = false;
        {
          std::lock_guard<std::mutex> guard(mutex_);
          messages_.push_back({number_, text});
        }
        // A refused number gets +CMS ERROR; any other number gets a message reference and OK.
        Reply(options_.refused_numbers.count(number_) ? "\r\n+CMS ERROR: 500\r\n"
                                                      : "\r\n+CMGS: 12\r\n\r\nOK\r\n");
        continue;
      }
      // Commands end with CR; the LF some senders add after it is noise.
      while (!pending_.empty() && pending_[0] == '\n') pending_.erase(0, 1);
      size_t end = pending_.find('\r');
      if (end == std::string::npos) break;
      std::string command = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      Handle(command);
    }
  }
}

void FakeModem::Handle(const std::string& command) {
  // The echo comes first for every command, also in Error mode.
  Reply(command + "\r");  // echo, as modems do by default
  if (options_.behaviour == Behaviour::Error) {
    Reply("\r\nERROR\r\n");
    return;
  }
  if (command == "AT+GMM") {
    Reply("\r\n" + options_.model + "\r\n\r\nOK\r\n");
  } else if (command == "AT+CGSN") {
    Reply("\r\n" + options_.imei + "\r\n\r\nOK\r\n");
  } else if (command == "AT+CMGF=1") {
    Reply("\r\nOK\r\n");
  } else if (command.rfind("AT+CMGS=\"", 0) == 0 && command.back() == '"') {
    number_ = command.substr(9, command.size() - 10);
    in_text_ = true;
    Reply("\r\n> ");
  } else {
    // Any command not listed here gets ERROR.
    Reply("\r\nERROR\r\n");
  }
}

}  // namespace devtest
