#include "submit_request.h"

#include <new>
#include <string>
#include <utility>

#include "host_calls.h"
#include "worker_queue.h"

namespace korrin {

namespace {

// Runs one request on the worker thread. Nothing may unwind out of a job
// (the worker thread would end the process), so an allocation failure
// becomes a rejection instead.
void runRequest(const RequestJob& request, AsyncCompletion& completion,
                std::string_view failurePrefix) noexcept {
  try {
    request(completion);
  } catch (...) {
    // The requests raise nothing but std::bad_alloc.
  }
  if (!completion.handedOver()) completion.rejectOutOfMemory(failurePrefix);
}

}  // namespace

Napi::Value submitRequest(Napi::Env env, std::string_view failurePrefix, RequestJob request) {
  AsyncCompletion completion(env);
  bool queued = false;
  try {
    queued =
        workerQueue().enqueue([completion, request = std::move(request), failurePrefix]() mutable {
          runRequest(request, completion, failurePrefix);
        });
  } catch (const std::bad_alloc&) {
  }
  if (!queued) {
    completion.abandon();
    std::string message(failurePrefix);
    message += "the request could not be queued";
    Napi::Error::New(env, message).ThrowAsJavaScriptException();
    return Napi::Value();
  }
  return completion.promise();
}

}  // namespace korrin
