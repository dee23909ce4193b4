// Replay of a recorded session through the simulated SiUSBXp device library.
//
// A loaded replay answers every later call of the ten device functions from
// its recorded calls instead of simulating them. A call is answered by the
// first recorded call, not yet answered, of the same function with the same
// arguments (on the same connection for a connection's functions) whose turn
// has come. The recorded calls of one recorder take their turns in this
// partial order, which threads running at once keep whatever order they take:
// - the calls on one connection come in their recorded order, after the open
//   that made it;
// - an open comes after the opens of the same index recorded before it, and
//   after the calls recorded before it on connections those opens made (the
//   device is the same);
// - set_timeouts, which changes what later reads do, keeps its place: it
//   comes after every call recorded before it and before every call after it.
// Other calls (counts, product strings, the library's version, and calls of
// different recorders) may come in any order. A call that no recorded call
// answers, and every call after it, is refused with SXP_SIM_REPLAY_REFUSED
// and writes no out-value. Exported by name beside the test control of
// siusbxp_sim.h; thread-safe like it. sxp_sim_reset ends the replay.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "siusbxp_sim.h"

#ifdef __cplusplus
extern "C" {
#endif

// The status of a refused call: beyond every status the device library has.
#define SXP_SIM_REPLAY_REFUSED 1000

// Flags of sxp_sim_replay_load.
enum {
  // A call recorded as taking at least 1 ms takes as long again when replayed.
  SXP_SIM_REPLAY_TIMING = 1u << 0
};

// One recorded call. Connections are numbered by the recording, from 1; an
// open that succeeded names the connection it made in `opened`, and later
// calls on it name it in `connection`. Fields that the function does not take
// are zero.
typedef struct sxp_sim_replay_call {
  int32_t fn;                // an sxp_sim_fn
  uint32_t connection;       // close, read, write, flush_buffers, get_part_number
  uint32_t index;            // get_product_string, open
  uint32_t selector;         // get_product_string
  uint32_t wanted;           // read
  uint32_t first;            // flush_buffers (8-bit), set_timeouts
  uint32_t second;           // flush_buffers (8-bit), set_timeouts
  const uint8_t* data;       // write: the bytes written
  uint32_t data_length;      //   and their count
  int32_t status;            // the recorded status; the out-values count only when it is 0
  uint32_t count;            // count_devices: the device count; write: the count written
  const uint8_t* text;       // get_product_string: the bytes with their terminating zero
  uint32_t text_length;      //   (at most SXP_SIM_TEXT_CAPACITY)
  const uint8_t* read_data;  // read: the bytes read
  uint32_t read_length;      //   (at most `wanted`)
  uint8_t part;              // get_part_number
  uint32_t high;             // get_library_version
  uint32_t low;              // get_library_version
  uint32_t opened;           // open: the connection that it made
  uint32_t duration_us;      // how long the call took when it was recorded
  uint32_t recorder;         // the recorder that made it: another's calls are independent
} sxp_sim_replay_call;

// Where a replay stands. `got` describes the first refused call: its data
// pointer is null; its first bytes are in got_data.
typedef struct sxp_sim_replay_report {
  uint64_t id;              // the loaded replay, 0 when none is loaded
  size_t total;             // recorded calls
  size_t answered;          // recorded calls answered so far
  size_t first_unanswered;  // the position of the first recorded call not answered (total: none)
  int32_t refused;          // 1 once a call has been refused
  // The position of the recorded call expected instead of the refused one
  // (total: none): the next one on its connection, else the first not
  // answered of its function, else the first not answered.
  size_t expected;
  // 1 when the refused call is recorded, at `matched`, but its turn had not
  // come: `expected` is then a call that has to come before it.
  int32_t early;
  size_t matched;
  sxp_sim_call got;         // the refused call as it came
  uint32_t got_connection;  // the connection of its handle, 0 when the handle is no connection
  uint8_t got_data[16];     // write: the first bytes of the refused call
  uint32_t got_difference;  // write on the expected connection: the first byte that differs
} sxp_sim_replay_report;

// Loads copies of `count` recorded calls, replacing any replay and answering
// from the next device function call on. Returns the replay's id (1 and up),
// or 0 when a call is malformed (an unknown function, an over-long text, read
// bytes beyond `wanted`) or memory runs out, leaving the state as it was.
uint64_t sxp_sim_replay_load(const sxp_sim_replay_call* calls, size_t count, uint32_t flags);
// Fills `report`. Returns 0, or -1 for a null report.
int32_t sxp_sim_replay_report_now(sxp_sim_replay_report* report);

#ifdef __cplusplus
}
#endif
