// A Node-API host without a script engine, for unit tests of the module's
// code that settles promises: values are plain records, a promise records how
// it was settled, and a thread-safe function queues its items until the test
// delivers them, as the host's main thread would. It implements the functions
// that async_completion.cc reaches; any other call aborts the test program.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <string>

namespace napi_stand_in {

// A fresh environment, alive until the program ends.
napi_env makeEnvironment();

// The exception pending in `env`, or null.
napi_value pendingException(napi_env env);
// A string value's text, or the named property of an object; "" when absent.
std::string text(napi_value value);
std::string textProperty(napi_value object, const char* name);
// A number property of an object, or -1 when absent.
double numberProperty(napi_value object, const char* name);

enum class Settled { kPending, kResolved, kRejected };
// How the promise `promise` was settled, and with what (`value`, if given).
Settled settled(napi_value promise, napi_value* value = nullptr);

// The last thread-safe function made in `env`.
napi_threadsafe_function lastChannel(napi_env env);
// Its items waiting to be delivered, and its thread count (1 when made;
// each release takes one off).
size_t queued(napi_threadsafe_function channel);
int threads(napi_threadsafe_function channel);
// Delivers the channel's waiting items on this thread, in order.
void deliver(napi_threadsafe_function channel);

}  // namespace napi_stand_in
