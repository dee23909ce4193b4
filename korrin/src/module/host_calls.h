// Argument checks and the exception guard shared by every function and
// method that script calls.
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

namespace korrin {

// Throws the TypeError "Wrong number of arguments" and returns false when
// the call has fewer than `count` arguments.
bool hasArguments(const Napi::CallbackInfo& info, size_t count);

// Throws the TypeError "Wrong arguments" and returns false unless each of
// the first `count` arguments is a number primitive.
bool areNumbers(const Napi::CallbackInfo& info, size_t count);

// Converts a number to unsigned 32-bit the way Node-API does: the fraction
// is dropped and the value taken modulo 2^32.
uint32_t toUint32(const Napi::Value& value);

// Throws an Error "<failurePrefix>out of memory" without allocating on the
// C++ heap.
void throwOutOfMemory(Napi::Env env, std::string_view failurePrefix);

// Runs `body` and turns an allocation failure into a script Error, so that no
// C++ exception unwinds into the host.
template <typename Body>
Napi::Value guardHostCall(Napi::Env env, std::string_view failurePrefix, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(env, failurePrefix);
    return Napi::Value();
  }
}

}  // namespace korrin
