#include "worker_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace korrin {

// Everything the worker thread touches. The worker holds its own reference,
// so this lives as long as the thread does, whatever happens to the queue.
struct WorkerQueue::State {
  std::mutex lock;
  std::deque<Job> jobs;
  std::condition_variable jobReady;
  bool started = false;
  bool closed = false;

  // Takes jobs from the front and runs them, never holding `lock` while one
  // runs. Does not return: the thread ends only with the process.
  static void runWorker(std::shared_ptr<State> state) {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> guard(state->lock);
        state->jobReady.wait(guard, [&] { return !state->jobs.empty(); });
        job = std::move(state->jobs.front());
        state->jobs.pop_front();
      }
      job();
      // `job` and everything it captured are destroyed here, on this thread.
    }
  }
};

WorkerQueue::WorkerQueue() : state_(std::make_shared<State>()) {}

WorkerQueue::~WorkerQueue() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->closed = true;
    dropped.swap(state_->jobs);
  }
  // `dropped` goes out of scope here: the waiting jobs are destroyed unrun,
  // outside the lock. The worker, if any, keeps waiting on a list that stays
  // empty, with the shared state it holds.
}

bool WorkerQueue::enqueue(Job job) {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->closed) return false;
    state_->jobs.push_back(std::move(job));
    if (!state_->started) {
      try {
        std::thread(State::runWorker, state_).detach();
      } catch (const std::system_error&) {
        state_->jobs.pop_back();
        return false;
      }
      state_->started = true;
    }
  }
  state_->jobReady.notify_one();
  return true;
}

WorkerQueue& workerQueue() {
  // Destroyed at process exit, when the worker thread may still be inside a
  // device call; see ~WorkerQueue.
  static WorkerQueue queue;
  return queue;
}

}  // namespace korrin
