#include "web/elastic_queue.h"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// An idle worker retires after this long; a burst of connections leaves no
// lasting threads behind.
constexpr auto kIdleRetire = std::chrono::seconds(10);

// Connection handlers are shallow; 1 MiB keeps address space small when a
// burst starts hundreds of workers.
constexpr size_t kWorkerStack = 1 << 20;

}  // namespace

struct TElasticTaskQueue::State {
  std::mutex mutex;
  std::condition_variable work_cv;  // new job or shutdown
  std::condition_variable done_cv;  // a worker exited
  std::deque<std::function<void()>> jobs;  // guarded by mutex
  size_t idle = 0;                          // guarded by mutex
  size_t workers = 0;                       // guarded by mutex
  bool stopping = false;                    // guarded by mutex
};

namespace {

struct WorkerArg {
  std::shared_ptr<TElasticTaskQueue::State> state;
};

void* WorkerMain(void* raw) {
  std::unique_ptr<WorkerArg> arg(static_cast<WorkerArg*>(raw));
  std::shared_ptr<TElasticTaskQueue::State> s = std::move(arg->state);
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    if (s->jobs.empty()) {
      ++s->idle;
      bool woke = s->work_cv.wait_for(lock, kIdleRetire,
                                      [&] { return s->stopping || !s->jobs.empty(); });
      --s->idle;
      if (!woke || s->jobs.empty()) break;  // retired, or stopping with nothing left
    }
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release captured connection state before re-locking
    lock.lock();
  }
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

TElasticTaskQueue::TElasticTaskQueue() : state_(std::make_shared<State>()) {}

TElasticTaskQueue::~TElasticTaskQueue() { shutdown(); }

void TElasticTaskQueue::enqueue(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->stopping) return;
  state_->jobs.push_back(std::move(fn));
  if (state_->idle >= state_->jobs.size()) {
    // Woken after the unlock, the worker finds the mutex free instead of
    // blocking on it straight away.
    lock.unlock();
    state_->work_cv.notify_one();
    return;
  }
  ++state_->workers;
  lock.unlock();
  if (!StartWorker(state_)) {
    // No thread could be started (resource limit): the job waits for the
    // next worker that frees up rather than being dropped.
    lock.lock();
    --state_->workers;
    state_->work_cv.notify_one();
  }
}

void TElasticTaskQueue::shutdown() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  state_->work_cv.notify_all();
  state_->done_cv.wait(lock, [&] { return state_->workers == 0; });
}
