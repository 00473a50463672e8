// Shared pieces of the integrations tests: scoped environment variables and
// a manager on a temporary application folder whose outside services all
// point at one fake.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "suite/core/json.h"
#include "suite/core/uvelkan.h"
#include "tests/fakes/curl_global.h"
#include "tests/fakes/fake_service.h"

// Sets (or, with nullptr, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A manager named "Tarovelo Fleet" whose MSpace endpoint is
// <fake>/smsapi/v2/sendtext and whose providers all live on the fake.
class IntegrationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarovelo-integrations-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    manager_ =
        std::make_unique<TVelkanManager>("tarovelo-fleet", "Tarovelo Fleet", root_ + "/app", 19015);
    mspace_url_ = fake_.BaseUrl() + "/smsapi/v2/sendtext";
    for (const char* name : kBaseVariables)
      envs_.push_back(std::make_unique<ScopedEnv>(name, fake_.BaseUrl().c_str()));
    envs_.push_back(std::make_unique<ScopedEnv>("VELKAN_MSPACE_URL", mspace_url_.c_str()));
  }
  void TearDown() override {
    envs_.clear();
    manager_.reset();
    std::filesystem::remove_all(root_);
  }

  TVelkanManager& M() { return *manager_; }

  // Stores the default integrations document with `changes` merged in.
  void Store(const TJson& changes) {
    TJson doc = TVelkanManager::DefaultIntegrations();
    for (auto& [key, value] : changes.items()) doc[key] = value;
    M().SaveIntegrations(doc);
  }

  struct Reply {
    int status = 0;
    std::string body;
    TJson json() const { return TJson::parse(body, nullptr, false); }
  };
  // A POST through the suite's dispatcher, as the engine routes it.
  Reply Post(const std::string& path, const TJson& body) {
    Reply r;
    std::string type;
    EXPECT_TRUE(M().DispatchRequest("POST", path, "", body.dump(), type, r.body, r.status));
    return r;
  }

  static constexpr const char* kBaseVariables[] = {
      "VELKAN_AFRICASTALKING_BASE", "VELKAN_AFRICASTALKING_SANDBOX_BASE",
      "VELKAN_TWILIO_BASE",         "VELKAN_VONAGE_BASE",
      "VELKAN_CLICKSEND_BASE",      "VELKAN_RESEND_BASE",
      "VELKAN_SENDGRID_BASE",       "VELKAN_BREVO_BASE",
      "VELKAN_MAILGUN_BASE",        "VELKAN_POSTMARK_BASE",
      "VELKAN_META_GRAPH_BASE"};

  fakes::FakeService fake_;
  std::string root_;
  std::string mspace_url_;
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
  std::unique_ptr<TVelkanManager> manager_;
};
