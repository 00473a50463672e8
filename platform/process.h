// Child processes: run a program with an argv array (never a shell), collect
// its joined stdout+stderr, and stop it when it overruns its time limit.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
  bool Started = false;   // false: the program could not be started at all
  bool TimedOut = false;  // the limit passed and the child was killed
  int ExitCode = -1;      // exit status of a normal exit; -1 after a signal
  std::string Output;     // stdout and stderr as they arrived, untrimmed
};

// Runs `program` (looked up in PATH when it has no '/') with `args` as its
// argv[1..]. stdin is /dev/null; stdout and stderr share one pipe. The pipe
// is polled every 25 ms; when `limit_ms` >= 1 and the child runs longer, its
// whole process group gets SIGKILL. Blocks the calling thread only; safe to
// call from several threads at once.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         int limit_ms);

// The engine's runner contract: true only when the child exited with code 0
// within the limit. `output` receives the captured text trimmed of characters
// 0-32 at both ends; it is left untouched when the program could not start.
bool RunProcessCapture(const std::string& program, const std::vector<std::string>& args,
                       std::string& output, int limit_ms);

// Sets an environment variable that tunes this process only: children started
// by RunProcess and LaunchDetached do not inherit it. A variable the user had
// already set is left as it was (and then passes to children as before).
// Call before any thread starts; the environment is not changed afterwards.
void SetProcessOnlyVariable(const char* name, const char* value);

// This process's arguments as it was started, without the program path
// (read from /proc/self/cmdline); empty when they cannot be read.
std::vector<std::string> OwnArguments();

// True when this process's standard output leads somewhere: it is open and
// is not /dev/null (a terminal, a pipe, a log file of a service manager).
bool HasConsole();

// The environment for a child: ours without the process-only variables.
// The pointers stay valid while the environment is unchanged.
std::vector<char*> ChildEnvironment();

}  // namespace platform
