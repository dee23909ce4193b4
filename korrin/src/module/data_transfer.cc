// Connection's read, write and flush.
#include <siusbxp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connection.h"
#include "host_calls.h"
#include "status_messages.h"
#include "submit_request.h"

namespace korrin {

namespace {

constexpr std::string_view kReadFailed = "Failed to read buffer: ";
constexpr std::string_view kWriteFailed = "Failed to write buffer: ";
constexpr std::string_view kFlushFailed = "Failed to flush buffer: ";

// A zero-filled byte buffer from calloc. Unlike a value-initialised vector it
// does not write every byte: large blocks come zeroed from the system page by
// page on first touch, so a read of 4 GiB that the device answers with ten
// bytes costs neither the time to clear 4 GiB nor the memory.
class ZeroedBytes {
 public:
  // Allocates `size` bytes; a size of 0 allocates nothing and leaves data()
  // null, which is also what a failed allocation leaves.
  explicit ZeroedBytes(uint32_t size)
      : data_(size == 0 ? nullptr : static_cast<uint8_t*>(std::calloc(size, 1))) {}
  ~ZeroedBytes() { std::free(data_); }
  ZeroedBytes(const ZeroedBytes&) = delete;
  ZeroedBytes& operator=(const ZeroedBytes&) = delete;

  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_;
};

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
  Napi::Env env = info.Env();
  return guardHostCall(env, kReadFailed, [&]() -> Napi::Value {
    if (!hasArguments(info, 1) || !areNumbers(info, 1)) return Napi::Value();
    uint32_t wanted = toUint32(info[0]);
    DeviceHandle handle = handle_;
    return submitRequest(env, kReadFailed, [handle, wanted](AsyncCompletion& completion) {
      auto buffer = std::make_shared<ZeroedBytes>(wanted);
      if (wanted != 0 && buffer->data() == nullptr) {
        return completion.reject(
            std::string(kReadFailed) + "cannot allocate " + std::to_string(wanted) + " bytes", 0);
      }
      uint32_t got = 0;
      DeviceStatus status = sxp_read(handle, buffer->data(), wanted, &got, nullptr);
      if (status != 0) return completion.reject(failureText(kReadFailed, status), status);
      // The buffer holds `wanted` bytes; a library that reports more must
      // not make us copy from beyond it.
      uint32_t kept = std::min(got, wanted);
      completion.resolveWith([buffer, kept](Napi::Env env) -> Napi::Value {
        if (kept == 0) return Napi::Buffer<uint8_t>::New(env, 0);
        return Napi::Buffer<uint8_t>::Copy(env, buffer->data(), kept);
      });
    });
  });
}

Napi::Value Connection::write(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return guardHostCall(env, kWriteFailed, [&]() -> Napi::Value {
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
    // The job gets its own copy, taken now: script may change or drop the
    // Buffer as soon as this returns, and the worker never sees script memory.
    std::vector<uint8_t> bytes(data, data + length);
    DeviceHandle handle = handle_;
    return submitRequest(
        env, kWriteFailed, [handle, bytes = std::move(bytes)](AsyncCompletion& completion) {
          auto count = static_cast<uint32_t>(bytes.size());
          void* data = bytes.empty() ? nullptr : const_cast<uint8_t*>(bytes.data());
          uint32_t written = 0;
          DeviceStatus status = sxp_write(handle, data, count, &written, nullptr);
          if (status != 0) return completion.reject(failureText(kWriteFailed, status), status);
          // More bytes written than were given cannot be true; passing such a
          // count on would have callers advance past the end of their data.
          completion.resolveNumber(std::min(written, count));
        });
  });
}

Napi::Value Connection::flush(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return guardHostCall(env, kFlushFailed, [&]() -> Napi::Value {
    if (!hasArguments(info, 2) || !areNumbers(info, 2)) return Napi::Value();
    uint32_t first = toUint32(info[0]);
    uint32_t second = toUint32(info[1]);
    DeviceHandle handle = handle_;
    return submitRequest(env, kFlushFailed, [handle, first, second](AsyncCompletion& completion) {
      // The library takes 8-bit flags: only the low 8 bits reach it.
      DeviceStatus status =
          sxp_flush_buffers(handle, static_cast<uint8_t>(first), static_cast<uint8_t>(second));
      if (status != 0) return completion.reject(failureText(kFlushFailed, status), status);
      completion.resolveBoolean(true);
    });
  });
}

}  // namespace korrin
