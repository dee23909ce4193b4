'use strict';
// The device library's statuses by name, as a DeviceError's `status` carries
// them (the names of siusbxp.h without their SXP_ prefix), and the check that
// tells a DeviceError from any other value.
const { types } = require('node:util');

// The statuses of the device library, frozen. The module's status table
// (korrin/src/module/status_messages.cc) words each of them; a test checks
// that the two name the same statuses.
const statuses = Object.freeze({
  SUCCESS: 0,
  INVALID_HANDLE: 1,
  READ_ERROR: 2,
  RX_QUEUE_NOT_READY: 3,
  WRITE_ERROR: 4,
  RESET_ERROR: 5,
  INVALID_PARAMETER: 6,
  INVALID_REQUEST_LENGTH: 7,
  DEVICE_IO_FAILED: 8,
  INVALID_BAUDRATE: 9,
  FUNCTION_NOT_SUPPORTED: 10,
  GLOBAL_DATA_ERROR: 11,
  SYSTEM_ERROR_CODE: 12,
  READ_TIMED_OUT: 13,
  WRITE_TIMED_OUT: 14,
  IO_PENDING: 15,
  DEVICE_NOT_FOUND: 255,
});

// Whether `value` is an Error that carries a library status: checked by
// shape, so that it holds for errors of another realm (a vm context, a
// worker's copy) and of another copy of the package, where instanceof fails.
function isDeviceError(value) {
  return types.isNativeError(value) && Number.isInteger(value.status);
}

module.exports = { statuses, isDeviceError };
