#include "connection.h"

#include <siusbxp.h>

#include <cstdint>

#include "environment.h"
#include "host_calls.h"
#include "status_messages.h"
#include "submit_request.h"
#include "worker_queue.h"

namespace korrin {

namespace {

constexpr std::string_view kOpenFailed = "Failed to open: ";

// Makes the Connection for a device that the library has just opened, on the
// main thread. When that fails the promise rejects, and since script never
// gets an object to close the device with, a close is queued for it here.
Napi::Value makeConnection(Napi::Env env, DeviceHandle handle) {
  Napi::EscapableHandleScope scope(env);
  ModuleData* data = moduleData(env);
  Napi::Object instance;
  if (data != nullptr && !data->connectionConstructor.IsEmpty()) {
    instance = data->connectionConstructor.New({});
  }
  Connection* connection = nullptr;
  if (!env.IsExceptionPending() && !instance.IsEmpty()) {
    connection = Connection::Unwrap(instance);
  }
  if (connection == nullptr) {
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
    workerQueue().enqueue([handle] { sxp_close(handle); });
    Napi::Error::New(env,
                     std::string(kOpenFailed) +
                         "the Connection object could not be made; the device was closed again")
        .ThrowAsJavaScriptException();
    return Napi::Value();
  }
  connection->setHandle(handle);
  return scope.Escape(instance);
}

}  // namespace

Connection::Connection(const Napi::CallbackInfo& info) : Napi::ObjectWrap<Connection>(info) {}

Napi::Function Connection::defineClass(Napi::Env env) {
  return DefineClass(env, "Connection",
                     {
                         InstanceMethod("read", &Connection::read),
                         InstanceMethod("write", &Connection::write),
                         InstanceMethod("flush", &Connection::flush),
                         InstanceMethod("close", &Connection::close),
                         InstanceMethod("getPartNumber", &Connection::getPartNumber),
                     });
}

Napi::Value open(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return guardHostCall(env, kOpenFailed, [&]() -> Napi::Value {
    if (!hasArguments(info, 1) || !areNumbers(info, 1)) return Napi::Value();
    uint32_t index = toUint32(info[0]);
    return submitRequest(env, kOpenFailed, [index](AsyncCompletion& completion) {
      DeviceHandle handle = nullptr;
      DeviceStatus status = sxp_open(index, &handle);
      if (status != 0) return completion.reject(failureText(kOpenFailed, status), status);
      completion.resolveWith([handle](Napi::Env env) { return makeConnection(env, handle); });
    });
  });
}

}  // namespace korrin
