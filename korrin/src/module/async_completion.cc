#include "async_completion.h"

#include <cstdio>
#include <new>
#include <utility>

#include "environment.h"

namespace korrin {

// One outcome on its way to the main thread: the promise to settle and what
// to settle it with. Owned by the channel once handed over.
struct Settlement {
  napi_deferred deferred = nullptr;
  // Whether the promise is rejected (with message and status) rather than
  // resolved (with what makeValue makes).
  bool rejects = false;
  AsyncCompletion::MakeValue makeValue;
  std::string message;
  DeviceStatus status = 0;

  // Settles the promise in `env`.
  void run(Napi::Env env);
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
  if (error != nullptr && status != 0) {
    Napi::HandleScope scope(env);
    Napi::Object(env, error).Set("status", Napi::Number::New(env, status));
  }
  return Napi::Value(env, error);
}

}  // namespace

void Settlement::run(Napi::Env env) {
  if (rejects) {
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

void settleOnMainThread(Napi::Env env, Napi::Function, void*, Settlement* item) {
  std::unique_ptr<Settlement> owned(item);
  // No environment: the channel is handing back what is left in its queue
  // while the environment is torn down. Free it without running it.
  if (env == nullptr || owned == nullptr) return;
  try {
    owned->run(env);
  } catch (const std::bad_alloc&) {
    Napi::Error::New(env, "Failed to settle a request: out of memory").ThrowAsJavaScriptException();
  }
}

AsyncCompletion::AsyncCompletion(Napi::Env env, Napi::Value* promise) {
  ModuleData* data = moduleData(env);
  if (data == nullptr) {
    Napi::Error::New(env, "korrin is not initialised in this environment")
        .ThrowAsJavaScriptException();
  } else {
    environment_ = data->state;
    // The channel has no script function of its own: the settlement handler
    // does all the work, and a placeholder function per request would cost a
    // V8 function, its prototype and a finalizer for every call.
    channel_ = Channel::New(env, "callback", 0, 1);
  }
  napi_value made = nullptr;
  throwIfFailed(env, napi_create_promise(env, &deferred_, &made));
  *promise = Napi::Value(env, made);
}

void AsyncCompletion::abandon() {
  Channel channel = std::exchange(channel_, Channel());
  if (static_cast<napi_threadsafe_function>(channel) != nullptr) channel.Release();
}

void AsyncCompletion::resolveNumber(uint32_t value) {
  resolveWith([value](Napi::Env env) { return Napi::Number::New(env, value); });
}

void AsyncCompletion::resolveBoolean(bool value) {
  resolveWith([value](Napi::Env env) { return Napi::Boolean::New(env, value); });
}

void AsyncCompletion::resolveString(std::string text) {
  resolveWith([text = std::move(text)](Napi::Env env) { return Napi::String::New(env, text); });
}

void AsyncCompletion::resolveWith(MakeValue makeValue) {
  auto item = std::make_unique<Settlement>();
  item->deferred = deferred_;
  item->makeValue = std::move(makeValue);
  handOver(std::move(item));
}

void AsyncCompletion::reject(std::string message, DeviceStatus status) {
  auto item = std::make_unique<Settlement>();
  item->deferred = deferred_;
  item->rejects = true;
  item->message = std::move(message);
  item->status = status;
  handOver(std::move(item));
}

void AsyncCompletion::rejectOutOfMemory(std::string_view failurePrefix) noexcept {
  if (handedOver()) return;
  try {
    std::string message(failurePrefix);
    message += "out of memory";
    reject(std::move(message), 0);
  } catch (const std::bad_alloc&) {
    handOver(nullptr);
  }
}

void AsyncCompletion::handOver(std::unique_ptr<Settlement> item) noexcept {
  Channel channel = std::exchange(channel_, Channel());
  // A channel that was never made cannot be called: Node aborts on null.
  if (static_cast<napi_threadsafe_function>(channel) == nullptr || environment_ == nullptr) return;
  std::lock_guard<std::mutex> guard(environment_->lock);
  if (!environment_->alive) return;
  if (item != nullptr && channel.BlockingCall(item.get()) == napi_ok) item.release();
  channel.Release();
}

}  // namespace korrin
