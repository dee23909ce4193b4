// Cancellation of calls that still wait in the worker's queue, through the
// AbortSignal of the options object that every function and method takes
// after its own arguments.
#pragma once

#include <napi.h>

#include <cstddef>
#include <memory>

#include "call_claim.h"

namespace korrin {

class SignalGroup;

// One waiting call that a signal may cancel. Shared by the call's job (on
// the worker) and its settlement (on the main thread); all but the claim is
// touched on the main thread only. A cancelled call's job frees its share on
// the worker the moment it sees the claim taken, so the main thread holds a
// share of its own (shared_from_this) while it cancels.
struct PendingCall : std::enable_shared_from_this<PendingCall> {
  CallClaim claim;
  // The group while the call is in it; null once it has left.
  SignalGroup* group = nullptr;
  // The call's promise and channel, for a rejection on the main thread.
  napi_deferred deferred = nullptr;
  napi_threadsafe_function channel = nullptr;
  PendingCall* previous = nullptr;
  PendingCall* next = nullptr;
};

// The calls of one environment that wait on one AbortSignal. js/cancellation.js
// makes one per signal and listens for its abort once, whatever the number of
// calls: when the signal aborts it calls abort(), which rejects every call
// the worker has not begun; when the last call has left, the group calls
// its `onIdle` property, which takes the listener off the signal. Its
// `makeError` property makes the AbortError of each call.
class SignalGroup : public Napi::ObjectWrap<SignalGroup> {
 public:
  explicit SignalGroup(const Napi::CallbackInfo& info);
  static Napi::Function defineClass(Napi::Env env);

  // Whether the signal has aborted: a call made now is rejected unqueued.
  bool aborted() const { return aborted_; }
  // Makes a promise rejected with a new AbortError, for a call that was
  // aborted before it was queued.
  Napi::Value rejectedPromise(Napi::Env env);
  // Puts `call` in the group; the group stays alive while it holds calls.
  void add(PendingCall* call);
  // Takes `call` out of the group, if it is in one; the group idles when it
  // was the last.
  static void leave(PendingCall* call);
  // Idles when the group holds no call (one that was made for a call that
  // then could not be queued).
  void idleIfEmpty();

 private:
  // abort(): rejects each call that the worker has not begun.
  Napi::Value abort(const Napi::CallbackInfo& info);
  void unlink(PendingCall* call);
  // Makes the AbortError of one call; empty, with an exception pending, when
  // it cannot.
  Napi::Value makeError();

  PendingCall* first_ = nullptr;
  size_t count_ = 0;
  bool aborted_ = false;
};

// Finds the signal of the options object at `position` of the call's
// arguments. Sets `group` to the signal's group, or to null when that
// argument is no object or has no `signal`. Returns false, with a script
// exception pending (a TypeError for a signal that is not an AbortSignal),
// when the call must not go on.
bool signalGroupAt(const Napi::CallbackInfo& info, size_t position, SignalGroup** group);

// Makes { Group, setGroupSource(fn) } for js/cancellation.js: fn(signal)
// returns the signal's SignalGroup, or throws for a signal that is not one.
Napi::Object makeCancellationControl(Napi::Env env);

}  // namespace korrin
