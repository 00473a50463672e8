// Through the real engine: a computer with CUPS running but no printer
// queue, and no serial port.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/suite/devices/cups_server.h"
#include "tests/support/engine_harness.h"

namespace {

using nlohmann::ordered_json;

// Starts the private CUPS scheduler with no queues, then runs the engine without its interface.
TEST(DevicesHttp, NothingAttached) {
  devtest::CupsServer cups;
  ASSERT_TRUE(cups.Start()) << cups.error();
  testsupport::EngineProcess::Options options;
  // CUPS_SERVER points the engine at the empty scheduler, and an empty VELKAN_SERIAL_PORTS leaves
  // it no serial ports to probe.
  options.env = {{"CUPS_SERVER", cups.Socket()}, {"VELKAN_SERIAL_PORTS", ""}};
  options.with_ui = false;
  testsupport::EngineProcess engine(options);
  ASSERT_TRUE(engine.Start()) << engine.console();

  testsupport::HttpResult scan = engine.Get("/api/velkan/hardware/scan");
  ASSERT_EQ(scan.status, 200);
  ordered_json answer = ordered_json::parse(scan.body);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["printers"], ordered_json::array());
  EXPECT_EQ(answer["modems"], ordered_json::array());
  ordered_json info = ordered_json::parse(engine.Get("/api/velkan/info").body);
  // The info document reports exactly the scan that was just made.
  EXPECT_EQ(info["hardware"], answer);

  // Both the print route and the cash-drawer route answer 422 with the same spooler message when
  // no queue exists.
  for (const char* path : {"/api/velkan/hardware/print", "/api/velkan/hardware/cash-drawer"}) {
    testsupport::HttpResult print = engine.Post(path, R"({"content":"x"})");
    EXPECT_EQ(print.status, 422) << path;
    EXPECT_EQ(print.body,
              R"({"ok":false,"error":"Printer spooler could not dispatch job (No active printer )"
              R"(queue). Check that a printer is connected and online."})")
        << path;
  }
}

}  // namespace
