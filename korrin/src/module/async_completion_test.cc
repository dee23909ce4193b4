// AsyncCompletion where memory runs out, on a Node-API stand-in
// (napi_stand_in.h) with allocations failing on cue (injected_faults.h).
//
// The file itself, rather than its object: a request's place in a signal
// group is made here as a Settlement of its own, since a SignalGroup needs a
// live host.
#include "async_completion.cc"

#include <gtest/gtest.h>

#include "injected_faults.h"
#include "napi_stand_in.h"

namespace korrin {

namespace {

napi_env environment = napi_stand_in::makeEnvironment();

struct Leave {
  PendingCall* call;
  // Whether an exception was pending when the request left its group, which
  // runs script.
  bool exceptionPending;
};
std::vector<Leave> leaves;

}  // namespace

// The group's side, as far as settling reaches it.
void SignalGroup::add(PendingCall*) { ADD_FAILURE() << "no request joins a group here"; }
void SignalGroup::leave(PendingCall* call) {
  leaves.push_back({call, napi_stand_in::pendingException(environment) != nullptr});
}

namespace {

using injected_faults::FailingAllocation;
using napi_stand_in::Settled;

constexpr std::string_view kPrefix = "Failed to open device: ";

class AsyncCompletionFaultTest : public testing::Test {
 protected:
  void SetUp() override { leaves.clear(); }
  void TearDown() override {
    napi_value cleared = nullptr;
    napi_get_and_clear_last_exception(environment, &cleared);
  }

  // A request's completion; `promise_` is its promise, `channel_` its channel.
  AsyncCompletion request() {
    AsyncCompletion completion(Napi::Env(environment), liveness_, &promise_);
    channel_ = napi_stand_in::lastChannel(environment);
    return completion;
  }

  std::string exceptionMessage() const {
    napi_value exception = napi_stand_in::pendingException(environment);
    return exception == nullptr ? "" : napi_stand_in::textProperty(exception, "message");
  }

  std::shared_ptr<EnvironmentLiveness> liveness_ = std::make_shared<EnvironmentLiveness>();
  Napi::Value promise_;
  napi_threadsafe_function channel_ = nullptr;
};

TEST_F(AsyncCompletionFaultTest, AnOutOfMemoryRejectionThatCannotBeMadeGivesTheChannelBack) {
  for (bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "with memory" : "without");
    AsyncCompletion completion = request();
    {
      // The hand-over's Settlement.
      FailingAllocation failing(memory ? 0 : 1);
      completion.rejectOutOfMemory(kPrefix);
      EXPECT_EQ(failing.happened(), !memory);
    }
    EXPECT_EQ(napi_stand_in::queued(channel_), memory ? 1u : 0u);
    EXPECT_EQ(napi_stand_in::threads(channel_), memory ? 1 : 0);
    napi_stand_in::deliver(channel_);
    EXPECT_EQ(napi_stand_in::threads(channel_), 0);
    napi_value error = nullptr;
    EXPECT_EQ(napi_stand_in::settled(promise_, &error),
              memory ? Settled::kRejected : Settled::kPending);
    if (memory) {
      EXPECT_EQ(napi_stand_in::textProperty(error, "message"),
                "Failed to open device: out of memory");
      EXPECT_EQ(napi_stand_in::numberProperty(error, "status"), -1) << "no status";
    }
    EXPECT_EQ(exceptionMessage(), "");
  }
}

TEST_F(AsyncCompletionFaultTest, AResultThatCannotBeHandedOverRunsItsUnclaimedStepAndThrows) {
  AsyncCompletion completion = request();
  int unclaimed = 0;
  AsyncCompletion::MakeValue makeValue = [](Napi::Env env) { return Napi::Number::New(env, 1); };
  AsyncCompletion::Unclaimed giveBack = [&unclaimed] { ++unclaimed; };
  {
    // The hand-over's Settlement.
    FailingAllocation failing;
    EXPECT_THROW(completion.settle(kPrefix, SXP_SUCCESS, std::move(makeValue), std::move(giveBack)),
                 std::bad_alloc);
  }
  EXPECT_EQ(unclaimed, 1);
  // Nothing was handed over: the out-of-memory rejection still can be.
  EXPECT_EQ(napi_stand_in::threads(channel_), 1);
  completion.rejectOutOfMemory(kPrefix);
  napi_stand_in::deliver(channel_);
  EXPECT_EQ(napi_stand_in::settled(promise_), Settled::kRejected);
}

// A settlement as the channel delivers it, with or without a place in a
// signal group, while memory runs out or not.
TEST_F(AsyncCompletionFaultTest, ASettlementWithoutMemoryThrowsAndStillLeavesItsGroup) {
  for (bool inGroup : {false, true}) {
    for (bool memory : {true, false}) {
      SCOPED_TRACE(std::string(inGroup ? "in a group, " : "") +
                   (memory ? "with memory" : "without"));
      leaves.clear();
      napi_deferred deferred = nullptr;
      napi_value promise = nullptr;
      ASSERT_EQ(napi_create_promise(environment, &deferred, &promise), napi_ok);
      promise_ = Napi::Value(environment, promise);
      ASSERT_EQ(napi_create_threadsafe_function(environment, nullptr, nullptr, nullptr, 0, 1,
                                                nullptr, nullptr, deferred, nullptr, &channel_),
                napi_ok);
      auto* item = new Settlement();
      item->kind = Settlement::Kind::kRejectOutOfMemory;
      item->failurePrefix = kPrefix;
      item->channel = channel_;
      if (inGroup) item->pending = std::make_shared<PendingCall>();
      PendingCall* pending = item->pending.get();
      {
        // The first allocation of the settlement: its message.
        FailingAllocation failing(memory ? 0 : 1);
        settleOnMainThread(Napi::Env(environment), Napi::Function(), deferred, item);
        EXPECT_EQ(failing.happened(), !memory);
      }
      EXPECT_EQ(napi_stand_in::threads(channel_), 0);
      EXPECT_EQ(napi_stand_in::settled(promise_), memory ? Settled::kRejected : Settled::kPending);
      EXPECT_EQ(exceptionMessage(), memory ? "" : "Failed to settle a request: out of memory");
      ASSERT_EQ(leaves.size(), inGroup ? 1u : 0u);
      if (inGroup) {
        EXPECT_EQ(leaves[0].call, pending);
        EXPECT_FALSE(leaves[0].exceptionPending);
      }
      napi_value cleared = nullptr;
      napi_get_and_clear_last_exception(environment, &cleared);
    }
  }
}

}  // namespace
}  // namespace korrin
