// The module functions that use the device library without an open device.
#pragma once

#include <napi.h>

namespace korrin {

// Resolves with the number of attached devices.
Napi::Value getNumDevices(const Napi::CallbackInfo& info);
// getProductString(index[, selector]): resolves with a product text.
Napi::Value getProductString(const Napi::CallbackInfo& info);
// setTimeouts(first, second): sets the library's two timeouts; resolves with true.
Napi::Value setTimeouts(const Napi::CallbackInfo& info);
// Resolves with the library's version as { high, low }.
Napi::Value getDLLVersion(const Napi::CallbackInfo& info);

}  // namespace korrin
