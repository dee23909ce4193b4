// Connection's read, write and flush.
#include <siusbxp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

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

// Large blocks that write copies go back to, to be copied into again by the
// next large write. Large memory handed back to malloc often goes back to the
// system (a mapped block is unmapped; the heap's top is trimmed once garbage
// collection frees many large Buffers at once), and the next copy then
// faults every page in afresh, which costs more than the copy itself. Writes
// of the same size one after another thus reuse one block, and a writer with
// one write in flight while it copies the next uses two. Bounded: at most
// kSlots blocks, each at most kLargest bytes, are kept for the life of the
// process.
class WriteBlockCache {
 public:
  // Copies of sizes outside [kSmallest, kLargest] come from malloc and go
  // back to it.
  static constexpr uint32_t kSmallest = 64 * 1024;
  static constexpr uint32_t kLargest = 4 * 1024 * 1024;

  // Returns a kept block of at least `size` bytes and its capacity, or null
  // when none fits.
  uint8_t* take(uint32_t size, uint32_t* capacity) {
    std::lock_guard<std::mutex> guard(lock_);
    Slot* best = nullptr;
    for (Slot& slot : slots_) {
      if (slot.block != nullptr && slot.capacity >= size &&
          (best == nullptr || slot.capacity < best->capacity)) {
        best = &slot;
      }
    }
    if (best == nullptr) return nullptr;
    *capacity = best->capacity;
    return std::exchange(best->block, nullptr);
  }

  // Keeps `block` in place of an empty slot or of a smaller block, and frees
  // what it does not keep.
  void give(uint8_t* block, uint32_t capacity) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      Slot* smallest = &slots_[0];
      for (Slot& slot : slots_) {
        if (slot.block == nullptr || slot.capacity < smallest->capacity) smallest = &slot;
        if (slot.block == nullptr) break;
      }
      if (smallest->block == nullptr || smallest->capacity < capacity) {
        std::swap(smallest->block, block);
        std::swap(smallest->capacity, capacity);
      }
    }
    std::free(block);
  }

 private:
  static constexpr size_t kSlots = 2;
  struct Slot {
    uint8_t* block = nullptr;
    uint32_t capacity = 0;
  };
  std::mutex lock_;
  std::array<Slot, kSlots> slots_{};
};

// The process's one cache. Never destroyed: jobs that hold write copies may
// still be dropped or end on the worker thread while the process exits.
WriteBlockCache& writeBlockCache() {
  static auto* cache = new WriteBlockCache();
  return *cache;
}

// A write's own copy of its bytes, taken on the main thread when script
// calls `write`. Large copies live in blocks of the write block cache, rounded
// up to whole 64 KiB so that writes of nearby sizes share them.
class WriteBytes {
 public:
  // Copies `size` bytes from `data`. Throws std::bad_alloc.
  WriteBytes(const uint8_t* data, uint32_t size) : size_(size) {
    if (size == 0) return;
    if (size >= WriteBlockCache::kSmallest && size <= WriteBlockCache::kLargest) {
      data_ = writeBlockCache().take(size, &capacity_);
      if (data_ == nullptr) {
        constexpr uint32_t kUnit = WriteBlockCache::kSmallest;
        capacity_ = (size + kUnit - 1) / kUnit * kUnit;
        data_ = static_cast<uint8_t*>(std::malloc(capacity_));
      }
    } else {
      capacity_ = size;
      data_ = static_cast<uint8_t*>(std::malloc(capacity_));
    }
    if (data_ == nullptr) throw std::bad_alloc();
    std::memcpy(data_, data, size);
  }
  // Jobs must be copyable; a copy is a copy of the bytes.
  WriteBytes(const WriteBytes& other) : WriteBytes(other.data_, other.size_) {}
  WriteBytes(WriteBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  WriteBytes& operator=(const WriteBytes&) = delete;
  WriteBytes& operator=(WriteBytes&&) = delete;
  ~WriteBytes() { release(); }

  // Null when empty.
  uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }

  // Gives the bytes up: a large block goes back to the cache.
  void release() {
    uint8_t* block = std::exchange(data_, nullptr);
    size_ = 0;
    if (block == nullptr) return;
    if (capacity_ >= WriteBlockCache::kSmallest && capacity_ <= WriteBlockCache::kLargest) {
      writeBlockCache().give(block, capacity_);
    } else {
      std::free(block);
    }
  }

 private:
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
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
    WriteBytes bytes(data, static_cast<uint32_t>(length));
    DeviceHandle handle = handle_;
    return submitRequest(
        env, kWriteFailed, [handle, bytes = std::move(bytes)](AsyncCompletion& completion) mutable {
          uint32_t count = bytes.size();
          uint32_t written = 0;
          DeviceStatus status = sxp_write(handle, bytes.data(), count, &written, nullptr);
          // The block goes back before the outcome does, so that the write
          // which script makes once this one settles finds it there.
          bytes.release();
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
