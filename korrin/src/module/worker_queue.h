// The process's one background thread and its first-in, first-out job list.
#pragma once

#include <functional>
#include <memory>

namespace korrin {

// One unit of work for the worker thread. It owns everything it uses, is
// moved and never copied, and must not throw.
using Job = std::move_only_function<void()>;

// Runs jobs one at a time, in the order they were enqueued, on a single
// thread that is started by the first enqueue and never stopped.
//
// Destroying the queue (at process exit, while the worker may be blocked in a
// job or waiting for one) drops the jobs that still wait without running them
// and leaves the thread alone: the thread is detached, and the mutex and
// condition variable it may be waiting on are shared with it, so they outlive
// the queue object instead of being destroyed underneath it.
class WorkerQueue {
 public:
  WorkerQueue();
  ~WorkerQueue();
  WorkerQueue(const WorkerQueue&) = delete;
  WorkerQueue& operator=(const WorkerQueue&) = delete;

  // Appends `job`, starting the worker thread on first use. Returns false,
  // with the job dropped unrun, when the queue has already been torn down.
  // Throws std::system_error when the worker thread cannot be started and
  // std::bad_alloc when the list cannot grow; the job is then dropped unrun
  // and the queue is as it was. Safe to call from any thread.
  bool enqueue(Job job);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The queue that every device request of the module goes through.
WorkerQueue& workerQueue();

}  // namespace korrin
