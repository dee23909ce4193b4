'use strict';
// Test control of the simulated SiUSBXp device library: script outcomes, hold
// reads and read the journal of every call that reached the library.
// Requiring it loads the simulated library, so that korrin, required later in
// the same process, talks to the simulator instead of the vendor's library.
const addon = require('../korrin/js/native').loadSimulatorControl();
const { makeReplay } = require('./replay');

// The outcome fields that each function accepts besides `status`, keyed by
// the names that the add-on gives the ten functions, in the add-on's order.
const OUTCOME_FIELDS = {
  count_devices: ['count'],
  get_product_string: ['text'],
  open: ['handle'],
  close: [],
  read: ['data', 'got'],
  write: ['written'],
  flush_buffers: [],
  set_timeouts: [],
  get_part_number: ['part'],
  get_library_version: ['high', 'low'],
};

// The add-on's index of each function name, the number that it scripts by.
const FUNCTION_INDEX = functionIndex(addon.functionNames, Object.keys(OUTCOME_FIELDS));

// Maps the add-on's names (`native`, in index order) to their indexes, after
// checking that they are `known`, in the same order: the add-on names the
// functions of the library it was built with, and a table here that differed
// would script the wrong function, so loading stops with both lists.
function functionIndex(native, known) {
  if (!Array.isArray(native) || native.join() !== known.join()) {
    throw new Error(
      `korrin/simulator: the control add-on names the functions ${JSON.stringify(native)}, ` +
        `but control.js knows ${JSON.stringify(known)}; rebuild the add-on with this control.js`);
  }
  return new Map(native.map((name, index) => [name, index]));
}

// Returns `value` when it is an integer Number within [min, max], else throws.
function integerIn(where, value, min, max) {
  if (typeof value !== 'number') {
    throw new TypeError(`${where} must be a Number, not ${typeof value}`);
  }
  if (!Number.isInteger(value) || value < min || value > max) {
    throw new RangeError(`${where} must be an integer from ${min} to ${max}, not ${value}`);
  }
  return value;
}

// Converts a scripted product text to the raw bytes the library copies:
// a string becomes its UTF-8 bytes and a terminating zero, a Buffer stays as it is.
function textBytes(text) {
  if (typeof text === 'string') {
    const bytes = Buffer.from(text + '\0', 'utf8');
    if (bytes.length > addon.textCapacity) {
      throw new RangeError(
        `outcome.text must fit ${addon.textCapacity} bytes with its terminating zero, ` +
          `not ${bytes.length}`);
    }
    return bytes;
  }
  if (Buffer.isBuffer(text)) {
    if (text.length > addon.textCapacity) {
      throw new RangeError(
        `outcome.text must be at most ${addon.textCapacity} bytes, not ${text.length}`);
    }
    return text;
  }
  throw new TypeError('outcome.text must be a string or a Buffer');
}

// Checks an outcome for `fn` and returns the fields in the form the add-on takes.
function normalizeOutcome(fn, outcome) {
  if (outcome === undefined) return {};
  if (outcome === null || typeof outcome !== 'object') {
    throw new TypeError('outcome must be an object');
  }
  const allowed = ['status', ...OUTCOME_FIELDS[fn]];
  const fields = {};
  for (const [name, value] of Object.entries(outcome)) {
    if (value === undefined) continue;
    if (!allowed.includes(name)) {
      throw new TypeError(
        `outcome.${name} does not apply to ${fn}; it takes ${allowed.join(', ')}`);
    }
    const where = `outcome.${name}`;
    switch (name) {
      case 'status':
        fields.status = integerIn(where, value, -0x80000000, 0x7fffffff);
        break;
      case 'part':
        fields.part = integerIn(where, value, 0, 255);
        break;
      case 'handle':
        fields.handle = integerIn(where, value, 0, addon.maxHandle);
        break;
      case 'text':
        fields.text = textBytes(value);
        break;
      case 'data':
        if (!Buffer.isBuffer(value)) throw new TypeError('outcome.data must be a Buffer');
        if (value.length > 0xffffffff) throw new RangeError('outcome.data is too long');
        fields.data = value;
        break;
      default:
        fields[name] = integerIn(where, value, 0, 0xffffffff);
    }
  }
  return fields;
}

// Puts the library back to its defaults: device count from SIUSBXP_SIM_DEVICES
// or 2, default timeouts, empty loopbacks, no open handles, no scripted
// outcomes, reads not held, journal empty and on. Held reads go on and fail
// with 1 (invalid handle), their handles being gone.
function reset() {
  addon.reset();
  programs.clear();
}

// Sets the number of simulated devices; handles of removed devices stop working.
function setDeviceCount(n) {
  addon.setDeviceCount(integerIn('n', n, 0, addon.maxDeviceCount));
}

// The product-string fields of a device given to setDevices, in selector order.
const DEVICE_FIELDS = ['serialNumber', 'description', 'linkName', 'vendorId', 'productId'];

// Checks the devices given to setDevices and returns them in the form the
// add-on takes.
function normalizeDevices(devices) {
  if (!Array.isArray(devices)) throw new TypeError('devices must be an array');
  if (devices.length > addon.maxDeviceCount) {
    throw new RangeError(
      `devices must hold at most ${addon.maxDeviceCount} devices, not ${devices.length}`);
  }
  const seen = new Map();
  return devices.map((device, index) => {
    const where = `devices[${index}]`;
    if (device === null || typeof device !== 'object') throw new TypeError(`${where} must be an object`);
    for (const name of Object.keys(device)) {
      if (!DEVICE_FIELDS.includes(name)) {
        throw new TypeError(`${where}.${name} is not a device field; they are ${DEVICE_FIELDS.join(', ')}`);
      }
    }
    const fields = {};
    for (const name of DEVICE_FIELDS) {
      const value = device[name];
      if (value === undefined && name !== 'serialNumber') continue;
      if (typeof value !== 'string') throw new TypeError(`${where}.${name} must be a string`);
      if (value.includes('\0')) throw new TypeError(`${where}.${name} must not contain a zero character`);
      const length = Buffer.byteLength(value, 'utf8');
      if (length >= addon.textCapacity) {
        throw new RangeError(
          `${where}.${name} must fit ${addon.textCapacity} bytes with its terminating zero, ` +
            `not ${length + 1}`);
      }
      fields[name] = value;
    }
    // The library tells devices apart by serial number, or by link name
    // without one; the default link name carries the serial number.
    const identity = fields.serialNumber || (fields.linkName ?? '');
    if (seen.has(identity)) {
      throw new RangeError(
        `${where} has the ${fields.serialNumber ? 'serial number' : 'link name'} ` +
          `${JSON.stringify(identity)} of devices[${seen.get(identity)}]`);
    }
    seen.set(identity, index);
    return fields;
  });
}

// Replaces the simulated devices. A device that was there before (the same
// serial number) keeps its open handles and its queued bytes wherever its
// index moves; the handles of the devices that are gone stop working.
function setDevices(devices) {
  if (!addon.setDevices(normalizeDevices(devices))) {
    throw new RangeError('setDevices: the library refused the devices (a text is too long)');
  }
}

// The current program of each programmed device, by serial number; a write
// seen by an older program (before a reset or another respond) is ignored.
const programs = new Map();

// Turns what a device program returned into the device's answer: a Buffer or
// other Uint8Array, or nothing at all (undefined or null).
function answerBytes(serialNumber, answer) {
  if (answer === undefined || answer === null) return null;
  if (answer instanceof Uint8Array) return Buffer.from(answer.buffer, answer.byteOffset, answer.byteLength);
  throw new TypeError(
    `the program of device ${serialNumber} must answer with a Buffer, a Uint8Array or nothing, ` +
      `not ${typeof answer}`);
}

// Programs the device with serial number `serialNumber`: `handler(bytes)` is
// called on this thread for each write to it, in place of the loopback, and
// what it returns (bytes, or a promise of bytes) becomes readable from the
// device, as a real device's answer arrives. null ends the program. A handler
// that throws, rejects or answers with something else fails the process as
// an uncaught exception, where the test runner reports it.
function respond(serialNumber, handler) {
  if (typeof serialNumber !== 'string' || serialNumber === '') {
    throw new TypeError('serialNumber must be a non-empty string');
  }
  if (handler !== null && typeof handler !== 'function') {
    throw new TypeError('handler must be a function, or null to end the program');
  }
  if (handler === null) {
    programs.delete(serialNumber);
    addon.respond(serialNumber, null);
    return;
  }
  const program = (bytes, generation) => {
    if (programs.get(serialNumber) !== program) return;
    Promise.resolve()
      .then(() => handler(bytes))
      .then((answer) => {
        const reply = answerBytes(serialNumber, answer);
        if (reply !== null && programs.get(serialNumber) === program) {
          addon.answer(serialNumber, generation, reply);
        }
      })
      .catch((error) => {
        process.nextTick(() => {
          throw error;
        });
      });
  };
  programs.set(serialNumber, program);
  addon.respond(serialNumber, program);
}

// Queues a one-shot outcome for the next call of `fn`.
function scriptNext(fn, outcome) {
  if (typeof fn !== 'string' || !FUNCTION_INDEX.has(fn)) {
    throw new TypeError(`fn must be one of ${[...FUNCTION_INDEX.keys()].join(', ')}, not ${String(fn)}`);
  }
  addon.scriptNext(FUNCTION_INDEX.get(fn), normalizeOutcome(fn, outcome));
}

// While `on`, every read blocks inside the library until released, or until
// the read timeout passes (it then fails with 13, read timed out).
function holdReads(on) {
  addon.holdReads(Boolean(on));
}

// Lets exactly one held read continue, or the next one that arrives.
function releaseRead() {
  addon.releaseRead();
}

// How often waitForBlockedRead looks, in milliseconds.
const BLOCKED_READ_POLL_MS = 2;

// Resolves with true as soon as some read is blocked by holdReads, or with
// false after `timeoutMs`. The event loop stays free meanwhile, so the
// application code under test can go on and make its read.
function waitForBlockedRead(timeoutMs) {
  integerIn('timeoutMs', timeoutMs, 0, 0xffffffff);
  const started = performance.now();
  return new Promise((resolve) => {
    const look = () => {
      // With 0 the add-on only looks; it never blocks the thread.
      if (addon.waitForBlockedRead(0)) return resolve(true);
      const left = timeoutMs - (performance.now() - started);
      if (left <= 0) return resolve(false);
      setTimeout(look, Math.min(BLOCKED_READ_POLL_MS, left));
    };
    look();
  });
}

// Every call of the ten device functions since the last reset or clearJournal.
function journal() {
  return addon.journal();
}

// Forgets the recorded calls.
function clearJournal() {
  addon.clearJournal();
}

// Turns recording on or off (on by default).
function setJournal(on) {
  addon.setJournal(Boolean(on));
}

// The calling thread's id, comparable with journal entries' `thread`.
function currentThread() {
  return addon.currentThread();
}

// The number of threads that this process has now (Linux and Windows), so a
// test can tell whether something started one.
function threadCount() {
  return addon.threadCount();
}

// Loads a recording (korrin's record() or KORRIN_RECORD) to answer every
// later library call from it, until reset(); returns the session to verify.
const replay = makeReplay(addon);

// The status of a call that a replay refuses because it is not the one
// recorded next (or comes after the divergence).
const REPLAY_REFUSED = addon.replayRefusedStatus;

module.exports = {
  reset,
  setDeviceCount,
  setDevices,
  respond,
  scriptNext,
  holdReads,
  releaseRead,
  waitForBlockedRead,
  journal,
  clearJournal,
  setJournal,
  currentThread,
  threadCount,
  replay,
  REPLAY_REFUSED,
};
