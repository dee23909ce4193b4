// The simulated library's shared state: devices with their loopbacks, open
// handles, timeouts, scripted outcomes, the read hold and the journal.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "siusbxp_sim.h"

namespace siusbxp_sim {

// The device count when SIUSBXP_SIM_DEVICES is unset.
inline constexpr uint32_t kDefaultDeviceCount = 2;
// The read and write timeouts, in milliseconds, until sxp_set_timeouts.
inline constexpr uint32_t kDefaultReadTimeoutMs = 1000;
inline constexpr uint32_t kDefaultWriteTimeoutMs = 1000;

struct Replay;

// A first-in, first-out queue of bytes that moves whole runs with memcpy.
class ByteQueue {
 public:
  // Appends `length` bytes.
  void push(const uint8_t* bytes, size_t length);
  // Moves at most `limit` bytes from the front into `out`; returns how many.
  size_t pop(uint8_t* out, size_t limit);
  bool empty() const { return head_ == bytes_.size(); }
  void clear();

 private:
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;  // the first byte not yet taken
};

// Device i of the default devices has part number kFirstPartNumber + i
// (modulo 256), as has a device that setDevices adds at index i.
inline constexpr uint8_t kFirstPartNumber = 0x0A;

// One simulated device: what it says about itself and its loopback.
struct Device {
  // The product strings of selectors 0 to 4.
  std::string serialNumber;
  std::string description;
  std::string linkName;
  std::string vendorId;
  std::string productId;
  uint8_t part = kFirstPartNumber;
  ByteQueue input;  // bytes written and not yet read back, or the device's answers

  // The default device at `index`: serial number KS<index>, and so on.
  static Device numbered(uint32_t index);
  // A device described by `description`, whose absent fields take defaults.
  static Device described(const sxp_sim_device& description, uint32_t index);
  // What tells this device apart when the device list is replaced: its serial
  // number, or its link name when it has none.
  const std::string& identity() const { return serialNumber.empty() ? linkName : serialNumber; }
};

// One successful open: which device the handle stands for, by its index,
// which setDevices updates when the device moves.
struct Session {
  uint32_t device;
};

// A test's program for a device's answers (sxp_sim_respond).
struct Responder {
  sxp_sim_write_hook hook = nullptr;
  void* context = nullptr;
};

// A scripted outcome, owning copies of its byte fields.
struct Outcome {
  uint32_t set = 0;  // SXP_SIM_SET_* bits
  int32_t status = 0;
  uint32_t count = 0;
  std::vector<uint8_t> text;
  uint8_t part = 0;
  uint32_t high = 0;
  uint32_t low = 0;
  std::vector<uint8_t> data;
  uint32_t got = 0;
  uint32_t written = 0;
  uintptr_t handle = 0;

  bool has(uint32_t bit) const { return (set & bit) != 0; }
  // The scripted failure status, or 0 when the call should be simulated.
  int32_t failure() const { return has(SXP_SIM_SET_STATUS) ? status : 0; }
};

// One journal entry; the written bytes are shared so that snapshots are cheap.
struct Call {
  sxp_sim_call fields{};
  std::shared_ptr<const std::vector<uint8_t>> data;
};

// Everything the library keeps. Members are guarded by `mutex`; the methods
// expect it to be held by the caller.
struct State {
  std::mutex mutex;
  // Signalled on every change that a waiting thread may care about: new
  // input, a closed handle, a reset, the read hold or a newly blocked read.
  std::condition_variable changed;

  std::vector<Device> devices;
  std::map<uintptr_t, Session> sessions;
  // The next handle value to hand out. Never rewound, not even by a reset, so
  // a handle from before a reset cannot alias a later one.
  uintptr_t nextHandle = 0x10000;
  uint32_t readTimeoutMs = kDefaultReadTimeoutMs;
  uint32_t writeTimeoutMs = kDefaultWriteTimeoutMs;

  std::array<std::deque<Outcome>, SXP_SIM_FN_COUNT> scripted;

  bool holdReads = false;
  uint32_t readPermits = 0;   // releases not yet taken by a held read
  uint32_t blockedReads = 0;  // reads waiting at the hold, granted or not
  // Counts the times the hold was lifted, so a read waiting at the hold goes
  // on even when the hold is put back before it wakes up.
  uint64_t holdsLifted = 0;

  bool recording = true;
  std::vector<Call> journal;

  // The programmed devices, by serial number: their writes go to the hook
  // instead of the loopback. Kept while a device is absent.
  std::map<std::string, Responder> responders;
  // Counts the resets, so an answer to a write from before a reset is dropped.
  uint64_t generation = 0;

  // The loaded replay of a recorded session (replay.h), or null.
  std::shared_ptr<Replay> replay;

  // Puts everything back to its defaults (see sxp_sim_reset).
  void reset();
  // Resizes the device list; open handles of removed devices stop working.
  void setDeviceCount(uint32_t count);
  // Replaces the device list. A device whose identity (Device::identity) is
  // in both lists keeps its open handles and its queued input, wherever its
  // index moves; the handles of the others stop working. False, changing
  // nothing, when two of `next` share an identity.
  bool setDevices(std::vector<Device> next);
  // The device that `session` stands for.
  Device& deviceOf(const Session& session) { return devices[session.device]; }
  // Starts a journal entry for `fn` on the calling thread.
  static Call newCall(sxp_sim_fn fn);
  // Appends `call` to the journal when recording is on.
  void record(Call call);
  // Takes the next scripted outcome of `fn`, or an empty one.
  Outcome takeScripted(sxp_sim_fn fn);
  // The session of an open handle, or null.
  Session* findSession(const void* handle);
  // Blocks while reads are held, until this read is released (true) or
  // `deadline` passes first (false), as a read that the device never answers
  // ends at the read timeout.
  bool waitAtReadHold(std::unique_lock<std::mutex>& lock,
                      std::chrono::steady_clock::time_point deadline);
};

// The one process-wide state, made on first use.
State& state();

// The calling thread's id: the kernel's thread id on Linux, the Windows
// thread id on Windows.
uint64_t currentThreadId();

// The device count that SIUSBXP_SIM_DEVICES asks for, or the default; a value
// that is not a whole number up to SXP_SIM_MAX_DEVICES is reported on stderr
// and replaced by the default.
uint32_t deviceCountFromEnvironment();

}  // namespace siusbxp_sim
