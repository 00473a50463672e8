#include "web/elastic_queue.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Connection handlers are shallow; 1 MiB keeps address space small when a
// burst starts hundreds of workers.
constexpr size_t kWorkerStack = 1 << 20;

// An idle worker waits on a slot of its own. Slots form a stack: a new job
// goes to the worker that went idle last, whose stack and cache are still
// warm, and workers at the bottom of the stack are left alone long enough
// to retire after a burst.
struct IdleSlot {
  std::condition_variable cv;
  std::function<void()> job;  // handed over by enqueue, guarded by State::mutex
  bool handed = false;        // guarded by State::mutex
};

}  // namespace

struct TElasticTaskQueue::State {
  // An idle worker retires after this long; a burst of connections leaves
  // no lasting threads behind.
  std::chrono::milliseconds idleRetire{0};
  std::mutex mutex;
  std::condition_variable done_cv;  // a worker exited
  std::deque<std::function<void()>> jobs;  // waiting for a worker; guarded by mutex
  std::vector<IdleSlot*> idle;             // most recently idle last; guarded by mutex
  // Slots are kept for the queue's lifetime and reused: enqueue notifies a
  // slot after releasing the mutex, when its worker may already be gone.
  std::deque<IdleSlot> slots;              // guarded by mutex
  std::vector<IdleSlot*> spare;            // slots no worker holds; guarded by mutex
  size_t workers = 0;                      // guarded by mutex
  bool stopping = false;                   // guarded by mutex
};

namespace {

struct WorkerArg {
  std::shared_ptr<TElasticTaskQueue::State> state;
};

void* WorkerMain(void* raw) {
  std::unique_ptr<WorkerArg> arg(static_cast<WorkerArg*>(raw));
  std::shared_ptr<TElasticTaskQueue::State> s = std::move(arg->state);
  std::unique_lock<std::mutex> lock(s->mutex);
  IdleSlot* slot;
  if (s->spare.empty()) {
    slot = &s->slots.emplace_back();
  } else {
    slot = s->spare.back();
    s->spare.pop_back();
  }
  for (;;) {
    std::function<void()> job;
    if (!s->jobs.empty()) {
      job = std::move(s->jobs.front());
      s->jobs.pop_front();
    } else {
      if (s->stopping) break;
      s->idle.push_back(slot);
      slot->cv.wait_for(lock, s->idleRetire, [&] { return slot->handed || s->stopping; });
      if (!slot->handed) {
        // Retired or stopping: off the stack, so no job is handed to it.
        s->idle.erase(std::find(s->idle.begin(), s->idle.end(), slot));
        if (s->stopping) continue;  // finish what is still queued
        break;
      }
      slot->handed = false;
      job = std::move(slot->job);
    }
    lock.unlock();
    job();
    job = nullptr;  // release captured connection state before re-locking
    lock.lock();
  }
  s->spare.push_back(slot);
  bool lastOut = --s->workers == 0 && !s->stopping;
  s->done_cv.notify_all();
  lock.unlock();
  // The burst's threads each left a malloc arena of freed blocks behind; the
  // last one out hands that memory back so an idle engine stays small.
  if (lastOut) malloc_trim(0);
  return nullptr;
}

// Threads are created detached through pthread attributes: detaching a
// std::thread after start races inside glibc 2.36 under heavy connection
// churn.
bool StartWorker(const std::shared_ptr<TElasticTaskQueue::State>& state) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kWorkerStack);
  auto* arg = new WorkerArg{state};
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, WorkerMain, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return false;
  }
  return true;
}

}  // namespace

TElasticTaskQueue::TElasticTaskQueue(std::chrono::milliseconds idleRetire)
    : state_(std::make_shared<State>()) {
  state_->idleRetire = idleRetire;
}

size_t TElasticTaskQueue::workers() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->workers;
}

TElasticTaskQueue::~TElasticTaskQueue() { shutdown(); }

void TElasticTaskQueue::enqueue(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->stopping) return;
  if (!state_->idle.empty()) {
    IdleSlot* slot = state_->idle.back();
    state_->idle.pop_back();
    slot->job = std::move(fn);
    slot->handed = true;
    // Woken after the unlock, the worker finds the mutex free instead of
    // blocking on it straight away.
    lock.unlock();
    slot->cv.notify_one();
    return;
  }
  state_->jobs.push_back(std::move(fn));
  ++state_->workers;
  lock.unlock();
  if (!StartWorker(state_)) {
    // No thread could be started (resource limit): the job waits for the
    // next worker that frees up rather than being dropped.
    lock.lock();
    --state_->workers;
  }
}

void TElasticTaskQueue::shutdown() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  for (IdleSlot* slot : state_->idle) slot->cv.notify_one();
  state_->done_cv.wait(lock, [&] { return state_->workers == 0; });
}
