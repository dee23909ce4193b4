#include "sim_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <functional>
#include <thread>
#endif

namespace siusbxp_sim {

void ByteQueue::push(const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  // Drop the bytes already taken once they make up most of the storage, so a
  // long-running loopback does not keep growing.
  if (head_ > 0 && head_ >= bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  bytes_.insert(bytes_.end(), bytes, bytes + length);
}

size_t ByteQueue::pop(uint8_t* out, size_t limit) {
  size_t taken = std::min(limit, bytes_.size() - head_);
  if (taken > 0) std::memcpy(out, bytes_.data() + head_, taken);
  head_ += taken;
  if (empty()) clear();
  return taken;
}

void ByteQueue::clear() {
  bytes_.clear();
  head_ = 0;
}

namespace {

// The vendor and product ids of every simulated device, as the library's
// product strings give them: plainly made up, so that no simulated device
// passes for a real one. 1209 is the vendor id that pid.codes shares out to
// open hardware projects, and its product id 0002 is one that pid.codes
// reserves for private testing, which no shipped device may use.
constexpr const char* kVendorId = "1209";
constexpr const char* kProductId = "0002";

// The link name of a device with serial number `serial`, as Windows names a
// device's interface.
std::string linkNameOf(const std::string& serial) {
  return std::string("\\\\?\\usb#vid_") + kVendorId + "&pid_" + kProductId + "#" + serial;
}

}  // namespace

Device Device::numbered(uint32_t index) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "KS%04u", index);
  Device device;
  device.serialNumber = serial;
  device.description = "Korrin Simulated Device " + std::to_string(index);
  device.linkName = linkNameOf(device.serialNumber);
  device.vendorId = kVendorId;
  device.productId = kProductId;
  device.part = static_cast<uint8_t>(kFirstPartNumber + index);
  return device;
}

Device Device::described(const sxp_sim_device& description, uint32_t index) {
  Device device;
  device.serialNumber = description.serial_number;
  device.description = description.description != nullptr
                           ? description.description
                           : "Korrin Simulated Device " + device.serialNumber;
  device.linkName =
      description.link_name != nullptr ? description.link_name : linkNameOf(device.serialNumber);
  device.vendorId = description.vendor_id != nullptr ? description.vendor_id : kVendorId;
  device.productId = description.product_id != nullptr ? description.product_id : kProductId;
  device.part = static_cast<uint8_t>(kFirstPartNumber + index);
  return device;
}

void State::reset() {
  devices.clear();
  setDeviceCount(deviceCountFromEnvironment());
  responders.clear();
  ++generation;
  sessions.clear();
  readTimeoutMs = kDefaultReadTimeoutMs;
  writeTimeoutMs = kDefaultWriteTimeoutMs;
  for (auto& queue : scripted) queue.clear();
  holdReads = false;
  readPermits = 0;
  ++holdsLifted;
  recording = true;
  journal.clear();
  replay.reset();
  changed.notify_all();
}

void State::setDeviceCount(uint32_t count) {
  if (count < devices.size()) devices.resize(count);
  while (devices.size() < count) devices.push_back(Device::numbered(devices.size()));
  std::erase_if(sessions, [count](const auto& entry) { return entry.second.device >= count; });
  changed.notify_all();
}

bool State::setDevices(std::vector<Device> next) {
  std::map<std::string, uint32_t> nextIndex;
  for (uint32_t index = 0; index < next.size(); ++index) {
    if (!nextIndex.emplace(next[index].identity(), index).second) return false;
  }
  // Where each present device goes, or -1 when it goes away.
  std::vector<int64_t> moved(devices.size(), -1);
  for (uint32_t index = 0; index < devices.size(); ++index) {
    auto found = nextIndex.find(devices[index].identity());
    if (found == nextIndex.end()) continue;
    moved[index] = found->second;
    // A device that stays keeps the bytes queued on it and its part number.
    next[found->second].input = std::move(devices[index].input);
    next[found->second].part = devices[index].part;
  }
  for (auto entry = sessions.begin(); entry != sessions.end();) {
    int64_t to = moved[entry->second.device];
    if (to < 0) {
      entry = sessions.erase(entry);
    } else {
      entry->second.device = static_cast<uint32_t>(to);
      ++entry;
    }
  }
  devices = std::move(next);
  changed.notify_all();
  return true;
}

Call State::newCall(sxp_sim_fn fn) {
  Call call;
  call.fields.fn = fn;
  call.fields.thread = currentThreadId();
  return call;
}

void State::record(Call call) {
  if (recording) journal.push_back(std::move(call));
}

Outcome State::takeScripted(sxp_sim_fn fn) {
  auto& queue = scripted[fn];
  if (queue.empty()) return Outcome{};
  Outcome next = std::move(queue.front());
  queue.pop_front();
  return next;
}

Session* State::findSession(const void* handle) {
  auto found = sessions.find(reinterpret_cast<uintptr_t>(handle));
  return found == sessions.end() ? nullptr : &found->second;
}

bool State::waitAtReadHold(std::unique_lock<std::mutex>& lock,
                           std::chrono::steady_clock::time_point deadline) {
  if (!holdReads) return true;
  if (readPermits > 0) {
    --readPermits;
    return true;
  }
  ++blockedReads;
  changed.notify_all();
  const uint64_t liftedBefore = holdsLifted;
  const bool released = changed.wait_until(
      lock, deadline, [&] { return holdsLifted != liftedBefore || readPermits > 0; });
  if (released && holdsLifted == liftedBefore) --readPermits;
  --blockedReads;
  return released;
}

State& state() {
  // Made once and deliberately never destroyed: at process exit another thread
  // may still be blocked inside sxp_read on this mutex and condition variable,
  // and destroying them under it would crash or hang the exit.
  static State* const instance = [] {
    auto* made = new State;
    made->reset();
    return made;
  }();
  return *instance;
}

uint64_t currentThreadId() {
#ifdef _WIN32
  // A read of the thread's own block: nothing to cache. (A thread_local here
  // would also be emulated TLS, whose CodeView record lld cannot resolve.)
  return static_cast<uint64_t>(GetCurrentThreadId());
#else
  thread_local const uint64_t id = [] {
#if defined(__linux__)
    return static_cast<uint64_t>(syscall(SYS_gettid));
#else
    return static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
#endif
  }();
  return id;
#endif
}

uint32_t deviceCountFromEnvironment() {
  const char* text = std::getenv("SIUSBXP_SIM_DEVICES");
  if (text == nullptr || *text == '\0') return kDefaultDeviceCount;
  std::string value(text);
  bool valid = value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos;
  if (valid) {
    unsigned long count = std::stoul(value);
    if (count <= SXP_SIM_MAX_DEVICES) return static_cast<uint32_t>(count);
  }
  std::fprintf(stderr,
               "SiUSBXp simulator: SIUSBXP_SIM_DEVICES must be a whole number from 0 to %d, "
               "not \"%s\"; using %u devices\n",
               SXP_SIM_MAX_DEVICES, text, kDefaultDeviceCount);
  return kDefaultDeviceCount;
}

}  // namespace siusbxp_sim
