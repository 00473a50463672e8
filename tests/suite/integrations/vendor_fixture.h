// The integrations fixture with the payment gateways and the vendor service
// on the same fake, each under its own path prefix so a test sees which one
// was called, plus a stand-in browser launcher.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/suite/integrations/integrations_fixture.h"

class VendorTest : public IntegrationsTest {
 protected:
  void SetUp() override {
    IntegrationsTest::SetUp();
    paystack_ = fake_.BaseUrl() + "/paystack";
    live_ = fake_.BaseUrl() + "/live";
    sandbox_ = fake_.BaseUrl() + "/sandbox";
    vendor_ = fake_.BaseUrl() + "/vendor";
    envs_.push_back(std::make_unique<ScopedEnv>("VELKAN_PAYSTACK_BASE", paystack_.c_str()));
    envs_.push_back(std::make_unique<ScopedEnv>("VELKAN_PAYPAL_LIVE_BASE", live_.c_str()));
    envs_.push_back(std::make_unique<ScopedEnv>("VELKAN_PAYPAL_SANDBOX_BASE", sandbox_.c_str()));
    envs_.push_back(std::make_unique<ScopedEnv>("VELKAN_API_BASE", vendor_.c_str()));
  }

  Reply Get(const std::string& path, const std::string& query) {
    return Routed("GET", path, "", query);
  }

  // Nothing listens on port 1 of the loopback: every call fails at once.
  static constexpr char kUnreachable[] = "http://127.0.0.1:1";

  std::string paystack_, live_, sandbox_, vendor_;
};

// An "xdg-open" first on PATH that appends its arguments, one line per run,
// to a file, so a test sees exactly what the engine launched.
class StandInBrowser {
 public:
  explicit StandInBrowser(const std::string& dir) : dir_(dir), record_(dir + "/opened.txt") {
    std::filesystem::create_directories(dir_);
    const std::string script = dir_ + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record_ << "'\n";
    chmod(script.c_str(), 0700);
    const char* old = std::getenv("PATH");
    path_ = std::make_unique<ScopedEnv>("PATH", (dir_ + ":" + (old ? old : "")).c_str());
  }

  // The recorded lines ("<argc>|<first argument>") once at least `count`
  // are there, waiting up to 5 s for the detached launcher.
  std::vector<std::string> Lines(size_t count) const {
    std::vector<std::string> lines;
    for (int waited = 0; waited <= 5000; waited += 20) {
      lines.clear();
      std::ifstream in(record_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }

 private:
  std::string dir_;
  std::string record_;
  std::unique_ptr<ScopedEnv> path_;
};
