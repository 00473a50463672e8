/*
 * Drives the notify endpoint through Call and then reads the stored notification log through
 * LoadNotifications. A body that is not JSON is filled with defaults, and a blank body writes
 * nothing. The log holds at most 25 entries, newest first. A forced request is shown on the
 * desktop when a notify-send script is on PATH and a session bus address is set, even with
 * notifications turned off; an unforced one is not. The clock is pinned only around the call whose
 * createdAt is checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/clock.h"
#include "tests/suite/core/core_fixture.h"

namespace {

// The reply when the entry went into the log but nothing reached the OS; forced requests get it
// too when no desktop can be reached.
constexpr char kLogged[] =
    R"({"ok":true,"osDelivered":false,"message":"Notification logged in app alert center."})";

class NotifyTest : public CoreTest {
 protected:
  // A null body is sent as the text "not json", so the server's handling of an unparsable body is
  // exercised; every call here must still answer 200.
  std::string Notify(const TJson& body) {
    auto a =
        Call("POST", "/api/velkan/notify", body.is_null() ? std::string("not json") : body.dump());
    EXPECT_EQ(a.status, 200);
    return a.body;
  }
  // Reads the log straight from the store rather than through an HTTP route, so the test sees
  // exactly what was persisted.
  TJson Log() { return M().LoadNotifications(); }
};

TEST_F(NotifyTest, DefaultsFillAMissingBody) {
  platform::PinClock(platform::LocalTimePoint(2026, 1, 2, 3, 4, 5));
  EXPECT_EQ(Notify(nullptr), kLogged);  // a body that is not JSON counts as {}
  // Unpinned right after the call, so only that one entry's createdAt depends on the pinned time.
  platform::PinClock(std::nullopt);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].dump(),
            R"({"createdAt":"2026-01-02 03:04:05","title":"Tarovelo Fleet",)"
            R"("body":"Desktop & mobile notification channel active.","kind":"info"})");
}

TEST_F(NotifyTest, BlankBodyLogsNothing) {
  // A body of only blanks still gets the logged reply, even with force set, yet the log stays
  // empty.
  EXPECT_EQ(Notify({{"title", "Backup"}, {"body", "   "}, {"force", true}}), kLogged);
  EXPECT_EQ(Log(), TJson::array());
  // The direct call also returns false for an empty body.
  EXPECT_FALSE(M().Notify("T", "", true, "info"));
}

TEST_F(NotifyTest, LogKeepsTheNewest25) {
  // 26 appends against a cap of 25: t1 is dropped, index 0 holds t26 and index 24 holds t2.
  for (int i = 1; i <= 26; ++i) M().AppendNotification("t" + std::to_string(i), "b", "backup");
  TJson log = Log();
  ASSERT_EQ(log.size(), 25u);
  EXPECT_EQ(log[0]["title"], "t26");
  EXPECT_EQ(log[24]["title"], "t2");
}

TEST_F(NotifyTest, DisabledLogsButShowsOnlyWhenForced) {
  // A stand-in notify-send and a session bus address make "shown" visible.
  const std::string bin = root_ + "/bin";
  std::filesystem::create_directories(bin);
  // The script appends each of its arguments on its own line to root_/shown, so the test can read
  // back what would have been displayed.
  std::ofstream(bin + "/notify-send")
      << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << root_ << "/shown'\n";
  chmod((bin + "/notify-send").c_str(), 0755);
  // Prepending the folder puts this script ahead of any other notify-send on the search path.
  std::string path = bin + ":" + std::getenv("PATH");
  ScopedEnv path_env("PATH", path.c_str());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");

  // Turns notifications off through the integrations route before the two notify calls.
  Call("POST", "/api/velkan/integrations", R"({"notificationsEnabled":false})");
  // Not forced while disabled: logged with its kind, and the script is never run.
  EXPECT_EQ(Notify({{"title", " Tom's run "}, {"body", "Done"}, {"kind", "backup"}}), kLogged);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/shown"));

  // The same title, now forced: it is dispatched although notifications are still disabled.
  EXPECT_EQ(Notify({{"title", " Tom's run "}, {"body", "Done"}, {"force", true}}),
            R"({"ok":true,"osDelivered":true,)"
            R"("message":"Notification logged and dispatched to OS notification center."})");
  std::ifstream in(root_ + "/shown");
  std::stringstream shown;
  shown << in.rdbuf();
  // Looks for the "--" argument followed by the title and the body, one per line as the script
  // prints them; the title has already lost its outer blanks.
  EXPECT_NE(shown.str().find("--\nTom's run\nDone\n"), std::string::npos) << shown.str();

  TJson log = Log();
  ASSERT_EQ(log.size(), 2u);
  // Entry 0 is the forced request, which gave no kind and so got "info"; entry 1 kept "backup" and
  // the trimmed title.
  EXPECT_EQ(log[0]["kind"], "info");
  EXPECT_EQ(log[1]["kind"], "backup");
  EXPECT_EQ(log[1]["title"], "Tom's run");
}

TEST_F(NotifyTest, WithoutADesktopOnlyTheLogIsWritten) {
  // No script on PATH and no bus address here, so even a forced request is only logged.
  EXPECT_EQ(Notify({{"body", "Update ready"}, {"force", true}}), kLogged);
  EXPECT_EQ(Log().size(), 1u);
}

}  // namespace
