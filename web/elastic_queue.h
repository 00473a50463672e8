// Connection task queue for the HTTP server: every accepted connection gets
// a thread at once. Team sync replays actions by calling this engine over
// loopback from inside a request, so a fixed pool could wait on itself.
#pragma once

#include <httplib.h>

#include <memory>

class TElasticTaskQueue : public httplib::TaskQueue {
 public:
  TElasticTaskQueue();
  ~TElasticTaskQueue() override;

  // Runs `fn` on an idle worker, or on a new worker when none is idle.
  void enqueue(std::function<void()> fn) override;

  // Lets queued work finish, then waits until every worker has exited.
  void shutdown() override;

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the workers, which may outlive a wake-up
};
