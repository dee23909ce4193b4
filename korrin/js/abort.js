'use strict';
// The `{ signal }` option: its check, and the AbortError with which a call
// whose signal is aborted rejects, as Node.js's own asynchronous APIs do
// (korrin/devices, and the module's calls through cancellation.js).

// Whether `value` is an AbortSignal, of this realm or another.
function isAbortSignal(value) {
  return value !== null && typeof value === 'object' && typeof value.aborted === 'boolean' &&
    typeof value.addEventListener === 'function' && typeof value.removeEventListener === 'function';
}

// Returns the options of a call named `where`, checked: undefined or an object
// whose `signal`, if present, is an AbortSignal.
function readOptions(where, options) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`${where}: options must be an object`);
  }
  if (options.signal !== undefined && !isAbortSignal(options.signal)) {
    throw new TypeError(`${where}: options.signal must be an AbortSignal`);
  }
  return options;
}

// The error of a call given up because `signal` was aborted.
function abortError(signal) {
  const error = new Error('The operation was aborted', { cause: signal.reason });
  error.name = 'AbortError';
  error.code = 'ABORT_ERR';
  return error;
}

// Throws the AbortError when `signal` (which may be undefined) is aborted.
function throwIfAborted(signal) {
  if (signal !== undefined && signal.aborted) throw abortError(signal);
}

// The trailing arguments that pass `signal` on to a korrin call: none without one.
function withSignal(signal) {
  return signal === undefined ? [] : [{ signal }];
}

module.exports = { readOptions, abortError, isAbortSignal, throwIfAborted, withSignal };
