// The suite's two kinds of worker thread: one-shot background passes and the
// backup scheduler that runs for the manager's whole life. Neither holds the
// manager lock while it waits; the operations they call take it themselves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class TVelkanManager;

// How long the threads wait. The product always uses the defaults; tests
// hand shorter ones to the constructors below instead of waiting 20 s.
struct TBackgroundPeriods {
  int FirstPassDelayMs = 1200;  // a one-shot thread's wait before its pass
  int StepMs = 500;             // the scheduler's sleep, and how soon it stops
  int CheckEveryMs = 20000;     // time between two schedule checks
  int PassEveryChecks = 3;      // a background pass with every third check
};

// Waits that end early when the owner stops.
class TStopSignal {
 public:
  void Stop();
  bool Stopped();
  // Sleeps up to Ms; true when a stop ended (or preceded) the wait.
  bool WaitFor(int Ms);

 private:
  std::mutex Mutex;
  std::condition_variable Wake;
  bool Stopping = false;
};

// One background pass, Periods.FirstPassDelayMs after it starts. An error
// raised by the pass ends the thread and is not reported. It does not free
// itself: its owner (TVelkanBgThreads) reaps it, because a thread that
// outlived the manager would run the pass on a freed object.
class TVelkanBgThread {
 public:
  TVelkanBgThread(TVelkanManager* Manager, const TBackgroundPeriods& Periods, TStopSignal& Stop);
  ~TVelkanBgThread();  // waits for the thread to end
  TVelkanBgThread(const TVelkanBgThread&) = delete;
  TVelkanBgThread& operator=(const TVelkanBgThread&) = delete;

  bool Finished() const { return Done.load(); }

 private:
  void Execute();

  TVelkanManager* Manager;
  TBackgroundPeriods Periods;
  TStopSignal& Stop;
  std::atomic<bool> Done{false};
  std::thread Thread;  // last: starts once the fields above are set
};

// The manager's one-shot threads. Start returns at once; finished threads
// are reaped at the next Start. The destructor wakes threads still waiting
// (they end without a pass) and waits for a pass in progress to complete.
class TVelkanBgThreads {
 public:
  explicit TVelkanBgThreads(const TBackgroundPeriods& Periods = {});
  ~TVelkanBgThreads();
  TVelkanBgThreads(const TVelkanBgThreads&) = delete;
  TVelkanBgThreads& operator=(const TVelkanBgThreads&) = delete;

  void Start(TVelkanManager* Manager);

 private:
  TBackgroundPeriods Periods;
  TStopSignal Stop;
  std::mutex Mutex;
  std::list<std::unique_ptr<TVelkanBgThread>> Threads;
};

// Every CheckEveryMs (counted in StepMs sleeps) the backup schedule check,
// and with every PassEveryChecks-th check a background pass. Errors of a
// check or pass are discarded and the schedule goes on. Starts with Start(),
// which its owner calls once the manager it checks is fully built; the
// destructor asks it to stop and waits: it notices within one step, but a
// check or pass in progress is completed first.
class TVelkanBackupSchedulerThread {
 public:
  explicit TVelkanBackupSchedulerThread(TVelkanManager* Manager,
                                        const TBackgroundPeriods& Periods = {});
  ~TVelkanBackupSchedulerThread();
  TVelkanBackupSchedulerThread(const TVelkanBackupSchedulerThread&) = delete;
  TVelkanBackupSchedulerThread& operator=(const TVelkanBackupSchedulerThread&) = delete;

  // Starts the thread; a second call does nothing.
  void Start();
  // Asks the thread to end; does not wait.
  void Terminate();
  // Waits until the thread has ended (after Terminate).
  void WaitFor();
  // How many schedule checks and passes have been run (finished or failed).
  int ChecksRun() const { return Checks.load(); }
  int PassesRun() const { return Passes.load(); }

 private:
  void Execute();

  TVelkanManager* Manager;
  TBackgroundPeriods Periods;
  TStopSignal Stop;
  std::atomic<int> Checks{0};
  std::atomic<int> Passes{0};
  std::thread Thread;  // empty until Start
};
