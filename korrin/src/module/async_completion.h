// Carries one request's outcome from the worker thread back to the main
// thread of the environment that made it, and settles its promise there.
#pragma once

#include <napi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cancellation.h"
#include "environment.h"
#include "status_messages.h"

namespace korrin {

// One outcome on its way to the main thread; defined in the .cc file.
struct Settlement;

// Runs (or, during an environment's teardown, just frees) one settlement on
// the main thread; `deferred` is the promise of the channel that carried it.
// Node's default handler for a typed channel would leak the items that it
// hands back during teardown.
void settleOnMainThread(Napi::Env env, Napi::Function unused, napi_deferred__* deferred,
                        Settlement* item);

// One request's promise and the channel that settles it. Made on the main
// thread; copied into the request's job; used on the worker thread exactly
// once, through one of the settle/reject calls. Copies are shallow and own
// nothing of the channel or the promise. A copy waits in the worker's queue
// for every pending request, so it holds only the channel (whose context is
// the promise's deferred handle) and the environment's liveness.
class AsyncCompletion {
 public:
  // Makes a value on the main thread from what the worker captured.
  using MakeValue = std::move_only_function<Napi::Value(Napi::Env)>;
  // Gives back, on the worker thread, what a successful outcome holds for
  // script (an opened device) when that outcome can reach no one.
  using Unclaimed = std::move_only_function<void()>;

  // Makes the promise and the channel of a request made in the environment
  // that `liveness` belongs to, and stores in `promise` the promise that the
  // request gives back to script. Without `liveness` no channel is made. A
  // step that fails leaves a pending script exception and the later steps
  // still run.
  AsyncCompletion(Napi::Env env, std::shared_ptr<EnvironmentLiveness> liveness,
                  Napi::Value* promise);

  // Gives the channel back unused, on the main thread, for a completion
  // whose job will never run.
  void abandon();

  // Puts the request in `group`, so that the signal's abort rejects it while
  // it waits. Main thread, before the job is queued; throws std::bad_alloc.
  void joinGroup(SignalGroup* group);
  // On the worker thread, before the work: true when the work may run.
  // False for a request that was cancelled while it waited: its promise is
  // rejected already, and its channel has been given back here.
  bool begin() noexcept;

  // The worker thread hands the outcome over through exactly one of these.
  // settle and reject may throw std::bad_alloc before anything is handed
  // over, never after.
  //
  // Settles with the outcome of a library call: a failed `status` rejects
  // with `failurePrefix` followed by the status message, and the status;
  // success resolves with what `makeValue` makes on the main thread. When a
  // successful outcome cannot be handed over, or its environment ends before
  // it runs there, `unclaimed` runs on the worker thread instead.
  void settle(std::string_view failurePrefix, DeviceStatus status, MakeValue makeValue,
              Unclaimed unclaimed = nullptr);
  // Rejects with an Error whose message is `message` and, unless `status`
  // is 0, whose `status` property is `status`.
  void reject(std::string message, DeviceStatus status);
  // Rejects with `failurePrefix` followed by "out of memory", composed on the
  // main thread; or, if even the hand-over cannot be allocated, just gives
  // the channel back. Does nothing once the outcome has been handed over.
  void rejectOutOfMemory(std::string_view failurePrefix) noexcept;

 private:
  using Channel = Napi::TypedThreadSafeFunction<napi_deferred__, Settlement, settleOnMainThread>;

  // Puts `item` on the channel while the environment is alive, else frees
  // it (running its unclaimed step). The channel is released by the item
  // once it has run on the main thread, or here when there is no item; a
  // channel that refuses the item is not touched again. This copy keeps no
  // channel afterwards.
  void handOver(std::unique_ptr<Settlement> item) noexcept;

  // Null once handed over or given back.
  Channel channel_;
  std::shared_ptr<EnvironmentLiveness> liveness_;
  // Set for a request whose signal may cancel it; left out of every other.
  std::shared_ptr<PendingCall> pending_;
};

}  // namespace korrin
