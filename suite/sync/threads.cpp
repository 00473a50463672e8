#include "suite/sync/threads.h"

#include <chrono>
#include <exception>

#include "suite/core/uvelkan.h"

void TStopSignal::Stop() {
  {
    std::lock_guard<std::mutex> guard(Mutex);
    Stopping = true;
  }
  Wake.notify_all();
}

bool TStopSignal::Stopped() {
  std::lock_guard<std::mutex> guard(Mutex);
  return Stopping;
}

bool TStopSignal::WaitFor(int Ms) {
  std::unique_lock<std::mutex> lock(Mutex);
  return Wake.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return Stopping; });
}

TVelkanBgThread::TVelkanBgThread(TVelkanManager* Manager, const TBackgroundPeriods& Periods,
                                 TStopSignal& Stop)
    : Manager(Manager), Periods(Periods), Stop(Stop), Thread([this] { Execute(); }) {}

TVelkanBgThread::~TVelkanBgThread() {
  if (Thread.joinable()) Thread.join();
}

void TVelkanBgThread::Execute() {
  if (!Stop.WaitFor(Periods.FirstPassDelayMs) && Manager) {
    try {
      Manager->BackgroundPass();
    } catch (...) {
      // A failed step has already reported itself where it could; this
      // thread has nobody to tell.
    }
  }
  Done.store(true);
}

TVelkanBgThreads::TVelkanBgThreads(const TBackgroundPeriods& Periods) : Periods(Periods) {}

TVelkanBgThreads::~TVelkanBgThreads() {
  Stop.Stop();
  std::lock_guard<std::mutex> guard(Mutex);
  Threads.clear();  // each joins its thread
}

void TVelkanBgThreads::Start(TVelkanManager* Manager) {
  std::lock_guard<std::mutex> guard(Mutex);
  Threads.remove_if([](const std::unique_ptr<TVelkanBgThread>& t) { return t->Finished(); });
  if (Stop.Stopped()) return;
  Threads.push_back(std::make_unique<TVelkanBgThread>(Manager, Periods, Stop));
}

TVelkanBackupSchedulerThread::TVelkanBackupSchedulerThread(TVelkanManager* Manager,
                                                           const TBackgroundPeriods& Periods)
    : Manager(Manager), Periods(Periods) {}

void TVelkanBackupSchedulerThread::Start() {
  if (!Thread.joinable()) Thread = std::thread([this] { Execute(); });
}

TVelkanBackupSchedulerThread::~TVelkanBackupSchedulerThread() {
  Terminate();
  WaitFor();
}

void TVelkanBackupSchedulerThread::Terminate() { Stop.Stop(); }

void TVelkanBackupSchedulerThread::WaitFor() {
  if (Thread.joinable()) Thread.join();
}

void TVelkanBackupSchedulerThread::Execute() {
  int elapsed = 0;
  int checks = 0;
  // The wait is the sleep: a termination request ends it at once, so the
  // owner never waits for a full step.
  while (!Stop.WaitFor(Periods.StepMs)) {
    elapsed += Periods.StepMs;
    if (elapsed < Periods.CheckEveryMs) continue;
    elapsed = 0;
    ++checks;
    if (!Manager) continue;
    try {
      Manager->BackupScheduleCheck();
    } catch (...) {
      // A failed check (an unwritable folder, a full disk) must not end the
      // schedule; the next one may succeed.
    }
    Checks.fetch_add(1);
    if (checks < Periods.PassEveryChecks) continue;
    checks = 0;
    try {
      Manager->BackgroundPass();
    } catch (...) {
    }
    Passes.fetch_add(1);
  }
}
