// The ten device functions of the simulated SiUSBXp library.
//
// Every call is journaled on entry, then takes its next scripted outcome (a
// scripted failure returns at once), then is simulated, and finally has its
// out-values replaced by any scripted ones. While a replay is loaded, the
// replay answers instead (replay.cc).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "replay.h"
#include "sim_state.h"
#include "siusbxp.h"

using namespace siusbxp_sim;

namespace {

// The library version words: 5.3 and 1.2.
constexpr uint32_t kVersionHigh = 0x00050003;
constexpr uint32_t kVersionLow = 0x00010002;
// Handles are spaced like pointers to distinct objects.
constexpr uintptr_t kHandleStep = 0x10;

// The product text of `device` for `selector`: serial number, description,
// link name, vendor id, product id. Null for an unknown selector.
const std::string* productText(const Device& device, uint32_t selector) {
  switch (selector) {
    case 0:
      return &device.serialNumber;
    case 1:
      return &device.description;
    case 2:
      return &device.linkName;
    case 3:
      return &device.vendorId;
    case 4:
      return &device.productId;
    default:
      return nullptr;
  }
}

uintptr_t handleValue(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

extern "C" {

int32_t SXP_CALL sxp_count_devices(uint32_t* count) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Call call = State::newCall(SXP_SIM_COUNT_DEVICES);
  if (s.replay) return answerFromReplay(s, lock, std::move(call), {.count = count});
  s.record(std::move(call));
  Outcome outcome = s.takeScripted(SXP_SIM_COUNT_DEVICES);
  if (int32_t failure = outcome.failure()) return failure;
  if (count == nullptr) return SXP_INVALID_PARAMETER;
  *count = outcome.has(SXP_SIM_SET_COUNT) ? outcome.count : static_cast<uint32_t>(s.devices.size());
  return SXP_SUCCESS;
}

int32_t SXP_CALL sxp_get_product_string(uint32_t index, char* buffer, uint32_t selector) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Call call = State::newCall(SXP_SIM_GET_PRODUCT_STRING);
  call.fields.index = index;
  call.fields.selector = selector;
  if (s.replay) return answerFromReplay(s, lock, std::move(call), {.text = buffer});
  s.record(std::move(call));
  Outcome outcome = s.takeScripted(SXP_SIM_GET_PRODUCT_STRING);
  if (int32_t failure = outcome.failure()) return failure;
  if (index >= s.devices.size()) return SXP_DEVICE_NOT_FOUND;
  const std::string* text = productText(s.devices[index], selector);
  if (buffer == nullptr || text == nullptr) return SXP_INVALID_PARAMETER;
  if (outcome.has(SXP_SIM_SET_TEXT)) {
    std::memcpy(buffer, outcome.text.data(), outcome.text.size());
  } else {
    std::memcpy(buffer, text->c_str(), text->size() + 1);
  }
  return SXP_SUCCESS;
}

int32_t SXP_CALL sxp_open(uint32_t index, void** handle) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Call call = State::newCall(SXP_SIM_OPEN);
  call.fields.index = index;
  if (s.replay) return answerFromReplay(s, lock, std::move(call), {.handle = handle});
  s.record(std::move(call));
  Outcome outcome = s.takeScripted(SXP_SIM_OPEN);
  if (int32_t failure = outcome.failure()) return failure;
  if (index >= s.devices.size()) return SXP_DEVICE_NOT_FOUND;
  if (handle == nullptr) return SXP_INVALID_PARAMETER;
  uintptr_t value;
  if (outcome.has(SXP_SIM_SET_HANDLE)) {
    // A scripted handle works like a simulated one until it is closed.
    value = outcome.handle;
  } else {
    value = s.nextHandle;
    s.nextHandle += kHandleStep;
  }
  s.sessions[value] = Session{index};
  *handle = reinterpret_cast<void*>(value);
  return SXP_SUCCESS;
}

int32_t SXP_CALL sxp_close(void* handle) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Call call = State::newCall(SXP_SIM_CLOSE);
  call.fields.handle = handleValue(handle);
  if (s.replay) return answerFromReplay(s, lock, std::move(call), {});
  s.record(std::move(call));
  Outcome outcome = s.takeScripted(SXP_SIM_CLOSE);
  if (int32_t failure = outcome.failure()) return failure;
  if (s.sessions.erase(handleValue(handle)) == 0) return SXP_INVALID_HANDLE;
  // A read waiting on this handle gives up.
  s.changed.notify_all();
  return SXP_SUCCESS;
}

int32_t SXP_CALL sxp_read(void* handle, void* buffer, uint32_t wanted, uint32_t* got,
                          void* overlapped) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Call call = State::newCall(SXP_SIM_READ);
  call.fields.handle = handleValue(handle);
  call.fields.wanted = wanted;
  call.fields.buffer_is_null = buffer == nullptr;
  call.fields.overlapped_is_null = overlapped == nullptr;
  if (s.replay) return answerFromReplay(s, lock, std::move(call), {.buffer = buffer, .got = got});
  s.record(std::move(call));
  // The read timeout bounds the whole call: the hold and the wait for input.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(s.readTimeoutMs);
  // A held read that nobody releases times out like any read; its scripted
  // outcome, if any, stays for the next read.
  if (!s.waitAtReadHold(lock, deadline)) return SXP_READ_TIMED_OUT;
  // Taken after the hold, so a test may script the outcome of a held read.
  Outcome outcome = s.takeScripted(SXP_SIM_READ);
  if (int32_t failure = outcome.failure()) return failure;
  if (s.findSession(handle) == nullptr) return SXP_INVALID_HANDLE;
  if (got == nullptr || (buffer == nullptr && wanted > 0)) return SXP_INVALID_PARAMETER;

  auto* out = static_cast<uint8_t*>(buffer);
  if (outcome.has(SXP_SIM_SET_DATA) || outcome.has(SXP_SIM_SET_GOT)) {
    // Never write beyond `wanted`, whatever count is scripted.
    size_t placed = std::min<size_t>(outcome.data.size(), wanted);
    if (placed > 0) std::memcpy(out, outcome.data.data(), placed);
    *got = outcome.has(SXP_SIM_SET_GOT) ? outcome.got : static_cast<uint32_t>(outcome.data.size());
    return SXP_SUCCESS;
  }
  if (wanted == 0) {
    *got = 0;
    return SXP_SUCCESS;
  }
  for (;;) {
    // Looked up afresh after every wait: the handle may have been closed, or
    // its device removed, meanwhile.
    Session* session = s.findSession(handle);
    if (session == nullptr) return SXP_INVALID_HANDLE;
    ByteQueue& input = s.deviceOf(*session).input;
    if (!input.empty()) {
      *got = static_cast<uint32_t>(input.pop(out, wanted));
      return SXP_SUCCESS;
    }
    if (std::chrono::steady_clock::now() >= deadline) return SXP_READ_TIMED_OUT;
    s.changed.wait_until(lock, deadline);
  }
}

int32_t SXP_CALL sxp_write(void* handle, void* buffer, uint32_t count, uint32_t* written,
                           void* overlapped) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  auto* bytes = static_cast<const uint8_t*>(buffer);
  if (s.recording || s.replay) {
    Call call = State::newCall(SXP_SIM_WRITE);
    call.fields.handle = handleValue(handle);
    call.fields.count = count;
    call.fields.overlapped_is_null = overlapped == nullptr;
    if (bytes != nullptr) call.data = std::make_shared<std::vector<uint8_t>>(bytes, bytes + count);
    if (s.replay) return answerFromReplay(s, lock, std::move(call), {.written = written});
    s.record(std::move(call));
  }
  Outcome outcome = s.takeScripted(SXP_SIM_WRITE);
  if (int32_t failure = outcome.failure()) return failure;
  Session* session = s.findSession(handle);
  if (session == nullptr) return SXP_INVALID_HANDLE;
  if (written == nullptr || (bytes == nullptr && count > 0)) return SXP_INVALID_PARAMETER;
  Device& device = s.deviceOf(*session);
  auto responder =
      device.serialNumber.empty() ? s.responders.end() : s.responders.find(device.serialNumber);
  if (responder != s.responders.end()) {
    // A programmed device: the test's program sees the bytes, and its answer
    // arrives later through sxp_sim_answer.
    responder->second.hook(responder->second.context, s.generation, bytes, count);
  } else {
    device.input.push(bytes, count);
    s.changed.notify_all();
  }
  *written = outcome.has(SXP_SIM_SET_WRITTEN) ? outcome.written : count;
  return SXP_SUCCESS;
}

int32_t SXP_CALL sxp_flush_buffers(void* handle, uint8_t first, uint8_t second) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Call call = State::newCall(SXP_SIM_FLUSH_BUFFERS);
  call.fields.handle = handleValue(handle);
  call.fields.first = first;
  call.fields.second = second;
  if (s.replay) return answerFromReplay(s, lock, std::move(call), {});
  s.record(std::move(call));
  Outcome outcome = s.takeScripted(SXP_SIM_FLUSH_BUFFERS);
  if (int32_t failure = outcome.failure()) return failure;
  Session* session = s.findSession(handle);
  if (session == nullptr) return SXP_INVALID_HANDLE;
  if (first != 0) s.deviceOf(*session).input.clear();
  // `second` clears pending output, and written bytes never wait: nothing to do.
  return SXP_SUCCESS;
}

int32_t SXP_CALL sxp_set_timeouts(uint32_t first, uint32_t second) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Call call = State::newCall(SXP_SIM_SET_TIMEOUTS);
  call.fields.first = first;
  call.fields.second = second;
  if (s.replay) return answerFromReplay(s, lock, std::move(call), {});
  s.record(std::move(call));
  Outcome outcome = s.takeScripted(SXP_SIM_SET_TIMEOUTS);
  if (int32_t failure = outcome.failure()) return failure;
  s.readTimeoutMs = first;
  s.writeTimeoutMs = second;
  return SXP_SUCCESS;
}

int32_t SXP_CALL sxp_get_part_number(void* handle, uint8_t* part) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Call call = State::newCall(SXP_SIM_GET_PART_NUMBER);
  call.fields.handle = handleValue(handle);
  if (s.replay) return answerFromReplay(s, lock, std::move(call), {.part = part});
  s.record(std::move(call));
  Outcome outcome = s.takeScripted(SXP_SIM_GET_PART_NUMBER);
  if (int32_t failure = outcome.failure()) return failure;
  Session* session = s.findSession(handle);
  if (session == nullptr) return SXP_INVALID_HANDLE;
  if (part == nullptr) return SXP_INVALID_PARAMETER;
  *part = outcome.has(SXP_SIM_SET_PART) ? outcome.part : s.deviceOf(*session).part;
  return SXP_SUCCESS;
}

int32_t SXP_CALL sxp_get_library_version(uint32_t* high, uint32_t* low) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Call call = State::newCall(SXP_SIM_GET_LIBRARY_VERSION);
  if (s.replay) return answerFromReplay(s, lock, std::move(call), {.high = high, .low = low});
  s.record(std::move(call));
  Outcome outcome = s.takeScripted(SXP_SIM_GET_LIBRARY_VERSION);
  if (int32_t failure = outcome.failure()) return failure;
  if (high == nullptr || low == nullptr) return SXP_INVALID_PARAMETER;
  *high = outcome.has(SXP_SIM_SET_HIGH) ? outcome.high : kVersionHigh;
  *low = outcome.has(SXP_SIM_SET_LOW) ? outcome.low : kVersionLow;
  return SXP_SUCCESS;
}

}  // extern "C"
