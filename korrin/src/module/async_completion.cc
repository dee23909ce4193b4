#include "async_completion.h"

#include <siusbxp.h>

#include <mutex>
#include <new>
#include <utility>

#include "worker_queue.h"

namespace korrin {

// One outcome on its way to the main thread. Owned by the channel once
// handed over.
struct Settlement {
  enum class Kind {
    // Resolves with what makeValue makes.
    kResolve,
    // Rejects with message and status.
    kReject,
    // Rejects with failurePrefix followed by "out of memory"; made without
    // allocating anything on the worker but the item itself.
    kRejectOutOfMemory,
  };
  Kind kind = Kind::kResolve;
  AsyncCompletion::MakeValue makeValue;
  // Runs on the worker thread in place of a resolution that never runs.
  AsyncCompletion::Unclaimed unclaimed;
  std::string message;
  DeviceStatus status = 0;
  std::string_view failurePrefix;
  // The channel that carries the item, released on the main thread once the
  // item has arrived there.
  napi_threadsafe_function channel = nullptr;
  // The request's place in its signal's group, which it leaves on arrival.
  std::shared_ptr<PendingCall> pending;

  // Settles the promise behind `deferred` in `env`.
  void run(Napi::Env env, napi_deferred deferred);
};

namespace {

// Throws the host's last error, as node-addon-api does, when `status` fails.
void throwIfFailed(Napi::Env env, napi_status status) {
  if (status != napi_ok) Napi::Error::New(env).ThrowAsJavaScriptException();
}

// Makes the rejection's Error: `message`, no code, and `status` unless 0.
Napi::Value makeError(Napi::Env env, const std::string& message, DeviceStatus status) {
  Napi::String text = Napi::String::New(env, message);
  napi_value error = nullptr;
  throwIfFailed(env, napi_create_error(env, nullptr, text, &error));
  if (error != nullptr && status != SXP_SUCCESS) {
    Napi::HandleScope scope(env);
    Napi::Object(env, error).Set("status", Napi::Number::New(env, status));
  }
  return Napi::Value(env, error);
}

}  // namespace

void Settlement::run(Napi::Env env, napi_deferred deferred) {
  if (kind == Kind::kRejectOutOfMemory) {
    message.assign(failurePrefix);
    message += "out of memory";
    kind = Kind::kReject;
  }
  if (kind == Kind::kReject) {
    Napi::Value error = makeError(env, message, status);
    throwIfFailed(env, napi_reject_deferred(env, deferred, error));
    return;
  }
  Napi::Value value = makeValue(env);
  if (env.IsExceptionPending()) {
    // A value that could not be made rejects the promise rather than
    // surfacing as an uncaught exception with no script frame to catch it.
    Napi::Error failure = env.GetAndClearPendingException();
    throwIfFailed(env, napi_reject_deferred(env, deferred, failure.Value()));
    return;
  }
  throwIfFailed(env, napi_resolve_deferred(env, deferred, value));
}

void settleOnMainThread(Napi::Env env, Napi::Function, napi_deferred__* deferred,
                        Settlement* item) {
  std::unique_ptr<Settlement> owned(item);
  if (owned == nullptr) return;
  // No environment: the channel is handing back what is left in its queue
  // while the environment is torn down. Free it without running it, and
  // leave its unclaimed step to the worker, behind the jobs already queued;
  // should that step not fit in the queue, what it would give back is lost.
  if (env == nullptr) {
    if (owned->unclaimed == nullptr) return;
    try {
      workerQueue().enqueue(std::move(owned->unclaimed));
    } catch (...) {
    }
    return;
  }
  // The worker hands its use of the channel over with the item: released
  // here, while the host is running the channel's queue, the release wakes
  // the main thread no second time, whereas a release by the worker right
  // after the call could cost a second wake-up for the same request (a
  // second completion packet on Windows, an eventfd write on Linux). The
  // channel closes once this handler has returned.
  napi_release_threadsafe_function(owned->channel, napi_tsfn_release);
  // The one place where memory running out while a promise is settled is
  // caught: nothing may unwind into the host.
  try {
    owned->run(env, deferred);
  } catch (const std::bad_alloc&) {
    Napi::Error::New(env, "Failed to settle a request: out of memory").ThrowAsJavaScriptException();
  }
  // The request leaves its signal's group once settled; the last to leave
  // lets the signal go.
  if (owned->pending != nullptr) {
    if (!env.IsExceptionPending()) return SignalGroup::leave(owned->pending.get());
    Napi::Error failure = env.GetAndClearPendingException();
    SignalGroup::leave(owned->pending.get());
    failure.ThrowAsJavaScriptException();
  }
}

AsyncCompletion::AsyncCompletion(Napi::Env env, std::shared_ptr<EnvironmentLiveness> liveness,
                                 Napi::Value* promise)
    : liveness_(std::move(liveness)) {
  napi_deferred deferred = nullptr;
  napi_value made = nullptr;
  throwIfFailed(env, napi_create_promise(env, &deferred, &made));
  *promise = Napi::Value(env, made);
  // The channel has no script function of its own: the settlement handler
  // does all the work, and a placeholder function per request would cost a
  // V8 function, its prototype and a finalizer for every call. The deferred
  // handle travels as the channel's context, so that a request waiting in
  // the queue need not carry it as well.
  if (liveness_ != nullptr && deferred != nullptr) {
    channel_ = Channel::New(env, "callback", 0, 1, deferred);
  }
}

void AsyncCompletion::abandon() {
  Channel channel = std::exchange(channel_, Channel());
  if (static_cast<napi_threadsafe_function>(channel) != nullptr) channel.Release();
  if (pending_ != nullptr) SignalGroup::leave(pending_.get());
}

void AsyncCompletion::joinGroup(SignalGroup* group) {
  pending_ = std::make_shared<PendingCall>();
  pending_->deferred = channel_.GetContext();
  pending_->channel = channel_;
  group->add(pending_.get());
}

bool AsyncCompletion::begin() noexcept {
  if (pending_ == nullptr || pending_->claim.begin()) return true;
  handOver(nullptr);
  return false;
}

void AsyncCompletion::settle(std::string_view failurePrefix, DeviceStatus status,
                             MakeValue makeValue, Unclaimed unclaimed) {
  if (status != SXP_SUCCESS) return reject(failureText(failurePrefix, status), status);
  std::unique_ptr<Settlement> item(new (std::nothrow) Settlement());
  if (item == nullptr) {
    // The out-of-memory rejection that follows carries no value either.
    if (unclaimed != nullptr) unclaimed();
    throw std::bad_alloc();
  }
  item->makeValue = std::move(makeValue);
  item->unclaimed = std::move(unclaimed);
  handOver(std::move(item));
}

void AsyncCompletion::reject(std::string message, DeviceStatus status) {
  auto item = std::make_unique<Settlement>();
  item->kind = Settlement::Kind::kReject;
  item->message = std::move(message);
  item->status = status;
  handOver(std::move(item));
}

void AsyncCompletion::rejectOutOfMemory(std::string_view failurePrefix) noexcept {
  if (static_cast<napi_threadsafe_function>(channel_) == nullptr) return;
  std::unique_ptr<Settlement> item(new (std::nothrow) Settlement());
  if (item != nullptr) {
    item->kind = Settlement::Kind::kRejectOutOfMemory;
    item->failurePrefix = failurePrefix;
  }
  handOver(std::move(item));
}

void AsyncCompletion::handOver(std::unique_ptr<Settlement> item) noexcept {
  Channel channel = std::exchange(channel_, Channel());
  // A channel that was never made cannot be called: Node aborts on null.
  if (static_cast<napi_threadsafe_function>(channel) == nullptr) return;
  if (item != nullptr) item->pending = std::move(pending_);
  {
    std::lock_guard<Mutex> guard(liveness_->lock);
    if (!liveness_->alive) {
      // The environment has freed the channel already.
    } else if (item == nullptr) {
      channel.Release();
      return;
    } else {
      item->channel = channel;
      // From here on the item may run and be freed on the main thread at
      // any moment; it releases the channel there.
      if (channel.BlockingCall(item.get()) == napi_ok) {
        item.release();
        return;
      }
      // Refused (napi_closing, say): Node-API allows no further use of the
      // channel, its release included.
    }
  }
  // Outside the lock, so that the environment's teardown never waits for a
  // library call.
  if (item != nullptr && item->unclaimed != nullptr) item->unclaimed();
}

}  // namespace korrin
