// Shared pieces of the integrations tests: scoped environment variables and
// a manager on a temporary application folder whose outside services all
// point at one fake.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "suite/core/json.h"
#include "suite/core/uvelkan.h"
#include "tests/fakes/curl_global.h"
#include "tests/fakes/fake_service.h"
#include "tests/support/suite_fixture.h"

using testsupport::ScopedEnv;

// A manager named "Tarovelo Fleet" whose MSpace endpoint is
// <fake>/smsapi/v2/sendtext and whose providers all live on the fake.
class IntegrationsTest : public testsupport::SuiteManagerTest {
 protected:
  IntegrationsTest() : SuiteManagerTest("integrations") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SuiteManagerTest::SetUp());
    MakeManager();
    mspace_url_ = fake_.BaseUrl() + "/smsapi/v2/sendtext";
    for (const char* name : kBaseVariables)
      envs_.push_back(std::make_unique<ScopedEnv>(name, fake_.BaseUrl().c_str()));
    envs_.push_back(std::make_unique<ScopedEnv>("VELKAN_MSPACE_URL", mspace_url_.c_str()));
  }
  void TearDown() override {
    envs_.clear();
    SuiteManagerTest::TearDown();
  }

  // A POST through the suite's dispatcher, as the engine routes it.
  Reply Post(const std::string& path, const TJson& body) {
    return Routed("POST", path, body.dump());
  }

  static constexpr const char* kBaseVariables[] = {
      "VELKAN_AFRICASTALKING_BASE", "VELKAN_AFRICASTALKING_SANDBOX_BASE",
      "VELKAN_TWILIO_BASE",         "VELKAN_VONAGE_BASE",
      "VELKAN_CLICKSEND_BASE",      "VELKAN_RESEND_BASE",
      "VELKAN_SENDGRID_BASE",       "VELKAN_BREVO_BASE",
      "VELKAN_MAILGUN_BASE",        "VELKAN_POSTMARK_BASE",
      "VELKAN_META_GRAPH_BASE"};

  fakes::FakeService fake_;
  std::string mspace_url_;
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};
