// The one decision between the worker beginning a waiting call and script
// cancelling it.
#pragma once

#include <atomic>
#include <cstdint>

namespace korrin {

// Taken once, by whichever side comes first: the worker thread when it takes
// the call's job from the queue (begin), or the main thread when the call's
// signal aborts (cancel). The side that loses learns it and leaves the call
// to the other: a begun call runs to its end and settles with its own
// outcome; a cancelled one has already been rejected and is skipped unrun.
class CallClaim {
 public:
  // True when the worker may run the call: no one cancelled it first.
  bool begin() { return take(kBegun); }
  // True when the call is cancelled: the worker had not begun it.
  bool cancel() { return take(kCancelled); }

 private:
  enum Phase : uint8_t { kWaiting, kBegun, kCancelled };

  bool take(Phase next) {
    uint8_t expected = kWaiting;
    return phase_.compare_exchange_strong(expected, next, std::memory_order_acq_rel);
  }

  std::atomic<uint8_t> phase_{kWaiting};
};

}  // namespace korrin
