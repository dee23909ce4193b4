// Connection's close and getPartNumber.
#include <siusbxp.h>

#include <cstdint>

#include "connection.h"
#include "host_calls.h"
#include "status_messages.h"
#include "submit_request.h"

namespace korrin {

namespace {

constexpr std::string_view kCloseFailed = "Failed to close: ";
constexpr std::string_view kPartNumberFailed = "Failed to get part number: ";

}  // namespace

Napi::Value Connection::close(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  DeviceHandle handle = handle_;
  return guardHostCall(env, kCloseFailed, [&] {
    return submitRequest(env, kCloseFailed, [handle](AsyncCompletion& completion) {
      DeviceStatus status = sxp_close(handle);
      if (status != 0) return completion.reject(failureText(kCloseFailed, status), status);
      completion.resolveBoolean(true);
    });
  });
}

Napi::Value Connection::getPartNumber(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  DeviceHandle handle = handle_;
  return guardHostCall(env, kPartNumberFailed, [&] {
    return submitRequest(env, kPartNumberFailed, [handle](AsyncCompletion& completion) {
      uint8_t part = 0;
      DeviceStatus status = sxp_get_part_number(handle, &part);
      if (status != 0) return completion.reject(failureText(kPartNumberFailed, status), status);
      completion.resolveNumber(part);
    });
  });
}

}  // namespace korrin
