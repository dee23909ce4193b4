#include "connection.h"

#include <siusbxp.h>

#include <cstdint>
#include <string>

#include "argument_checks.h"
#include "call_recording.h"
#include "cancellation.h"
#include "environment.h"
#include "submit_request.h"

namespace korrin {

namespace {

constexpr FailurePrefix kOpenFailed = "Failed to open: ";
constexpr FailurePrefix kCloseFailed = "Failed to close: ";

// Closes the device `handle` on the worker thread, recorded like every call.
DeviceStatus closeDevice(DeviceHandle handle) {
  RecordedCall call("close", handle);
  DeviceStatus status = sxp_close(handle);
  call.ended(status, kCloseFailed.view());
  call.write();
  return status;
}

// Closes a device that open made but script will never get, queued behind
// every earlier request like any other. Nothing waits for the outcome: the
// request resolves whatever the library says, and a rejection of its own
// (memory running out) is caught, so neither is reported as unhandled.
void closeUnwanted(Napi::Env env, DeviceHandle handle) {
  Napi::Value closing = submitRequest<kOpenFailed>(env, [handle](Reply& reply) {
    closeDevice(handle);
    reply.settleTrue(SXP_SUCCESS);
  });
  if (!env.IsExceptionPending() && closing.IsPromise()) {
    closing.As<Napi::Promise>().Catch(Napi::Function::New(env, [](const Napi::CallbackInfo&) {}));
  }
  if (env.IsExceptionPending()) env.GetAndClearPendingException();
}

// Makes the Connection for a device that the library has just opened, on the
// main thread. When that fails the promise rejects, and since script never
// gets an object to close the device with, the device is closed again here.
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
    closeUnwanted(env, handle);
    Napi::Error::New(env,
                     std::string(kOpenFailed.view()) +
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

Napi::Value Connection::close(const Napi::CallbackInfo& info) {
  SignalGroup* group = nullptr;
  if (!signalGroupAt(info, 0, &group)) return Napi::Value();
  return submitRequest<kCloseFailed>(
      info.Env(), [handle = handle_](Reply& reply) { reply.settleTrue(closeDevice(handle)); },
      group);
}

Napi::Value Connection::getPartNumber(const Napi::CallbackInfo& info) {
  SignalGroup* group = nullptr;
  if (!signalGroupAt(info, 0, &group)) return Napi::Value();
  return submitRequest<"Failed to get part number: ">(
      info.Env(),
      [handle = handle_](Reply& reply) {
        uint8_t part = 0;
        RecordedCall call("getPartNumber", handle);
        DeviceStatus status = sxp_get_part_number(handle, &part);
        call.ended(status, reply.failurePrefix());
        call.result("part", part);
        call.write();
        reply.settleNumber(status, part);
      },
      group);
}

Napi::Value open(const Napi::CallbackInfo& info) {
  if (!hasArguments(info, 1) || !areNumbers(info, 1)) return Napi::Value();
  uint32_t index = toUint32(info[0]);
  SignalGroup* group = nullptr;
  if (!signalGroupAt(info, 1, &group)) return Napi::Value();
  return submitRequest<kOpenFailed>(
      info.Env(),
      [index](Reply& reply) {
        DeviceHandle handle = nullptr;
        RecordedCall call("open");
        DeviceStatus status = sxp_open(index, &handle);
        call.ended(status, reply.failurePrefix());
        call.arg("index", index);
        call.opened(handle);
        call.write();
        // A device that no one can receive (its environment ended meanwhile) is
        // closed again at once: otherwise it stays open until the process ends.
        reply.settle(
            status, [handle](Napi::Env env) { return makeConnection(env, handle); },
            [handle] { closeDevice(handle); });
      },
      group);
}

}  // namespace korrin
