#include "status_messages.h"

#include <siusbxp.h>

#include <map>
#include <utility>

namespace korrin {

namespace {

// Builds the table on first use; the function-local static makes the build
// thread-safe, and the table is only read afterwards. Never destroyed: the
// worker thread may still record a failure while the process exits.
const std::map<DeviceStatus, std::string>& statusTable() {
  static const auto* table = new std::map<DeviceStatus, std::string>{
      {SXP_SUCCESS, "success"},
      {SXP_DEVICE_NOT_FOUND, "device not found"},
      {SXP_INVALID_HANDLE, "invalid handle"},
      {SXP_READ_ERROR, "read error"},
      {SXP_RX_QUEUE_NOT_READY, "rx queue not ready"},
      {SXP_WRITE_ERROR, "write error"},
      {SXP_RESET_ERROR, "reset error"},
      {SXP_INVALID_PARAMETER, "invalid parameter"},
      {SXP_INVALID_REQUEST_LENGTH, "invalid request length"},
      {SXP_DEVICE_IO_FAILED, "device IO failed"},
      {SXP_INVALID_BAUDRATE, "invalid baudrate"},
      {SXP_FUNCTION_NOT_SUPPORTED, "function not supported"},
      {SXP_GLOBAL_DATA_ERROR, "global data error"},
      {SXP_SYSTEM_ERROR_CODE, "system error code"},
      {SXP_READ_TIMED_OUT, "read timed out"},
      {SXP_WRITE_TIMED_OUT, "write timed out"},
      {SXP_IO_PENDING, "IO pending"},
      // Not the device library's: the status with which korrin's simulator
      // refuses a call that its replay of a recording does not answer.
      {1000,
       "refused by the simulator's replay of a recording (its verify() names the difference)"},
  };
  return *table;
}

}  // namespace

std::string statusMessage(DeviceStatus status) {
  const auto& table = statusTable();
  auto entry = table.find(status);
  return entry != table.end() ? entry->second : std::string("unknown error");
}

std::string failureText(std::string_view prefix, DeviceStatus status) {
  std::string text(prefix);
  text += statusMessage(status);
  return text;
}

}  // namespace korrin
