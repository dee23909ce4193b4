// The replay of a recorded session: the recorded calls, where the replay
// stands, and the answering of device function calls from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "sim_state.h"
#include "siusbxp_sim_replay.h"

namespace siusbxp_sim {

// Where a device function wants its out-values; null for those it has none of.
struct OutValues {
  uint32_t* count = nullptr;    // count_devices
  char* text = nullptr;         // get_product_string: SXP_SIM_TEXT_CAPACITY bytes
  void** handle = nullptr;      // open
  void* buffer = nullptr;       // read: `wanted` bytes
  uint32_t* got = nullptr;      // read
  uint32_t* written = nullptr;  // write
  uint8_t* part = nullptr;      // get_part_number
  uint32_t* high = nullptr;     // get_library_version
  uint32_t* low = nullptr;      // get_library_version
};

// One recorded call, owning copies of its bytes, and its place in the order
// of turns (siusbxp_sim_replay.h).
struct RecordedCall {
  sxp_sim_replay_call fields{};  // byte pointers cleared; the bytes are below
  std::vector<uint8_t> data;
  std::vector<uint8_t> text;
  std::vector<uint8_t> readData;
  bool answered = false;
  // The recorded calls that have to come before this one, and how many of
  // them have not come yet: its turn has come at 0.
  std::vector<size_t> after;
  size_t waitingFor = 0;
  // The recorded calls whose `after` holds this one.
  std::vector<size_t> before;
};

// What a call that names no connection is matched on: the function and the
// arguments it takes (index, selector, first, second), the others zero.
using CallKey = std::tuple<int32_t, uint32_t, uint32_t, uint32_t, uint32_t>;

// A loaded replay. Guarded by State::mutex.
struct Replay {
  uint64_t id = 0;
  bool timing = false;
  std::vector<RecordedCall> calls;
  size_t answered = 0;
  // The first recorded call not answered (calls.size(): none).
  size_t firstUnanswered = 0;
  // The recorded calls on each connection, in order, and those of each key
  // of the calls that name none; answered ones leave the front.
  std::map<uint32_t, std::deque<size_t>> lanes;
  std::map<CallKey, std::deque<size_t>> byKey;
  // Handles handed out by replayed opens, and the connection each stands for.
  std::map<uintptr_t, uint32_t> connections;
  bool refused = false;
  sxp_sim_replay_report firstRefusal{};
};

// Answers `call`, made with `lock` held on the state's mutex while a replay
// is loaded: journals it, checks it against the next recorded call, and
// either refuses it or writes the recorded out-values and returns the
// recorded status, with timing after the recorded duration.
int32_t answerFromReplay(State& s, std::unique_lock<std::mutex>& lock, Call call,
                         const OutValues& out);

}  // namespace siusbxp_sim
