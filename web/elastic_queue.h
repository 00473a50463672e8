// Connection task queue for the HTTP server: every accepted connection gets
// a thread at once. Team sync replays actions by calling this engine over
// loopback from inside a request, so a fixed pool could wait on itself.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>

class TElasticTaskQueue : public httplib::TaskQueue {
 public:
  // A worker left idle for `idleRetire` exits.
  explicit TElasticTaskQueue(std::chrono::milliseconds idleRetire = std::chrono::seconds(10));
  ~TElasticTaskQueue() override;

  // Runs `fn` on the worker that went idle last, or on a new worker when
  // none is idle.
  void enqueue(std::function<void()> fn) override;

  // Workers alive now, busy or idle.
  size_t workers() const;

  // Lets queued work finish, then waits until every worker has exited.
  void shutdown() override;

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the workers, which may outlive a wake-up
};
