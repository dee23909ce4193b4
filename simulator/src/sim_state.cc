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

void State::reset() {
  devices.assign(deviceCountFromEnvironment(), Device{});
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
  devices.resize(count);
  std::erase_if(sessions, [count](const auto& entry) { return entry.second.device >= count; });
  changed.notify_all();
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
  // Read from the thread's own block, so there is nothing to keep. (A
  // thread_local here would also break the Windows link: clang's CodeView
  // names an emulated thread-local variable by a symbol that does not exist.)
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
