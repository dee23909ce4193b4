// The one way in which device operations hand their work to the worker.
#pragma once

#include <napi.h>

#include <new>
#include <string_view>
#include <utility>

#include "async_completion.h"
#include "worker_queue.h"

namespace korrin {

// The text that names an operation in its failures, such as "Failed to open:
// ". It is kept as one pointer, since every queued request carries it: the
// text must be a constant that ends where its string literal ends, which the
// compiler checks.
class FailurePrefix {
 public:
  // Takes a constant view that ends at the terminating zero of its literal.
  consteval FailurePrefix(std::string_view text) : text_(text.data()) {
    if (text.data()[text.size()] != '\0') throw "a failure prefix must end with its literal";
  }

  std::string_view text() const { return text_; }

 private:
  const char* text_;
};

namespace detail {

// Runs one request on the worker thread. Nothing may unwind out of a job
// (the worker thread would end the process), so an allocation failure
// becomes a rejection instead.
template <typename Request>
void runRequest(Request& request, AsyncCompletion& completion,
                FailurePrefix failurePrefix) noexcept {
  try {
    request(completion);
  } catch (...) {
    // The requests raise nothing but std::bad_alloc.
  }
  if (!completion.handedOver()) completion.rejectOutOfMemory(failurePrefix.text());
}

// Gives back the channel of a request that could not be queued and throws
// the script Error that says so. Returns an empty value.
Napi::Value refuseRequest(Napi::Env env, AsyncCompletion& completion, FailurePrefix failurePrefix);

}  // namespace detail

// Makes the request's completion, queues `request` on the worker and returns
// its promise. `request` is one device operation's work, callable as
// `void(AsyncCompletion&)`: it runs once on the worker thread, makes one
// library call and hands exactly one outcome to the completion; it owns
// copies of all it needs and never touches a script value. `failurePrefix`
// names the operation in the rejection when memory runs out in the job, and
// in the Error thrown here when the request cannot be queued.
//
// The request is stored in the worker's job itself, beside the completion,
// rather than in a type-erased wrapper of its own: a request waiting in the
// queue then costs one small allocation.
template <typename Request>
Napi::Value submitRequest(Napi::Env env, FailurePrefix failurePrefix, Request request) {
  Napi::Value promise;
  AsyncCompletion completion(env, &promise);
  bool queued = false;
  try {
    queued =
        workerQueue().enqueue([completion, request = std::move(request), failurePrefix]() mutable {
          detail::runRequest(request, completion, failurePrefix);
        });
  } catch (const std::bad_alloc&) {
  }
  if (!queued) return detail::refuseRequest(env, completion, failurePrefix);
  return promise;
}

}  // namespace korrin
