// Connection's read, write and flush.
#include <siusbxp.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "argument_checks.h"
#include "call_recording.h"
#include "cancellation.h"
#include "connection.h"
#include "submit_request.h"
#include "transfer_buffers.h"

namespace korrin {

namespace {

constexpr FailurePrefix kWriteFailed = "Failed to write buffer: ";

// Finds the bytes of a value that passed the buffer test. Node's test accepts
// every ArrayBufferView, but napi_get_buffer_info refuses a DataView, whose
// bytes come from its own call. False when neither call yields the bytes.
bool bytesOfBuffer(Napi::Value value, const uint8_t** data, size_t* length) {
  void* raw = nullptr;
  if (napi_get_buffer_info(value.Env(), value, &raw, length) != napi_ok) {
    napi_value arrayBuffer = nullptr;
    size_t offset = 0;
    if (!value.IsDataView() || napi_get_dataview_info(value.Env(), value, length, &raw,
                                                      &arrayBuffer, &offset) != napi_ok) {
      return false;
    }
  }
  *data = static_cast<const uint8_t*>(raw);
  return true;
}

}  // namespace

Napi::Value Connection::read(const Napi::CallbackInfo& info) {
  if (!hasArguments(info, 1) || !areNumbers(info, 1)) return Napi::Value();
  uint32_t wanted = toUint32(info[0]);
  SignalGroup* group = nullptr;
  if (!signalGroupAt(info, 1, &group)) return Napi::Value();
  return submitRequest<"Failed to read buffer: ">(
      info.Env(),
      [handle = handle_, wanted](Reply& reply) {
        ZeroedBytes buffer(wanted);
        if (wanted != 0 && buffer.data() == nullptr) {
          return reply.refuse("cannot allocate " + std::to_string(wanted) + " bytes");
        }
        uint32_t got = 0;
        RecordedCall call("read", handle);
        DeviceStatus status = sxp_read(handle, buffer.data(), wanted, &got, nullptr);
        // The buffer holds `wanted` bytes; a library that reports more must
        // not make us copy from beyond it.
        uint32_t kept = std::min(got, wanted);
        call.ended(status, reply.failurePrefix());
        call.arg("size", wanted);
        call.resultBytes("data", buffer.data(), kept);
        call.write();
        reply.settle(status, [buffer = std::move(buffer), kept](Napi::Env env) -> Napi::Value {
          if (kept == 0) return Napi::Buffer<uint8_t>::New(env, 0);
          return Napi::Buffer<uint8_t>::Copy(env, buffer.data(), kept);
        });
      },
      group);
}

Napi::Value Connection::write(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!hasArguments(info, 1)) return Napi::Value();
  const uint8_t* data = nullptr;
  size_t length = 0;
  if (!info[0].IsBuffer() || !bytesOfBuffer(info[0], &data, &length)) {
    Napi::TypeError::New(env, "Wrong arguments").ThrowAsJavaScriptException();
    return Napi::Value();
  }
  // The library counts bytes in 32 bits; a longer view would lose its end.
  if (length > UINT32_MAX) {
    Napi::RangeError::New(env, "Wrong arguments: a write takes at most 4294967295 bytes")
        .ThrowAsJavaScriptException();
    return Napi::Value();
  }
  SignalGroup* group = nullptr;
  if (!signalGroupAt(info, 1, &group)) return Napi::Value();
  // The job gets its own copy, taken now: script may change or drop the
  // Buffer as soon as this returns, and the worker never sees script memory.
  WriteBytes bytes(data, static_cast<uint32_t>(length));
  if (bytes.failed()) {
    throwOutOfMemory(env, kWriteFailed.view());
    return Napi::Value();
  }
  return submitRequest<kWriteFailed>(
      env,
      [handle = handle_, bytes = std::move(bytes)](Reply& reply) mutable {
        uint32_t count = bytes.size();
        uint32_t written = 0;
        RecordedCall call("write", handle);
        DeviceStatus status = sxp_write(handle, bytes.data(), count, &written, nullptr);
        // More bytes written than were given cannot be true; passing such a
        // count on would have callers advance past the end of their data.
        written = std::min(written, count);
        call.ended(status, reply.failurePrefix());
        call.argBytes("data", bytes.data(), count);
        call.result("written", written);
        call.write();
        // The block goes back before the outcome does, so that the write
        // which script makes once this one settles finds it there.
        bytes.release();
        reply.settleNumber(status, written);
      },
      group);
}

Napi::Value Connection::flush(const Napi::CallbackInfo& info) {
  if (!hasArguments(info, 2) || !areNumbers(info, 2)) return Napi::Value();
  uint32_t first = toUint32(info[0]);
  uint32_t second = toUint32(info[1]);
  SignalGroup* group = nullptr;
  if (!signalGroupAt(info, 2, &group)) return Napi::Value();
  return submitRequest<"Failed to flush buffer: ">(
      info.Env(),
      [handle = handle_, first, second](Reply& reply) {
        // The library takes 8-bit flags: only the low 8 bits reach it.
        RecordedCall call("flush", handle);
        DeviceStatus status =
            sxp_flush_buffers(handle, static_cast<uint8_t>(first), static_cast<uint8_t>(second));
        call.ended(status, reply.failurePrefix());
        call.arg("first", first & 0xff);
        call.arg("second", second & 0xff);
        call.write();
        reply.settleTrue(status);
      },
      group);
}

}  // namespace korrin
