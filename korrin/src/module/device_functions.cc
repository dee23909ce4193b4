#include "device_functions.h"

#include <siusbxp.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host_calls.h"
#include "status_messages.h"
#include "submit_request.h"

namespace korrin {

namespace {

constexpr std::string_view kCountFailed = "Failed to get devices: ";
constexpr std::string_view kProductStringFailed = "Failed to get product string: ";
constexpr std::string_view kTimeoutsFailed = "Failed to set timeout: ";
constexpr std::string_view kVersionFailed = "Failed to get DLL version: ";

// The size of the buffer that the library fills with a product text.
constexpr size_t kProductStringBuffer = 260;

}  // namespace

Napi::Value getNumDevices(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return guardHostCall(env, kCountFailed, [&] {
    return submitRequest(env, kCountFailed, [](AsyncCompletion& completion) {
      uint32_t count = 0;
      DeviceStatus status = sxp_count_devices(&count);
      if (status != 0) return completion.reject(failureText(kCountFailed, status), status);
      completion.resolveNumber(count);
    });
  });
}

Napi::Value getProductString(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return guardHostCall(env, kProductStringFailed, [&]() -> Napi::Value {
    if (!hasArguments(info, 1) || !areNumbers(info, 1)) return Napi::Value();
    uint32_t index = toUint32(info[0]);
    // A selector that is missing or not a number is 0, without an error.
    uint32_t selector = info.Length() >= 2 && info[1].IsNumber() ? toUint32(info[1]) : 0;
    return submitRequest(env, kProductStringFailed, [index, selector](AsyncCompletion& completion) {
      char buffer[kProductStringBuffer] = {};
      DeviceStatus status = sxp_get_product_string(index, buffer, selector);
      if (status != 0) {
        return completion.reject(failureText(kProductStringFailed, status), status);
      }
      // The text ends at the first zero; a library that leaves none gets
      // its first 259 bytes taken, as if the last byte were the zero.
      size_t length = strnlen(buffer, kProductStringBuffer - 1);
      completion.resolveString(std::string(buffer, length));
    });
  });
}

Napi::Value setTimeouts(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return guardHostCall(env, kTimeoutsFailed, [&]() -> Napi::Value {
    if (!hasArguments(info, 2) || !areNumbers(info, 2)) return Napi::Value();
    uint32_t first = toUint32(info[0]);
    uint32_t second = toUint32(info[1]);
    return submitRequest(env, kTimeoutsFailed, [first, second](AsyncCompletion& completion) {
      DeviceStatus status = sxp_set_timeouts(first, second);
      if (status != 0) return completion.reject(failureText(kTimeoutsFailed, status), status);
      completion.resolveBoolean(true);
    });
  });
}

Napi::Value getDLLVersion(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return guardHostCall(env, kVersionFailed, [&] {
    return submitRequest(env, kVersionFailed, [](AsyncCompletion& completion) {
      uint32_t high = 0;
      uint32_t low = 0;
      DeviceStatus status = sxp_get_library_version(&high, &low);
      if (status != 0) return completion.reject(failureText(kVersionFailed, status), status);
      completion.resolveWith([high, low](Napi::Env env) -> Napi::Value {
        Napi::Object version = Napi::Object::New(env);
        version.Set("high", Napi::Number::New(env, high));
        version.Set("low", Napi::Number::New(env, low));
        return version;
      });
    });
  });
}

}  // namespace korrin
