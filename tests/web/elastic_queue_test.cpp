// The connection task queue: a job never waits for a busy worker, the
// worker that went idle last takes the next job, idle workers retire, and
// shutdown lets queued work finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "web/elastic_queue.h"

namespace {

using namespace std::chrono_literals;

// A gate jobs wait at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitOpen(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace

TEST(ElasticQueue, AJobNeverWaitsForABusyWorker) {
  TElasticTaskQueue queue;
  // The first job can only finish once the second has run; with a worker
  // shared between them this would never end.
  Gate secondRan;
  std::promise<bool> first;
  queue.enqueue([&] { first.set_value(secondRan.WaitOpen(5s)); });
  queue.enqueue([&] { secondRan.Open(); });
  auto result = first.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  queue.shutdown();
}

TEST(ElasticQueue, TheWorkerIdleLastTakesTheNextJob) {
  TElasticTaskQueue queue;
  // Three busy workers, released one after another.
  std::vector<Gate> release(3);
  std::vector<std::promise<std::thread::id>> ran(3);
  std::atomic<int> idleSoFar{0};
  for (int i = 0; i < 3; ++i) {
    queue.enqueue([&, i] {
      ran[i].set_value(std::this_thread::get_id());
      release[i].WaitOpen(5s);
      ++idleSoFar;
    });
  }
  std::vector<std::thread::id> ids;
  for (auto& r : ran) ids.push_back(r.get_future().get());
  EXPECT_EQ(queue.workers(), 3u);
  for (int i = 0; i < 3; ++i) {
    release[i].Open();
    // Each worker is back on the idle stack before the next one is let go.
    ASSERT_TRUE(WaitUntil([&] { return idleSoFar.load() == i + 1; }));
    std::this_thread::sleep_for(20ms);
  }
  std::promise<std::thread::id> next;
  queue.enqueue([&] { next.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(next.get_future().get(), ids[2]);
  EXPECT_EQ(queue.workers(), 3u) << "an idle worker was there to take it";
  queue.shutdown();
}

TEST(ElasticQueue, IdleWorkersRetireAndNewOnesStartAfterwards) {
  TElasticTaskQueue queue(100ms);
  std::vector<Gate> release(4);
  std::atomic<int> started{0};
  for (auto& gate : release) {
    queue.enqueue([&] {
      ++started;
      gate.WaitOpen(5s);
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return started.load() == 4; }));
  EXPECT_EQ(queue.workers(), 4u);
  for (auto& gate : release) gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return queue.workers() == 0; }));

  std::promise<void> ranAfter;
  queue.enqueue([&] { ranAfter.set_value(); });
  EXPECT_EQ(ranAfter.get_future().wait_for(5s), std::future_status::ready);
  queue.shutdown();
}

TEST(ElasticQueue, ShutdownFinishesQueuedWorkAndRefusesNewWork) {
  std::atomic<int> done{0};
  auto queue = std::make_unique<TElasticTaskQueue>();
  for (int i = 0; i < 50; ++i) {
    queue->enqueue([&] {
      std::this_thread::sleep_for(1ms);
      ++done;
    });
  }
  queue->shutdown();
  EXPECT_EQ(done.load(), 50);
  EXPECT_EQ(queue->workers(), 0u);
  queue->enqueue([&] { ++done; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(done.load(), 50);
  queue.reset();  // the destructor's second shutdown returns at once
}
