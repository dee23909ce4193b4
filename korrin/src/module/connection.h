// The `Connection` class: script's hold on one opened device, and `open`.
#pragma once

#include <napi.h>

#include "status_messages.h"

namespace korrin {

// One opened device. The native object holds only the handle that the
// library gave `open`; collecting it does not close the device.
class Connection : public Napi::ObjectWrap<Connection> {
 public:
  // Runs for `new Connection()` and for `open`, which sets the handle
  // afterwards; an object made by script keeps the null handle.
  explicit Connection(const Napi::CallbackInfo& info);

  // Defines the class with its five methods on the prototype.
  static Napi::Function defineClass(Napi::Env env);

  // Sets the handle of an object that `open` has just made.
  void setHandle(DeviceHandle handle) { handle_ = handle; }

  // Reads up to n bytes: resolves with a Buffer of the bytes read.
  Napi::Value read(const Napi::CallbackInfo& info);
  // Writes a Buffer's bytes: resolves with the count written.
  Napi::Value write(const Napi::CallbackInfo& info);
  // Flushes the device's buffers as two flags select: resolves with true.
  Napi::Value flush(const Napi::CallbackInfo& info);
  // Gives the device back to the library: resolves with true.
  Napi::Value close(const Napi::CallbackInfo& info);
  // Resolves with the device's part number (0 to 255).
  Napi::Value getPartNumber(const Napi::CallbackInfo& info);

 private:
  DeviceHandle handle_ = nullptr;
};

// `open(index)`: resolves with a new Connection for the device at `index`.
Napi::Value open(const Napi::CallbackInfo& info);

}  // namespace korrin
