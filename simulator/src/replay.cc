#include "replay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "siusbxp.h"
#include "siusbxp_sim_replay.h"

namespace siusbxp_sim {

namespace {

// Replayed opens hand out handles spaced like the simulated ones.
constexpr uintptr_t kHandleStep = 0x10;
// Calls that took less when recorded are not slowed down: no timer keeps them.
constexpr uint32_t kShortestTimedUs = 1000;

std::atomic<uint64_t> lastReplayId{0};

bool takesHandle(int32_t fn) {
  return fn == SXP_SIM_CLOSE || fn == SXP_SIM_READ || fn == SXP_SIM_WRITE ||
         fn == SXP_SIM_FLUSH_BUFFERS || fn == SXP_SIM_GET_PART_NUMBER;
}

// The connection that `handle` stands for in `replay`, or 0.
uint32_t connectionOf(const Replay& replay, uintptr_t handle) {
  auto found = replay.connections.find(handle);
  return found == replay.connections.end() ? 0 : found->second;
}

// The first position where the bytes of `call` and `recorded` differ, or
// UINT32_MAX when they are the same bytes.
uint32_t firstDifference(const Call& call, const RecordedCall& recorded) {
  const std::vector<uint8_t> none;
  const std::vector<uint8_t>& bytes = call.data ? *call.data : none;
  size_t common = std::min(bytes.size(), recorded.data.size());
  auto mismatch = std::mismatch(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(common),
                                recorded.data.begin());
  size_t at = static_cast<size_t>(mismatch.first - bytes.begin());
  if (at == common && bytes.size() == recorded.data.size()) return UINT32_MAX;
  return static_cast<uint32_t>(at);
}

// Whether `call` is the recorded call `expected`: the same function, on the
// same connection, with the same arguments.
bool matches(const Replay& replay, const Call& call, const RecordedCall& expected) {
  const sxp_sim_call& got = call.fields;
  const sxp_sim_replay_call& want = expected.fields;
  if (got.fn != want.fn) return false;
  if (takesHandle(got.fn) && connectionOf(replay, got.handle) != want.connection) return false;
  switch (got.fn) {
    case SXP_SIM_GET_PRODUCT_STRING:
      return got.index == want.index && got.selector == want.selector;
    case SXP_SIM_OPEN:
      return got.index == want.index;
    case SXP_SIM_READ:
      return got.wanted == want.wanted;
    case SXP_SIM_WRITE:
      return got.count == want.data_length && firstDifference(call, expected) == UINT32_MAX;
    case SXP_SIM_FLUSH_BUFFERS:
    case SXP_SIM_SET_TIMEOUTS:
      return got.first == want.first && got.second == want.second;
    default:
      return true;
  }
}

// The key of a call that names no connection, from its function and arguments.
CallKey keyOf(int32_t fn, uint32_t index, uint32_t selector, uint32_t first, uint32_t second) {
  switch (fn) {
    case SXP_SIM_GET_PRODUCT_STRING:
      return {fn, index, selector, 0, 0};
    case SXP_SIM_OPEN:
      return {fn, index, 0, 0, 0};
    case SXP_SIM_SET_TIMEOUTS:
      return {fn, 0, 0, first, second};
    default:
      return {fn, 0, 0, 0, 0};
  }
}

// Drops the answered calls from the front of `queue`.
void dropAnswered(const Replay& replay, std::deque<size_t>& queue) {
  while (!queue.empty() && replay.calls[queue.front()].answered) queue.pop_front();
}

// What a call finds among the recorded calls.
struct Lookup {
  size_t answer = SIZE_MAX;   // the recorded call that answers it
  size_t matched = SIZE_MAX;  // one that is the same call but whose turn has not come
  size_t expected = SIZE_MAX;
};

// The recorded call that answers `call`, or else what it would have been
// expected to be.
Lookup lookUp(Replay& replay, const Call& call) {
  Lookup found;
  const sxp_sim_call& got = call.fields;
  std::deque<size_t>* candidates = nullptr;
  if (takesHandle(got.fn)) {
    auto lane = replay.lanes.find(connectionOf(replay, got.handle));
    if (lane != replay.lanes.end()) candidates = &lane->second;
  } else {
    auto same = replay.byKey.find(keyOf(got.fn, got.index, got.selector, got.first, got.second));
    if (same != replay.byKey.end()) candidates = &same->second;
  }
  if (candidates != nullptr) {
    dropAnswered(replay, *candidates);
    // A connection's calls come in order: only its next one can answer.
    size_t looked =
        takesHandle(got.fn) ? std::min<size_t>(candidates->size(), 1) : candidates->size();
    for (size_t i = 0; i < looked; ++i) {
      size_t at = (*candidates)[i];
      if (!matches(replay, call, replay.calls[at])) {
        found.expected = at;
        break;
      }
      if (replay.calls[at].waitingFor == 0) {
        found.answer = at;
        return found;
      }
      if (found.matched == SIZE_MAX) found.matched = at;
    }
  }
  if (found.matched != SIZE_MAX) {
    // The call whose turn has come that holds it back.
    size_t at = found.matched;
    while (replay.calls[at].waitingFor > 0) {
      for (size_t before : replay.calls[at].after) {
        if (!replay.calls[before].answered) {
          at = before;
          break;
        }
      }
    }
    found.expected = at;
    return found;
  }
  if (found.expected != SIZE_MAX) return found;
  for (size_t at = replay.firstUnanswered; at < replay.calls.size(); ++at) {
    if (!replay.calls[at].answered && replay.calls[at].fields.fn == got.fn) {
      found.expected = at;
      return found;
    }
  }
  found.expected = replay.firstUnanswered;
  return found;
}

// Notes the first refused call, for verification.
void noteRefusal(Replay& replay, const Call& call, const Lookup& found) {
  if (replay.refused) return;
  replay.refused = true;
  sxp_sim_replay_report& report = replay.firstRefusal;
  report.expected = found.expected == SIZE_MAX ? replay.calls.size() : found.expected;
  report.early = found.matched != SIZE_MAX ? 1 : 0;
  report.matched = found.matched != SIZE_MAX ? found.matched : replay.calls.size();
  report.got = call.fields;
  report.got.data = nullptr;
  report.got.data_length = call.data ? static_cast<uint32_t>(call.data->size()) : 0;
  report.got_connection =
      takesHandle(call.fields.fn) ? connectionOf(replay, call.fields.handle) : 0;
  report.got_difference = UINT32_MAX;
  if (call.data) {
    size_t shown = std::min(call.data->size(), sizeof report.got_data);
    std::memcpy(report.got_data, call.data->data(), shown);
  }
  if (report.expected < replay.calls.size()) {
    const RecordedCall& expected = replay.calls[report.expected];
    if (call.fields.fn == SXP_SIM_WRITE && expected.fields.fn == SXP_SIM_WRITE) {
      report.got_difference = firstDifference(call, expected);
    }
  }
}

// Marks `at` answered; the calls that waited for it wait for one fewer.
void markAnswered(Replay& replay, size_t at) {
  RecordedCall& call = replay.calls[at];
  call.answered = true;
  ++replay.answered;
  for (size_t later : call.before) --replay.calls[later].waitingFor;
  std::vector<size_t>().swap(call.before);
  while (replay.firstUnanswered < replay.calls.size() &&
         replay.calls[replay.firstUnanswered].answered) {
    ++replay.firstUnanswered;
  }
}

// Orders the recorded calls of `replay` into turns (siusbxp_sim_replay.h)
// and files them by connection and key.
void orderTurns(Replay& replay) {
  // Per recorder: the last set_timeouts, the calls since it, the last open
  // of each index and the connections each index's opens made.
  struct RecorderTurns {
    size_t barrier = SIZE_MAX;
    std::vector<size_t> sinceBarrier;
    std::map<uint32_t, size_t> lastOpen;
    std::map<uint32_t, std::vector<uint32_t>> connectionsOfIndex;
  };
  std::map<uint32_t, RecorderTurns> recorders;
  std::map<uint32_t, size_t> lastOnConnection;
  // A pair ordered twice is counted twice on both sides, which is the same.
  auto order = [&](size_t first, size_t then) {
    replay.calls[then].after.push_back(first);
    replay.calls[first].before.push_back(then);
    ++replay.calls[then].waitingFor;
  };
  for (size_t at = 0; at < replay.calls.size(); ++at) {
    const sxp_sim_replay_call& f = replay.calls[at].fields;
    RecorderTurns& turns = recorders[f.recorder];
    if (f.fn == SXP_SIM_SET_TIMEOUTS) {
      for (size_t earlier : turns.sinceBarrier) order(earlier, at);
      if (turns.barrier != SIZE_MAX) order(turns.barrier, at);
      turns.sinceBarrier.clear();
      turns.barrier = at;
    } else {
      if (turns.barrier != SIZE_MAX) order(turns.barrier, at);
      turns.sinceBarrier.push_back(at);
    }
    if (takesHandle(f.fn)) {
      auto last = lastOnConnection.find(f.connection);
      if (last != lastOnConnection.end()) order(last->second, at);
      lastOnConnection[f.connection] = at;
      replay.lanes[f.connection].push_back(at);
      continue;
    }
    if (f.fn == SXP_SIM_OPEN) {
      auto previous = turns.lastOpen.find(f.index);
      size_t since = previous == turns.lastOpen.end() ? 0 : previous->second;
      if (previous != turns.lastOpen.end()) order(previous->second, at);
      for (uint32_t connection : turns.connectionsOfIndex[f.index]) {
        size_t last = lastOnConnection[connection];
        if (last > since) order(last, at);
      }
      turns.lastOpen[f.index] = at;
      if (f.status == SXP_SUCCESS) {
        turns.connectionsOfIndex[f.index].push_back(f.opened);
        lastOnConnection[f.opened] = at;
      }
    }
    replay.byKey[keyOf(f.fn, f.index, f.selector, f.first, f.second)].push_back(at);
  }
}

// Writes the out-values of a recorded success.
void writeOutValues(State& s, Replay& replay, const RecordedCall& recorded, const OutValues& out) {
  const sxp_sim_replay_call& f = recorded.fields;
  switch (f.fn) {
    case SXP_SIM_COUNT_DEVICES:
      if (out.count) *out.count = f.count;
      break;
    case SXP_SIM_GET_PRODUCT_STRING:
      if (out.text && !recorded.text.empty()) {
        std::memcpy(out.text, recorded.text.data(), recorded.text.size());
      }
      break;
    case SXP_SIM_OPEN: {
      // A fresh handle, as the simulation gives, standing for the recorded connection.
      uintptr_t value = s.nextHandle;
      s.nextHandle += kHandleStep;
      replay.connections[value] = f.opened;
      if (out.handle) *out.handle = reinterpret_cast<void*>(value);
      break;
    }
    case SXP_SIM_READ:
      if (out.buffer && !recorded.readData.empty()) {
        std::memcpy(out.buffer, recorded.readData.data(), recorded.readData.size());
      }
      if (out.got) *out.got = static_cast<uint32_t>(recorded.readData.size());
      break;
    case SXP_SIM_WRITE:
      if (out.written) *out.written = f.count;
      break;
    case SXP_SIM_GET_PART_NUMBER:
      if (out.part) *out.part = f.part;
      break;
    case SXP_SIM_GET_LIBRARY_VERSION:
      if (out.high) *out.high = f.high;
      if (out.low) *out.low = f.low;
      break;
    default:
      break;
  }
}

// Checks one recorded call as sxp_sim_replay_load takes it.
bool wellFormed(const sxp_sim_replay_call& call) {
  if (call.fn < 0 || call.fn >= SXP_SIM_FN_COUNT) return false;
  if (call.text_length > SXP_SIM_TEXT_CAPACITY) return false;
  if (call.fn == SXP_SIM_READ && call.read_length > call.wanted) return false;
  return (call.data != nullptr || call.data_length == 0) &&
         (call.text != nullptr || call.text_length == 0) &&
         (call.read_data != nullptr || call.read_length == 0);
}

}  // namespace

int32_t answerFromReplay(State& s, std::unique_lock<std::mutex>& lock, Call call,
                         const OutValues& out) {
  const auto entered = std::chrono::steady_clock::now();
  std::shared_ptr<Replay> replay = s.replay;
  s.record(call);
  if (replay->refused) return SXP_SIM_REPLAY_REFUSED;
  Lookup found = lookUp(*replay, call);
  if (found.answer == SIZE_MAX) {
    noteRefusal(*replay, call, found);
    return SXP_SIM_REPLAY_REFUSED;
  }
  markAnswered(*replay, found.answer);
  const RecordedCall& recorded = replay->calls[found.answer];
  if (recorded.fields.status == SXP_SUCCESS) writeOutValues(s, *replay, recorded, out);
  if (replay->timing && recorded.fields.duration_us >= kShortestTimedUs) {
    // Waits as the recorded call did, holding up the caller; a reset or
    // another replay ends the wait.
    auto until = entered + std::chrono::microseconds(recorded.fields.duration_us);
    s.changed.wait_until(lock, until, [&] { return s.replay != replay; });
  }
  return recorded.fields.status;
}

}  // namespace siusbxp_sim

using namespace siusbxp_sim;

extern "C" {

uint64_t sxp_sim_replay_load(const sxp_sim_replay_call* calls, size_t count, uint32_t flags) {
  if (calls == nullptr && count > 0) return 0;
  std::shared_ptr<Replay> replay;
  try {
    replay = std::make_shared<Replay>();
    replay->calls.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const sxp_sim_replay_call& given = calls[i];
      if (!wellFormed(given)) return 0;
      RecordedCall& copy = replay->calls[i];
      copy.fields = given;
      copy.data.assign(given.data, given.data + given.data_length);
      copy.text.assign(given.text, given.text + given.text_length);
      copy.readData.assign(given.read_data, given.read_data + given.read_length);
      copy.fields.data = copy.fields.text = copy.fields.read_data = nullptr;
    }
    orderTurns(*replay);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  replay->timing = (flags & SXP_SIM_REPLAY_TIMING) != 0;
  replay->id = ++lastReplayId;
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.replay = std::move(replay);
  // A timed call of the replay before this one stops waiting.
  s.changed.notify_all();
  return s.replay->id;
}

int32_t sxp_sim_replay_report_now(sxp_sim_replay_report* report) {
  if (report == nullptr) return -1;
  State& s = state();
  std::lock_guard lock(s.mutex);
  *report = sxp_sim_replay_report{};
  if (!s.replay) return 0;
  const Replay& replay = *s.replay;
  if (replay.refused) *report = replay.firstRefusal;
  report->id = replay.id;
  report->total = replay.calls.size();
  report->answered = replay.answered;
  report->first_unanswered = replay.firstUnanswered;
  report->refused = replay.refused ? 1 : 0;
  if (!replay.refused) report->expected = replay.firstUnanswered;
  return 0;
}

}  // extern "C"
