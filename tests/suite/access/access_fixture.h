// A manager on a fresh temporary application folder, for the staff access
// operations that need no HTTP.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "suite/core/json.h"
#include "suite/core/uvelkan.h"

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarovelo-access-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    manager_ = std::make_unique<TVelkanManager>("tarovelo-fleet", "Tarovelo", root_, 19015);
  }
  void TearDown() override {
    manager_.reset();
    std::filesystem::remove_all(root_);
  }

  TVelkanManager& M() { return *manager_; }
  std::string RbacPath() const { return root_ + "/data/velkan_rbac.json"; }

  struct Answer {
    int status = 0;
    TJson json;
  };
  // A suite route through the dispatcher, as the HTTP layer calls it.
  Answer Call(const std::string& method, const std::string& path, const TJson& body) {
    std::string type, text;
    Answer a;
    EXPECT_TRUE(M().DispatchRequest(method, path, "", body.dump(), type, text, a.status));
    a.json = TJson::parse(text, nullptr, false);
    return a;
  }

  std::string root_;
  std::unique_ptr<TVelkanManager> manager_;
};
