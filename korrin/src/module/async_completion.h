// Carries one request's outcome from the worker thread back to the main
// thread of the environment that made it, and settles its promise there.
#pragma once

#include <napi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "status_messages.h"

namespace korrin {

// Whether one host environment can still take hand-overs. Shared by the
// environment's data and by every completion made in it. Node frees an
// environment's thread-safe functions when it is torn down, whatever their
// thread count, so the worker may call into a channel only while `alive` is
// set and only while it holds `lock`; the environment's cleanup hook clears
// `alive` under the same lock before anything is freed.
struct EnvironmentState {
  std::mutex lock;
  bool alive = true;
};

// One outcome on its way to the main thread; defined in the .cc file.
struct Settlement;

// Runs (or, during an environment's teardown, just frees) one settlement on
// the main thread. Node's default handler for a typed channel would leak the
// items that it hands back during teardown.
void settleOnMainThread(Napi::Env env, Napi::Function unused, void* context, Settlement* item);

// One request's promise and the channel that settles it. Made on the main
// thread; copied into the request's job; used on the worker thread exactly
// once, through one of the resolve/reject calls. Copies are shallow and own
// nothing of the channel or the promise. A copy waits in the worker's queue
// for every pending request, so it holds only what the hand-over needs.
class AsyncCompletion {
 public:
  // Makes a value on the main thread from what the worker captured.
  using MakeValue = std::function<Napi::Value(Napi::Env)>;

  // Makes the channel and the promise, and stores in `promise` the promise
  // that the request gives back to script. A step that fails leaves a
  // pending script exception and the later steps still run.
  AsyncCompletion(Napi::Env env, Napi::Value* promise);

  // Gives the channel back unused, on the main thread, for a completion
  // whose job will never run.
  void abandon();

  // Hand the outcome over, on the worker thread. Each may throw
  // std::bad_alloc before anything is handed over, never after.
  void resolveNumber(uint32_t value);
  void resolveBoolean(bool value);
  void resolveString(std::string text);
  void resolveWith(MakeValue makeValue);
  // Rejects with an Error whose message is `message` and, unless `status`
  // is 0, whose `status` property is `status`.
  void reject(std::string message, DeviceStatus status);

  // Whether this copy has handed over (or given up) its one outcome, or
  // never had a channel to hand it over on.
  bool handedOver() const { return static_cast<napi_threadsafe_function>(channel_) == nullptr; }

  // Settles with an out-of-memory rejection naming the operation, or, if
  // even that cannot be allocated, just gives the channel back.
  void rejectOutOfMemory(std::string_view failurePrefix) noexcept;

 private:
  using Channel = Napi::TypedThreadSafeFunction<void, Settlement, settleOnMainThread>;

  // Puts `item` on the channel while the environment is alive, else frees
  // it, and releases the channel; this copy keeps no channel afterwards.
  // Never throws.
  void handOver(std::unique_ptr<Settlement> item) noexcept;

  // Null once handed over or given back.
  Channel channel_;
  napi_deferred deferred_ = nullptr;
  std::shared_ptr<EnvironmentState> environment_;
};

}  // namespace korrin
