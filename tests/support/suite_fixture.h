// The base of the suite fixtures: a fresh temporary application folder, a
// manager on it, and the manager's dispatcher called the way the engine
// routes requests. Header-only, so the support library itself need not link
// the suite; a test that includes it links tarovelo_suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "suite/core/json.h"
#include "suite/core/uvelkan.h"
#include "tests/support/scoped_env.h"

namespace testsupport {

class SuiteManagerTest : public ::testing::Test {
 protected:
  // `tag` names the temporary folder (/tmp/tarovelo-<tag>-XXXXXX).
  explicit SuiteManagerTest(std::string tag) : tag_(std::move(tag)) {}

  // Creates root_ and names app_ (root_/app/) without creating it. Derived
  // fixtures call it first, under ASSERT_NO_FATAL_FAILURE, then make their
  // manager.
  void SetUp() override {
    std::string tmpl = "/tmp/tarovelo-" + tag_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    app_ = root_ + "/app/";
  }
  // The manager goes first: its background work may still write into root_.
  void TearDown() override {
    manager_.reset();
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  // A manager whose application folder is app_.
  void MakeManager(const std::string& slug = "tarovelo-fleet",
                   const std::string& name = "Tarovelo Fleet", uint16_t port = 19015) {
    manager_ = std::make_unique<TVelkanManager>(slug, name, root_ + "/app", port);
  }

  TVelkanManager& M() { return *manager_; }

  // Stores the default integrations document with `changes` merged in.
  void Store(const TJson& changes) {
    TJson doc = TVelkanManager::DefaultIntegrations();
    for (auto& [key, value] : changes.items()) doc[key] = value;
    M().SaveIntegrations(doc);
  }

  struct Reply {
    bool handled = false;
    int status = 0;
    std::string type;
    std::string body;
    TJson json() const { return TJson::parse(body, nullptr, false); }
  };
  // A request through the suite's dispatcher; `handled` says whether a
  // suite route took it.
  Reply Dispatch(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::string& query = "") {
    Reply r;
    r.handled = M().DispatchRequest(method, path, query, body, r.type, r.body, r.status);
    return r;
  }
  // The same for a path the suite must answer: not taking it fails the test.
  Reply Routed(const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& query = "") {
    Reply r = Dispatch(method, path, body, query);
    EXPECT_TRUE(r.handled) << method << " " << path;
    return r;
  }

  void WriteData(const std::string& name, const std::string& text) {
    std::ofstream(app_ + "data/" + name, std::ios::binary) << text;
  }
  // The whole file under the data folder; empty when it cannot be read.
  std::string ReadData(const std::string& name) {
    std::ifstream in(app_ + "data/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_;
  std::string app_;
  std::unique_ptr<TVelkanManager> manager_;

 private:
  std::string tag_;
};

}  // namespace testsupport
