#include "status_messages.h"

#include <map>
#include <utility>

namespace korrin {

namespace {

// Builds the table on first use; the function-local static makes the build
// thread-safe, and the table is only read afterwards.
const std::map<DeviceStatus, std::string>& statusTable() {
  static const std::map<DeviceStatus, std::string> table{
      {0x00, "success"},           {0xFF, "device not found"},   {0x01, "invalid handle"},
      {0x02, "read error"},        {0x03, "rx queue not ready"}, {0x04, "write error"},
      {0x05, "reset error"},       {0x06, "invalid parameter"},  {0x07, "invalid request length"},
      {0x08, "device IO failed"},  {0x09, "invalid baudrate"},   {0x0A, "function not supported"},
      {0x0B, "global data error"}, {0x0C, "system error code"},  {0x0D, "read timed out"},
      {0x0E, "write timed out"},   {0x0F, "IO pending"},
  };
  return table;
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
