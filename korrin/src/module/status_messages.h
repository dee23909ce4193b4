// Readable texts for the device library's status codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korrin {

// A status returned by a device library function: 0 for success.
using DeviceStatus = int32_t;

// The opaque value by which the device library knows an opened device.
using DeviceHandle = void*;

// Returns the message for `status`, or "unknown error" when it has none.
std::string statusMessage(DeviceStatus status);

// Returns the rejection text of a failed call: `prefix` (which ends in ": ")
// followed by the status message.
std::string failureText(std::string_view prefix, DeviceStatus status);

}  // namespace korrin
