// The test control functions of siusbxp_sim.h.
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "sim_state.h"
#include "siusbxp_sim.h"

using namespace siusbxp_sim;

// A journal snapshot: copies of the entries, sharing their written bytes.
struct sxp_sim_journal {
  std::vector<Call> calls;
};

extern "C" {

void sxp_sim_reset(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.reset();
}

int32_t sxp_sim_set_device_count(uint32_t count) {
  if (count > SXP_SIM_MAX_DEVICES) return -1;
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.setDeviceCount(count);
  return 0;
}

int32_t sxp_sim_set_devices(const sxp_sim_device* devices, uint32_t count) {
  if (count > SXP_SIM_MAX_DEVICES || (count > 0 && devices == nullptr)) return -1;
  std::vector<Device> next;
  try {
    next.reserve(count);
    for (uint32_t index = 0; index < count; ++index) {
      const sxp_sim_device& given = devices[index];
      if (given.serial_number == nullptr) return -1;
      for (const char* field : {given.serial_number, given.description, given.link_name,
                                given.vendor_id, given.product_id}) {
        if (field != nullptr && std::strlen(field) >= SXP_SIM_TEXT_CAPACITY) return -1;
      }
      next.push_back(Device::described(given, index));
      // A default link name carries the serial number, and may then be too long.
      if (next.back().linkName.size() >= SXP_SIM_TEXT_CAPACITY) return -1;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.setDevices(std::move(next)) ? 0 : -1;
}

int32_t sxp_sim_respond(const char* serial_number, sxp_sim_write_hook hook, void* context) {
  if (serial_number == nullptr || *serial_number == '\0') return -1;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (hook == nullptr) {
    s.responders.erase(serial_number);
  } else {
    s.responders[serial_number] = Responder{hook, context};
  }
  return 0;
}

int32_t sxp_sim_answer(const char* serial_number, uint64_t generation, const uint8_t* bytes,
                       uint32_t length) {
  if (serial_number == nullptr || (bytes == nullptr && length > 0)) return -1;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (generation != s.generation) return -1;
  for (Device& device : s.devices) {
    if (device.serialNumber != serial_number) continue;
    device.input.push(bytes, length);
    s.changed.notify_all();
    return 0;
  }
  return -1;
}

int32_t sxp_sim_script_next(int32_t fn, const sxp_sim_outcome* outcome) {
  if (fn < 0 || fn >= SXP_SIM_FN_COUNT || outcome == nullptr) return -1;
  if ((outcome->set & SXP_SIM_SET_TEXT) && outcome->text_length > SXP_SIM_TEXT_CAPACITY) return -1;
  Outcome copy;
  copy.set = outcome->set;
  copy.status = outcome->status;
  copy.count = outcome->count;
  if ((outcome->set & SXP_SIM_SET_TEXT) && outcome->text_length > 0) {
    copy.text.assign(outcome->text, outcome->text + outcome->text_length);
  }
  copy.part = outcome->part;
  copy.high = outcome->high;
  copy.low = outcome->low;
  if ((outcome->set & SXP_SIM_SET_DATA) && outcome->data_length > 0) {
    copy.data.assign(outcome->data, outcome->data + outcome->data_length);
  }
  copy.got = outcome->got;
  copy.written = outcome->written;
  copy.handle = outcome->handle;
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.scripted[fn].push_back(std::move(copy));
  return 0;
}

void sxp_sim_hold_reads(int32_t on) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const bool lifted = s.holdReads && on == 0;
  s.holdReads = on != 0;
  // Lifting the hold lets every waiting read go; releases given while reads
  // were held do not carry over to a later hold.
  if (lifted) {
    ++s.holdsLifted;
    s.readPermits = 0;
  }
  s.changed.notify_all();
}

void sxp_sim_release_read(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.readPermits;
  s.changed.notify_all();
}

int32_t sxp_sim_wait_for_blocked_read(uint32_t timeout_ms) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  // A read that has been released but has not woken up yet no longer counts.
  bool blocked = s.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&s] { return s.holdReads && s.blockedReads > s.readPermits; });
  return blocked ? 1 : 0;
}

sxp_sim_journal* sxp_sim_journal_take(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  try {
    return new sxp_sim_journal{s.journal};
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

size_t sxp_sim_journal_size(const sxp_sim_journal* journal) {
  return journal == nullptr ? 0 : journal->calls.size();
}

int32_t sxp_sim_journal_entry(const sxp_sim_journal* journal, size_t position, sxp_sim_call* call) {
  if (journal == nullptr || call == nullptr || position >= journal->calls.size()) return -1;
  const Call& recorded = journal->calls[position];
  *call = recorded.fields;
  if (recorded.data) {
    call->data = recorded.data->data();
    call->data_length = static_cast<uint32_t>(recorded.data->size());
    // An empty copy of a non-null buffer must still read as non-null.
    if (call->data == nullptr) call->data = reinterpret_cast<const uint8_t*>("");
  } else {
    call->data = nullptr;
    call->data_length = 0;
  }
  return 0;
}

void sxp_sim_journal_free(sxp_sim_journal* journal) { delete journal; }

void sxp_sim_clear_journal(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.journal.clear();
}

void sxp_sim_set_journal(int32_t on) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.recording = on != 0;
}

uint64_t sxp_sim_current_thread(void) { return currentThreadId(); }

}  // extern "C"
