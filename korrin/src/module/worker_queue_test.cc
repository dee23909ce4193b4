#include "worker_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "call_claim.h"
#include "process_threads.h"

namespace korrin {
namespace {

using namespace std::chrono_literals;

// Records what the jobs did, from whichever thread ran them.
struct Log {
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::thread::id> threads;

  void add(int value) {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(value);
    threads.push_back(std::this_thread::get_id());
  }
};

// Enqueues a job that signals `done` and waits for it, so the test knows
// that every job queued before it has run.
void drain(WorkerQueue& queue) {
  std::promise<void> done;
  ASSERT_TRUE(queue.enqueue([&done] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkerQueueTest, RunsJobsInOrderOnOneThreadThatIsNotTheCaller) {
  WorkerQueue queue;
  Log log;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.enqueue([&log, i] { log.add(i); }));
  drain(queue);

  ASSERT_EQ(log.order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(log.order[i], i);
  for (auto id : log.threads) EXPECT_EQ(id, log.threads.front());
  EXPECT_NE(log.threads.front(), std::this_thread::get_id());

  // A later burst reuses the same thread.
  ASSERT_TRUE(queue.enqueue([&log] { log.add(100); }));
  drain(queue);
  EXPECT_EQ(log.threads.back(), log.threads.front());
}

TEST(WorkerQueueTest, EnqueueReturnsWhileAJobIsBlocked) {
  WorkerQueue queue;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocked;
  Log log;
  ASSERT_TRUE(queue.enqueue([&] {
    blocked.set_value();
    released.wait();
    log.add(0);
  }));
  ASSERT_EQ(blocked.get_future().wait_for(10s), std::future_status::ready);

  // The worker is inside the first job; these return at once and wait.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(queue.enqueue([&log, i] { log.add(i); }));
  {
    std::lock_guard<std::mutex> guard(log.lock);
    EXPECT_TRUE(log.order.empty());
  }
  release.set_value();
  drain(queue);
  EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(WorkerQueueTest, KeepsEveryJobFromConcurrentProducersInEachProducersOrder) {
  WorkerQueue queue;
  static constexpr int kProducers = 4;
  static constexpr int kJobsEach = 2000;
  Log log;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kJobsEach; ++i)
        queue.enqueue([&log, p, i] { log.add(p * kJobsEach + i); });
    });
  }
  for (auto& producer : producers) producer.join();
  drain(queue);

  ASSERT_EQ(log.order.size(), static_cast<size_t>(kProducers * kJobsEach));
  std::vector<int> next(kProducers, 0);
  for (int value : log.order) {
    int producer = value / kJobsEach;
    EXPECT_EQ(value % kJobsEach, next[producer]++) << "producer " << producer;
  }
}

// Marks whether a job ran and whether its captured state was destroyed.
struct Probe {
  std::atomic<bool> ran{false};
  std::atomic<bool> destroyed{false};
};

// A capture that reports its destruction to a probe.
struct Sentinel {
  std::shared_ptr<Probe> probe;
  ~Sentinel() {
    if (probe) probe->destroyed = true;
  }
};

// Records the thread on which it is destroyed.
struct DestroyedOn {
  explicit DestroyedOn(std::promise<std::thread::id>* promise) : destroyed(promise) {}
  std::promise<std::thread::id>* destroyed;
  ~DestroyedOn() { destroyed->set_value(std::this_thread::get_id()); }
};

TEST(WorkerQueueTest, TakesMoveOnlyJobsAndDestroysEachOnTheWorkerAfterItRan) {
  WorkerQueue queue;
  std::promise<std::thread::id> ran;
  std::promise<std::thread::id> destroyed;
  std::future<std::thread::id> destroyedOn = destroyed.get_future();
  auto owned = std::make_unique<DestroyedOn>(&destroyed);
  ASSERT_TRUE(queue.enqueue(
      [&ran, owned = std::move(owned)] { ran.set_value(std::this_thread::get_id()); }));
  std::thread::id worker = ran.get_future().get();
  ASSERT_EQ(destroyedOn.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(destroyedOn.get(), worker);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(WorkerQueueTest, TeardownDropsWaitingJobsAndLeavesTheRunningOneAlone) {
  auto queue = std::make_unique<WorkerQueue>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocked;
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> runningDone = finished->get_future();
  ASSERT_TRUE(queue->enqueue([&blocked, released, finished] {
    blocked.set_value();
    released.wait();
    finished->set_value();
  }));
  ASSERT_EQ(blocked.get_future().wait_for(10s), std::future_status::ready);

  auto waiting = std::make_shared<Probe>();
  {
    auto sentinel = std::make_shared<Sentinel>();
    sentinel->probe = waiting;
    ASSERT_TRUE(queue->enqueue([waiting, sentinel] { waiting->ran = true; }));
  }
  EXPECT_FALSE(waiting->destroyed);

  // Returns although the worker is still inside a job: nothing joins it.
  queue.reset();
  EXPECT_TRUE(waiting->destroyed);
  EXPECT_FALSE(waiting->ran);

  // The running job completes afterwards, with the queue gone.
  release.set_value();
  EXPECT_EQ(runningDone.wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(waiting->ran);
}

#if defined(__linux__) || defined(_WIN32)
TEST(WorkerQueueTest, StartsItsThreadWithTheFirstJobAndOnlyOnce) {
  int64_t before = countProcessThreads();
  ASSERT_GT(before, 0);
  WorkerQueue queue;
  EXPECT_EQ(countProcessThreads(), before);
  drain(queue);
  EXPECT_EQ(countProcessThreads(), before + 1);
  drain(queue);
  EXPECT_EQ(countProcessThreads(), before + 1);
}
#endif

// A call that script cancels while it waits behind a blocked job is skipped
// by the worker: its work never runs, and the call queued after it still does.
TEST(WorkerQueueTest, SkipsTheWorkOfACallCancelledWhileItWaited) {
  WorkerQueue queue;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocked;
  ASSERT_TRUE(queue.enqueue([&blocked, released] {
    blocked.set_value();
    released.wait();
  }));
  ASSERT_EQ(blocked.get_future().wait_for(10s), std::future_status::ready);

  Log log;
  auto cancelled = std::make_shared<CallClaim>();
  auto kept = std::make_shared<CallClaim>();
  for (auto [claim, value] : {std::pair{cancelled, 1}, std::pair{kept, 2}}) {
    ASSERT_TRUE(queue.enqueue([claim, value, &log] {
      if (claim->begin()) log.add(value);
    }));
  }
  EXPECT_TRUE(cancelled->cancel());
  release.set_value();
  drain(queue);
  EXPECT_EQ(log.order, std::vector<int>{2});
  // Neither side can take a claim twice, nor the other's.
  EXPECT_FALSE(cancelled->cancel());
  EXPECT_FALSE(cancelled->begin());
  EXPECT_FALSE(kept->cancel());
}

// Script and the worker racing for the same calls: each call is either run
// or cancelled, never both and never neither.
TEST(WorkerQueueTest, EachCallIsRunOrCancelledExactlyOnceUnderARace) {
  WorkerQueue queue;
  constexpr int kCalls = 2000;
  std::vector<std::shared_ptr<CallClaim>> claims;
  std::atomic<int> ran{0};
  for (int i = 0; i < kCalls; ++i) {
    claims.push_back(std::make_shared<CallClaim>());
    ASSERT_TRUE(queue.enqueue([claim = claims.back(), &ran] {
      if (claim->begin()) ran.fetch_add(1);
    }));
  }
  int cancelled = 0;
  for (auto& claim : claims) cancelled += claim->cancel() ? 1 : 0;
  drain(queue);
  EXPECT_EQ(ran.load() + cancelled, kCalls);
}

}  // namespace
}  // namespace korrin
