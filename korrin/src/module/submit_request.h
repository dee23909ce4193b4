// The one way in which device operations hand their work to the worker.
#pragma once

#include <napi.h>
#include <siusbxp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "async_completion.h"
#include "environment.h"
#include "worker_queue.h"

namespace korrin {

// The text that names an operation in its failures, such as "Failed to open:
// ". It is a template argument of submitRequest, so a queued request carries
// no copy of it.
template <size_t N>
struct FailurePrefix {
  consteval FailurePrefix(const char (&literal)[N]) { std::copy_n(literal, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
  char text[N];
};

// What a request's work hands its one outcome to, on the worker thread. Each
// call may throw std::bad_alloc before the outcome is handed over, never
// after.
class Reply {
 public:
  Reply(AsyncCompletion& completion, std::string_view failurePrefix)
      : completion_(completion), failurePrefix_(failurePrefix) {}

  // Settles with the outcome of a library call: a failed `status` rejects
  // with the operation's failure text and the status; success resolves with
  // what `makeValue` makes on the main thread, or, when that outcome can
  // reach no one, runs `unclaimed` on the worker thread (it must not throw).
  void settle(DeviceStatus status, AsyncCompletion::MakeValue makeValue,
              AsyncCompletion::Unclaimed unclaimed = nullptr) {
    completion_.settle(failurePrefix_, status, std::move(makeValue), std::move(unclaimed));
  }
  // As settle, resolving with `value` as a number (0 to 4294967295).
  void settleNumber(DeviceStatus status, uint32_t value) {
    settle(status, [value](Napi::Env env) { return Napi::Number::New(env, value); });
  }
  // As settle, resolving with true.
  void settleTrue(DeviceStatus status) {
    settle(status, [](Napi::Env env) { return Napi::Boolean::New(env, true); });
  }
  // As settle, resolving with the `length` bytes at `text` read as UTF-8;
  // they are copied only when the status is 0.
  void settleText(DeviceStatus status, const char* text, size_t length) {
    if (status != SXP_SUCCESS) return settle(status, nullptr);
    settle(SXP_SUCCESS, [copy = std::string(text, length)](Napi::Env env) {
      return Napi::String::New(env, copy);
    });
  }
  // The text that names the operation in its failures.
  std::string_view failurePrefix() const { return failurePrefix_; }
  // Rejects, without a status, with the operation's failure prefix followed
  // by `reason`: a failure of the module's own rather than the library's.
  void refuse(std::string_view reason) {
    std::string message(failurePrefix_);
    message += reason;
    completion_.reject(std::move(message), 0);
  }

 private:
  AsyncCompletion& completion_;
  std::string_view failurePrefix_;
};

namespace detail {

// One request as the worker queue holds it: the request's completion and
// its work. Running it is the one boundary of the job: nothing may unwind
// out of it (that would end the process), so memory running out before the
// outcome was handed over becomes an out-of-memory rejection instead.
template <FailurePrefix Prefix, typename Work>
struct RequestJob {
  AsyncCompletion completion;
  Work work;

  void operator()() noexcept {
    // A request cancelled while it waited is skipped: no library call.
    if (!completion.begin()) return;
    try {
      Reply reply(completion, Prefix.view());
      work(reply);
    } catch (...) {
      // The work raises nothing but std::bad_alloc.
    }
    completion.rejectOutOfMemory(Prefix.view());
  }
};

// Gives back the channel of a request that could not be queued and throws
// the script Error "<failurePrefix><reason>". Returns an empty value.
Napi::Value refuseRequest(Napi::Env env, AsyncCompletion& completion,
                          std::string_view failurePrefix, const char* reason);

}  // namespace detail

// Throws the script Error "<failurePrefix>out of memory" without allocating
// on the C++ heap, for memory that ran out on the main thread.
void throwOutOfMemory(Napi::Env env, std::string_view failurePrefix);

// Makes the request's completion, queues `work` on the worker and returns
// the promise. `work` is one device operation's library call, callable as
// `void(Reply&)`: it runs once on the worker thread, makes one library call
// and hands exactly one outcome to the reply; it owns all it needs and never
// touches a script value. `Prefix` names the operation in its failures.
//
// This is the boundary of a script call's request on the main thread: when
// the request cannot be queued (memory runs out, the worker thread cannot be
// started) its channel is given back and a script Error is thrown. When the
// promise or the channel could not be made, nothing is queued, so no device
// call happens behind the exception that script sees.
//
// With a `group` (the call's signal, see cancellation.h) the request can be
// cancelled while it waits; when the signal has aborted already, the promise
// is rejected and nothing is queued.
template <FailurePrefix Prefix, typename Work>
Napi::Value submitRequest(Napi::Env env, Work work, SignalGroup* group = nullptr) {
  if (group != nullptr && group->aborted()) return group->rejectedPromise(env);
  Napi::Value promise;
  AsyncCompletion completion(env, livenessOf(env), &promise);
  if (env.IsExceptionPending()) {
    completion.abandon();
    if (group != nullptr) {
      // The group may have been made for this call: it lets its signal go.
      Napi::Error error = env.GetAndClearPendingException();
      group->idleIfEmpty();
      error.ThrowAsJavaScriptException();
    }
    return Napi::Value();
  }
  const char* reason = "the request could not be queued";
  try {
    if (group != nullptr) completion.joinGroup(group);
    if (workerQueue().enqueue(detail::RequestJob<Prefix, Work>{completion, std::move(work)})) {
      return promise;
    }
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  } catch (const std::system_error&) {
  }
  if (group != nullptr) group->idleIfEmpty();
  return detail::refuseRequest(env, completion, Prefix.view(), reason);
}

}  // namespace korrin
