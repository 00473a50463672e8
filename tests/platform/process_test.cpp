#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

using platform::RunProcess;

namespace {

// Running or sleeping, as opposed to gone or a zombie awaiting its reaper.
// SIGKILL lands asynchronously, so allow it a moment.
bool Alive(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
      return false;
    usleep(20000);
  }
  return true;
}

}  // namespace

using platform::RunProcessCapture;

TEST(Process, JoinsStdoutAndStderrAndTrims) {
  std::string out;
  ASSERT_TRUE(RunProcessCapture("sh",
                                {"-c",
                                 "printf '  \\n out-line\\n'; echo err-line 1>&2; "
                                 "printf '\\n\\t '"},
                                out, 5000));
  EXPECT_EQ(out, "out-line\nerr-line");
}

TEST(Process, ArgumentsReachTheProgramVerbatim) {
  // Each element is one argv entry: no shell sees quotes, $() or ';'.
  const std::string tricky = "$(echo hacked); 'a' \"b\" `c` & | > x";
  std::string out;
  ASSERT_TRUE(RunProcessCapture("printf", {"%s|%s", tricky, "two words"}, out, 5000));
  EXPECT_EQ(out, tricky + "|two words");
}

TEST(Process, ProcessOnlyVariablesStayOutOfChildren) {
  ::setenv("TAROVELO_SET_BY_USER", "kept", 1);
  platform::SetProcessOnlyVariable("TAROVELO_SET_BY_USER", "ignored");  // the user's wins
  platform::SetProcessOnlyVariable("TAROVELO_ONLY_HERE", "1");
  platform::SetProcessOnlyVariable("TAROVELO_ONLY", "2");  // a prefix of the other
  EXPECT_STREQ(getenv("TAROVELO_ONLY_HERE"), "1");
  std::string out;
  ASSERT_TRUE(RunProcessCapture(
      "sh", {"-c", "echo ${TAROVELO_ONLY_HERE-unset} ${TAROVELO_ONLY-unset} $TAROVELO_SET_BY_USER"},
      out, 5000));
  EXPECT_EQ(out, "unset unset kept");
}

TEST(Process, NonZeroExitIsFailureWithOutputKept) {
  std::string out = "before";
  EXPECT_FALSE(RunProcessCapture("sh", {"-c", "echo partial; exit 3"}, out, 5000));
  EXPECT_EQ(out, "partial");
  auto r = RunProcess("sh", {"-c", "exit 3"}, 5000);
  EXPECT_TRUE(r.Started);
  EXPECT_EQ(r.ExitCode, 3);
}

TEST(Process, MissingProgramFailsAndLeavesOutputAlone) {
  std::string out = "untouched";
  EXPECT_FALSE(RunProcessCapture("tarovelo-no-such-program", {}, out, 1000));
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(RunProcess("/nonexistent/bin/x", {}, 1000).Started);
}

TEST(Process, TimeOutKillsTheChildAndItsChildren) {
  // The grandchild inherits the pipe; unless the whole group dies, reading
  // "what is left" would wait for it.
  auto r = RunProcess("sh", {"-c", "echo started; sleep 30 & echo $! ; wait"}, 300);
  EXPECT_TRUE(r.Started);
  EXPECT_TRUE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, -1);
  ASSERT_NE(r.Output.find("started"), std::string::npos);
  // The grandchild's pid is the second line; it must be gone.
  auto nl = r.Output.find('\n');
  ASSERT_NE(nl, std::string::npos);
  pid_t grandchild = std::stoi(r.Output.substr(nl + 1));
  EXPECT_FALSE(Alive(grandchild));

  std::string out;
  EXPECT_FALSE(RunProcessCapture("sleep", {"30"}, out, 200));
}

TEST(Process, ZeroLimitWaitsForTheEnd) {
  std::string out;
  EXPECT_TRUE(RunProcessCapture("sh", {"-c", "sleep 0.2; echo done"}, out, 0));
  EXPECT_EQ(out, "done");
}

TEST(Process, OutputLargerThanThePipeBufferIsCollected) {
  // 300,000 bytes: well past the 64 KiB a pipe holds, so the runner must
  // read while the child writes.
  auto r = RunProcess("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x"}, 10000);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Output.size(), 300000u);
}

// Where the standard output leads decides whether a restarted engine gets
// this console or the restart log. Each case puts something at fd 1 of
// this process for the moment of the call.
TEST(Process, HasConsoleUnlessStdoutIsClosedOrNull) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  struct Case {
    const char* what;
    int fd;  // put at fd 1; -1: fd 1 closed
    bool console;
  } cases[] = {{"pipe", pipe_fds[1], true}, {"/dev/null", null_fd, false}, {"closed", -1, false}};
  bool seen[3];
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].fd >= 0)
      ::dup2(cases[i].fd, STDOUT_FILENO);
    else
      ::close(STDOUT_FILENO);
    seen[i] = platform::HasConsole();
  }
  ::dup2(saved, STDOUT_FILENO);
  for (int fd : {saved, pipe_fds[0], pipe_fds[1], null_fd}) ::close(fd);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(seen[i], cases[i].console) << cases[i].what;
}
