#include "device_functions.h"

#include <siusbxp.h>

#include <cstdint>
#include <cstring>

#include "argument_checks.h"
#include "call_recording.h"
#include "cancellation.h"
#include "submit_request.h"

namespace korrin {

Napi::Value getNumDevices(const Napi::CallbackInfo& info) {
  SignalGroup* group = nullptr;
  if (!signalGroupAt(info, 0, &group)) return Napi::Value();
  return submitRequest<"Failed to get devices: ">(
      info.Env(),
      [](Reply& reply) {
        uint32_t count = 0;
        RecordedCall call("getNumDevices");
        DeviceStatus status = sxp_count_devices(&count);
        call.ended(status, reply.failurePrefix());
        call.result("count", count);
        call.write();
        reply.settleNumber(status, count);
      },
      group);
}

Napi::Value getProductString(const Napi::CallbackInfo& info) {
  if (!hasArguments(info, 1) || !areNumbers(info, 1)) return Napi::Value();
  uint32_t index = toUint32(info[0]);
  // A selector that is missing or not a number is 0, without an error.
  uint32_t selector = info.Length() >= 2 && info[1].IsNumber() ? toUint32(info[1]) : 0;
  // The options follow the selector, or stand in its place: an object is
  // never a selector.
  SignalGroup* group = nullptr;
  if (!signalGroupAt(info, info.Length() >= 2 && info[1].IsObject() ? 1 : 2, &group)) {
    return Napi::Value();
  }
  return submitRequest<"Failed to get product string: ">(
      info.Env(),
      [index, selector](Reply& reply) {
        char buffer[SXP_PRODUCT_STRING_SIZE] = {};
        RecordedCall call("getProductString");
        DeviceStatus status = sxp_get_product_string(index, buffer, selector);
        // The text ends at the first zero; a library that leaves none gets
        // its first 259 bytes taken, as if the last byte were the zero.
        size_t length = strnlen(buffer, SXP_PRODUCT_STRING_SIZE - 1);
        call.ended(status, reply.failurePrefix());
        call.arg("index", index);
        call.arg("selector", selector);
        call.resultText("text", buffer, length);
        call.write();
        reply.settleText(status, buffer, length);
      },
      group);
}

Napi::Value setTimeouts(const Napi::CallbackInfo& info) {
  if (!hasArguments(info, 2) || !areNumbers(info, 2)) return Napi::Value();
  uint32_t first = toUint32(info[0]);
  uint32_t second = toUint32(info[1]);
  SignalGroup* group = nullptr;
  if (!signalGroupAt(info, 2, &group)) return Napi::Value();
  return submitRequest<"Failed to set timeout: ">(
      info.Env(),
      [first, second](Reply& reply) {
        RecordedCall call("setTimeouts");
        DeviceStatus status = sxp_set_timeouts(first, second);
        call.ended(status, reply.failurePrefix());
        call.arg("first", first);
        call.arg("second", second);
        call.write();
        reply.settleTrue(status);
      },
      group);
}

Napi::Value getDLLVersion(const Napi::CallbackInfo& info) {
  SignalGroup* group = nullptr;
  if (!signalGroupAt(info, 0, &group)) return Napi::Value();
  return submitRequest<"Failed to get DLL version: ">(
      info.Env(),
      [](Reply& reply) {
        uint32_t high = 0;
        uint32_t low = 0;
        RecordedCall call("getDLLVersion");
        DeviceStatus status = sxp_get_library_version(&high, &low);
        call.ended(status, reply.failurePrefix());
        call.result("high", high);
        call.result("low", low);
        call.write();
        reply.settle(status, [high, low](Napi::Env env) -> Napi::Value {
          Napi::Object version = Napi::Object::New(env);
          version.Set("high", Napi::Number::New(env, high));
          version.Set("low", Napi::Number::New(env, low));
          return version;
        });
      },
      group);
}

}  // namespace korrin
