'use strict';
// The AbortSignal of the options object that every function and method takes
// after its own arguments. The module finds the options and queues the call
// (src/module/cancellation.cc); this file gives it a group for each signal:
// one native SignalGroup per signal, however many calls wait on it, with one
// 'abort' listener on the signal, taken off again once the group's last call
// has settled. On abort the group rejects each call that the worker has not
// begun, with an AbortError whose cause is the signal's reason.

// Where the module keeps its control of the signals, beside its export table.
const CONTROL = Symbol.for('korrin.cancellation');

const { abortError, isAbortSignal } = require('./abort');

// A short, safe description of a value for a message.
function describe(value) {
  if (value === null) return 'null';
  if (typeof value === 'function') return `function ${value.name || '(anonymous)'}`;
  if (typeof value === 'object') return `an instance of ${value.constructor?.name ?? 'Object'}`;
  return `${typeof value} ${String(value)}`;
}

// Hands the module the source of the signals' groups, in this environment.
function attach(native) {
  const control = native[CONTROL];
  // The group of each signal that calls wait on now.
  const groups = new WeakMap();

  function groupFor(signal) {
    if (!isAbortSignal(signal)) {
      const error = new TypeError(`options.signal must be an AbortSignal; got ${describe(signal)}`);
      error.code = 'ERR_INVALID_ARG_TYPE';
      throw error;
    }
    let group = groups.get(signal);
    if (group !== undefined) return group;
    group = new control.Group();
    group.makeError = () => abortError(signal);
    if (signal.aborted) {
      group.abort();
      return group;
    }
    const listener = () => {
      groups.delete(signal);
      group.abort();
    };
    // Also after an abort: the group idles once its last call has left it.
    group.onIdle = () => {
      groups.delete(signal);
      signal.removeEventListener('abort', listener);
    };
    signal.addEventListener('abort', listener);
    groups.set(signal, group);
    return group;
  }

  control.setGroupSource(groupFor);
}

module.exports = { attach };
