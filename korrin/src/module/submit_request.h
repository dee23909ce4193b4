// The one way in which device operations hand their work to the worker.
#pragma once

#include <napi.h>

#include <functional>
#include <string_view>

#include "async_completion.h"

namespace korrin {

// One device operation's work: runs once on the worker thread, makes one
// library call and hands exactly one outcome to the completion. It owns
// copies of all it needs and never touches a script value.
using RequestJob = std::function<void(AsyncCompletion&)>;

// Makes the request's completion, queues `request` on the worker and returns
// its promise. `failurePrefix` (a string literal, such as "Failed to open: ")
// names the operation in the rejection when memory runs out in the job, and
// in the Error thrown here when the request cannot be queued.
Napi::Value submitRequest(Napi::Env env, std::string_view failurePrefix, RequestJob request);

}  // namespace korrin
