// Test control of the simulated SiUSBXp device library.
//
// These functions live in the same library as the ten device functions of
// siusbxp.h and are exported by name with the platform's default calling
// convention. Every one of them is thread-safe: a test may call them while
// another thread is inside (or blocked in) a device function.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "siusbxp.h"

#ifdef __cplusplus
extern "C" {
#endif

// The ten device functions, as the journal and scripted outcomes name them.
typedef enum sxp_sim_fn {
  SXP_SIM_COUNT_DEVICES = 0,
  SXP_SIM_GET_PRODUCT_STRING = 1,
  SXP_SIM_OPEN = 2,
  SXP_SIM_CLOSE = 3,
  SXP_SIM_READ = 4,
  SXP_SIM_WRITE = 5,
  SXP_SIM_FLUSH_BUFFERS = 6,
  SXP_SIM_SET_TIMEOUTS = 7,
  SXP_SIM_GET_PART_NUMBER = 8,
  SXP_SIM_GET_LIBRARY_VERSION = 9,
  SXP_SIM_FN_COUNT = 10
} sxp_sim_fn;

// Bits of sxp_sim_outcome.set, one per field that the outcome scripts.
enum {
  SXP_SIM_SET_STATUS = 1u << 0,
  SXP_SIM_SET_COUNT = 1u << 1,
  SXP_SIM_SET_TEXT = 1u << 2,
  SXP_SIM_SET_PART = 1u << 3,
  SXP_SIM_SET_HIGH = 1u << 4,
  SXP_SIM_SET_LOW = 1u << 5,
  SXP_SIM_SET_DATA = 1u << 6,
  SXP_SIM_SET_GOT = 1u << 7,
  SXP_SIM_SET_WRITTEN = 1u << 8,
  SXP_SIM_SET_HANDLE = 1u << 9
};

// The longest scripted product text: the size of the caller's buffer.
#define SXP_SIM_TEXT_CAPACITY SXP_PRODUCT_STRING_SIZE

// A one-shot outcome for the next call of one device function. Only the
// fields whose bit is in `set` count. A nonzero status is returned as it is,
// without simulating and without writing any out-value; otherwise the call is
// simulated and the scripted out-values replace the simulated ones.
typedef struct sxp_sim_outcome {
  uint32_t set;          // SXP_SIM_SET_* bits
  int32_t status;        // the status to return
  uint32_t count;        // count_devices: the device count
  const uint8_t* text;   // get_product_string: raw bytes copied as they are
  uint32_t text_length;  //   (at most SXP_SIM_TEXT_CAPACITY; no terminator is added)
  uint8_t part;          // get_part_number: the part number
  uint32_t high;         // get_library_version: the first word
  uint32_t low;          // get_library_version: the second word
  const uint8_t* data;   // read: bytes placed at the start of the caller's buffer
  uint32_t data_length;  //   (got = data_length unless `got` is scripted too)
  uint32_t got;          // read: the count to report, even beyond `wanted`
  uint32_t written;      // write: the count to report, even beyond `count`
  uintptr_t handle;      // open: the handle value to hand out
} sxp_sim_outcome;

// One recorded call of a device function. Fields that the function does not
// take are zero.
typedef struct sxp_sim_call {
  int32_t fn;                  // an sxp_sim_fn
  uint64_t thread;             // the calling thread, as sxp_sim_current_thread gives it
  uintptr_t handle;            // close, read, write, flush_buffers, get_part_number
  uint32_t index;              // get_product_string, open
  uint32_t selector;           // get_product_string
  uint32_t wanted;             // read
  uint32_t count;              // write
  uint32_t first;              // flush_buffers (8-bit), set_timeouts
  uint32_t second;             // flush_buffers (8-bit), set_timeouts
  int32_t buffer_is_null;      // read
  int32_t overlapped_is_null;  // read, write
  const uint8_t* data;         // write: a copy of the bytes, NULL when the caller passed NULL
  uint32_t data_length;        // write: the length of that copy
} sxp_sim_call;

// A snapshot of the journal, independent of later calls and of clearing.
typedef struct sxp_sim_journal sxp_sim_journal;

// Puts everything back to its defaults: the device count from
// SIUSBXP_SIM_DEVICES (or 2), default timeouts, empty loopbacks, no open
// handles, no scripted outcomes, reads not held, journal empty and on.
void sxp_sim_reset(void);
// Sets the number of simulated devices; devices beyond the new count go away
// with their open handles. Returns 0, or -1 when `count` exceeds
// SXP_SIM_MAX_DEVICES.
int32_t sxp_sim_set_device_count(uint32_t count);
#define SXP_SIM_MAX_DEVICES 1024

// One device of sxp_sim_set_devices: its product strings, UTF-8 without a
// terminating zero beyond SXP_SIM_TEXT_CAPACITY - 1 bytes. A null field takes
// its default: description "Korrin Simulated Device <serial number>", link
// name "\\?\usb#vid_1209&pid_0002#<serial number>", vendor id "1209",
// product id "0002".
typedef struct sxp_sim_device {
  const char* serial_number;  // never null; may be empty
  const char* description;
  const char* link_name;
  const char* vendor_id;
  const char* product_id;
} sxp_sim_device;

// Replaces the simulated devices with `count` devices in index order. A device
// is told apart by its serial number, or by its link name when its serial
// number is empty; one that was there before keeps its open handles and its
// queued bytes wherever its index moves, and the handles of the devices that
// are gone stop working. Returns 0, or -1 (changing nothing) when `count`
// exceeds SXP_SIM_MAX_DEVICES, a field is too long, or two devices share a
// serial number (or, without one, a link name).
int32_t sxp_sim_set_devices(const sxp_sim_device* devices, uint32_t count);

// Receives each write to a programmed device, with the reset generation to
// hand back to sxp_sim_answer. Called inside the library with its lock held,
// on the writing thread: it must only take a copy and return.
typedef void (*sxp_sim_write_hook)(void* context, uint64_t generation, const uint8_t* bytes,
                                   uint32_t length);

// Programs the device with serial number `serial_number` (present or not):
// its writes go to `hook` instead of the loopback, and it answers with what
// sxp_sim_answer gives it. A null hook ends the program. When this returns,
// the previous hook of that serial number is no longer called. Until a
// reset, which ends every program. Returns 0, or -1 for a null or empty
// serial number.
int32_t sxp_sim_respond(const char* serial_number, sxp_sim_write_hook hook, void* context);

// Queues `length` bytes as the answer of the device with serial number
// `serial_number`, to be read as a real device's answer arrives, waking a read
// that waits for it. Returns 0, or -1 when that device is not there or
// `generation` is not the current one (a reset came in between): the answer
// is dropped.
int32_t sxp_sim_answer(const char* serial_number, uint64_t generation, const uint8_t* bytes,
                       uint32_t length);

// Queues a copy of `outcome` for the next call of `fn`; queued outcomes of one
// function apply in order. Returns 0, or -1 for an unknown function, a null
// outcome or an over-long text.
int32_t sxp_sim_script_next(int32_t fn, const sxp_sim_outcome* outcome);

// While `on` is nonzero, every sxp_read blocks on entry until released.
void sxp_sim_hold_reads(int32_t on);
// Lets exactly one held read continue, or the next one that arrives.
void sxp_sim_release_read(void);
// Waits up to `timeout_ms` for a read to be blocked by the hold; returns 1 if
// one is, else 0.
int32_t sxp_sim_wait_for_blocked_read(uint32_t timeout_ms);

// Takes a snapshot of the journal, or NULL when memory runs out; free it
// with sxp_sim_journal_free.
sxp_sim_journal* sxp_sim_journal_take(void);
// The number of calls in a snapshot.
size_t sxp_sim_journal_size(const sxp_sim_journal* journal);
// Fills `call` with the snapshot's call at `position`; its data pointer stays
// valid until the snapshot is freed. Returns 0, or -1 when out of range.
int32_t sxp_sim_journal_entry(const sxp_sim_journal* journal, size_t position, sxp_sim_call* call);
// Frees a snapshot.
void sxp_sim_journal_free(sxp_sim_journal* journal);
// Forgets every recorded call.
void sxp_sim_clear_journal(void);
// Turns recording on (nonzero) or off.
void sxp_sim_set_journal(int32_t on);

// The calling thread's id, as journal entries record it.
uint64_t sxp_sim_current_thread(void);

#ifdef __cplusplus
}
#endif
