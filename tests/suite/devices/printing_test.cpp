#include <cups/cups.h>

#include <filesystem>

#include "platform/clock.h"
#include "tests/suite/devices/cups_server.h"
#include "tests/suite/devices/devices_fixture.h"

namespace {

using devtest::CupsServer;

constexpr char kPrint[] = "/api/velkan/hardware/print";
constexpr char kScan[] = "/api/velkan/hardware/scan";
constexpr char kDrawer[] = "/api/velkan/hardware/cash-drawer";
// A queue name that a shell would run commands from.
constexpr char kShellName[] = "till;$(id)&|`id`>x";
// lpadmin refuses this name, but printers.conf takes it and so does cupsd.
constexpr char kApostropheName[] = "Bob's till";

// One scheduler for the whole suite: "till" is the default destination,
// "office" is stopped, "kitchen" refuses jobs, "bar" and "Bob's till" take
// jobs too.
class PrintingTest : public devtest::ManagerTest {
 protected:
  static void SetUpTestSuite() {
    cups_ = new CupsServer;
    ASSERT_TRUE(cups_->Start({kApostropheName})) << cups_->error();
    // libcups keeps the server per thread; the tests call the manager on
    // this thread.
    cupsSetServer(cups_->Socket().c_str());
    setenv("VELKAN_SERIAL_PORTS", "", 1);  // no modem probing here
    for (const char* q : {"till", "office", "kitchen", "bar", kShellName})
      ASSERT_TRUE(cups_->AddQueue(q)) << cups_->error();
    ASSERT_TRUE(cups_->Admin("lpadmin", {"-d", "till"})) << cups_->error();
    ASSERT_TRUE(cups_->Admin("cupsdisable", {"office"})) << cups_->error();
    ASSERT_TRUE(cups_->Admin("cupsreject", {"kitchen"})) << cups_->error();
  }
  static void TearDownTestSuite() {
    delete cups_;
    cups_ = nullptr;
    cupsSetServer(nullptr);
    unsetenv("VELKAN_SERIAL_PORTS");
  }

  // A file: queue rewrites its file for every job, so each test removes it
  // first and then waits for the job's bytes.
  void Clear(const std::string& queue) { std::filesystem::remove(cups_->OutputOf(queue)); }
  std::string PrintedTo(const std::string& queue, size_t expected) {
    return cups_->WaitForOutput(queue, expected);
  }
  bool UpdatesFolderEmpty() { return std::filesystem::is_empty(app_ + "updates"); }

  static CupsServer* cups_;
};
CupsServer* PrintingTest::cups_ = nullptr;

TEST_F(PrintingTest, ScanListsQueuesWithDefaultAndState) {
  for (const char* method : {"GET", "POST"}) {
    Reply r = Call(method, kScan);
    ASSERT_EQ(r.status, 200);
    TJson scan = r.json();
    EXPECT_EQ(scan["ok"], true);
    EXPECT_EQ(scan["modems"], TJson::array());
    TJson by_name = TJson::object();
    for (const TJson& p : scan["printers"]) by_name[p["name"].get<std::string>()] = p;
    ASSERT_EQ(by_name.size(), 6u) << r.body;
    EXPECT_EQ(by_name["till"].dump(), TJson({{"name", "till"},
                                             {"port", "file://" + cups_->OutputOf("till")},
                                             {"isDefault", true},
                                             {"status", "Ready"}})
                                          .dump());
    EXPECT_EQ(by_name["office"]["status"], "Offline");  // stopped
    EXPECT_EQ(by_name["office"]["isDefault"], false);
    EXPECT_EQ(by_name["kitchen"]["status"], "Offline");  // rejecting jobs
    EXPECT_EQ(by_name[kShellName]["status"], "Ready");
    EXPECT_EQ(by_name[kApostropheName]["status"], "Ready");
    EXPECT_EQ(CachedScan(), scan);
  }
}

TEST_F(PrintingTest, ContentArrivesRawWithCrLfLineEnds) {
  Clear("till");
  // The interface's thermal text has LF line ends; blanks around the whole
  // text are trimmed, those inside kept.
  Reply r = Call("POST", kPrint,
                 {{"printerName", "till"},
                  {"content", "\n  RECEIPT REM-2026-0001\nKDP 882M   KES 1,200.00\r\nasante\n\n"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"message":"Sent print job cleanly to till."})");
  const std::string expected = "RECEIPT REM-2026-0001\r\nKDP 882M   KES 1,200.00\r\nasante\r\n";
  EXPECT_EQ(PrintedTo("till", expected.size()), expected);
  EXPECT_TRUE(UpdatesFolderEmpty());
}

TEST_F(PrintingTest, PrinterChoice) {
  struct Case {
    TJson request_printer;  // null: not sent
    std::string stored_default;
    std::string queue;  // where the job must arrive
    std::string named;  // in the answer
  };
  const Case cases[] = {
      {" bar ", "till", "bar", "bar"},
      {nullptr, "bar", "bar", "bar"},
      {nullptr, "", "till", "System Default Printer"},
  };
  for (const Case& c : cases) {
    Store({{"defaultPrinter", c.stored_default}});
    TJson body = {{"content", "choice"}};
    if (!c.request_printer.is_null()) body["printerName"] = c.request_printer;
    Clear(c.queue);
    Reply r = Call("POST", kPrint, body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(r.json()["message"], "Sent print job cleanly to " + c.named + ".") << body;
    EXPECT_EQ(PrintedTo(c.queue, 8), "choice\r\n") << body;
  }
}

TEST_F(PrintingTest, BlankContentPrintsTheTestPage) {
  platform::PinClock(platform::LocalTimePoint(2026, 5, 6, 7, 8, 9));
  Clear("till");
  Reply r = Call("POST", kPrint, {{"content", " \r\n\t "}});
  platform::PinClock(std::nullopt);
  EXPECT_EQ(r.status, 200);
  const std::string machine = TJson::parse(M().BuildSuiteInfo())["machineId"];
  const std::string eq(40, '='), dash(40, '-');
  const std::string expected = eq + "\r\n  TAROVELO FLEET\r\n" +
                               "  Tarovelo Fleet \xE2\x80\x94 Hardware Printer Test\r\n" + eq +
                               "\r\nWorkstation : " + machine +
                               "\r\nTimestamp   : 2026-05-06 07:08:09\r\n"
                               "Printer     : System Default\r\n" +
                               dash +
                               "\r\nHardware printer communication verified!\r\n"
                               "Powered by Velkan Code Solutions\r\n"
                               "https://velkancode.com\r\n" +
                               eq + "\r\n\r\n\r\n";
  EXPECT_EQ(PrintedTo("till", expected.size()), expected);
}

TEST_F(PrintingTest, ShellCharactersInTheQueueNameArePlainText) {
  Clear(kShellName);
  Reply r = Call("POST", kPrint, {{"printerName", kShellName}, {"content", "safe"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["message"], std::string("Sent print job cleanly to ") + kShellName + ".");
  EXPECT_EQ(PrintedTo(kShellName, 6), "safe\r\n");
}

// The job goes to the queue's address with the name percent-encoded; sent
// as typed, the blank and the apostrophe made a request cupsd refused.
TEST_F(PrintingTest, QueueNameWithApostropheAndBlankPrints) {
  Clear(kApostropheName);
  Reply r = Call("POST", kPrint, {{"printerName", kApostropheName}, {"content", "kwa Bob"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["message"], std::string("Sent print job cleanly to ") + kApostropheName + ".");
  EXPECT_EQ(PrintedTo(kApostropheName, 9), "kwa Bob\r\n");
}

TEST_F(PrintingTest, RefusalsCarryTheSpoolersReason) {
  struct Case {
    std::string printer;
    std::string reason;  // CUPS's own sentence
  };
  const Case cases[] = {
      {"nowhere", "The printer or class does not exist."},
      // A name with an apostrophe and a blank that names no queue.
      {"Amina's bar", "The printer or class does not exist."},
      {"kitchen", "Destination \"kitchen\" is not accepting jobs."},
  };
  for (const Case& c : cases) {
    Reply r = Call("POST", kPrint, {{"printerName", c.printer}, {"content", "x"}});
    EXPECT_EQ(r.status, 422) << c.printer;
    EXPECT_EQ(r.json().dump(),
              TJson({{"ok", false},
                     {"error", "Printer spooler could not dispatch job (" + c.reason +
                                   "). Check that a printer is connected and online."}})
                  .dump());
  }
  EXPECT_TRUE(UpdatesFolderEmpty());
}

TEST_F(PrintingTest, CashDrawerPulseArrivesUntrimmed) {
  Clear("bar");
  Reply r = Call("POST", kDrawer, {{"printerName", " bar "}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"message":"Sent print job cleanly to bar."})");
  EXPECT_EQ(PrintedTo("bar", 6), std::string("\x1B\x70\x00\x19\xFA\x00", 6));
  EXPECT_TRUE(UpdatesFolderEmpty());
}

}  // namespace
