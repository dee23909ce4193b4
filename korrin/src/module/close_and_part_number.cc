// Connection's close and getPartNumber.
#include <siusbxp.h>

#include <cstdint>

#include "connection.h"
#include "submit_request.h"

namespace korrin {

Napi::Value Connection::close(const Napi::CallbackInfo& info) {
  return submitRequest<"Failed to close: ">(
      info.Env(), [handle = handle_](Reply& reply) { reply.settleTrue(sxp_close(handle)); });
}

Napi::Value Connection::getPartNumber(const Napi::CallbackInfo& info) {
  return submitRequest<"Failed to get part number: ">(info.Env(), [handle = handle_](Reply& reply) {
    uint8_t part = 0;
    DeviceStatus status = sxp_get_part_number(handle, &part);
    reply.settleNumber(status, part);
  });
}

}  // namespace korrin
