'use strict';
// korrin/devices: devices by what they are, not by index. list() reads the
// product strings of every device, watch() polls them and tells of devices
// that come and go, openBySerial() opens a device by its serial number. All of
// it runs through korrin's own functions, so through its one worker queue,
// in order with every other call.
const { EventEmitter } = require('node:events');
const { readOptions, abortError, throwIfAborted, withSignal } = require('./abort');
const { statuses, isDeviceError } = require('./statuses');

// The product-string selectors, in the library's order, and the field of a
// device object that each one fills.
const FIELDS = ['serialNumber', 'description', 'linkName', 'vendorId', 'productId'];
const SERIAL_NUMBER = 0;

// How often list() reads the devices when the count changes while it reads.
const LIST_READINGS = 3;

// How often openBySerial looks up and opens the device before it gives up
// on a device whose index keeps moving.
const OPEN_ATTEMPTS = 3;

// The default time between two polls of watch(), in milliseconds.
const DEFAULT_INTERVAL_MS = 1000;

// Whether `error` is the library's "device not found", which a device that
// went away between the count and its strings gives.
function isGone(error) {
  return isDeviceError(error) && error.status === statuses.DEVICE_NOT_FOUND;
}

// What tells a device apart from the others in watch(): its serial number, or
// its link name when it has none.
function keyOf(device) {
  return device.serialNumber || device.linkName;
}

// The functions of korrin/devices over `korrin`, the package's exports.
function makeDevices(korrin) {
  // Resolves with the devices present, in index order, from one reading of
  // the count and of the five strings of every device, issued at once, and a
  // count again after them; `settled` is false when the two counts differ (a
  // device came or went meanwhile, and the strings may mix two devices'). A device whose
  // string calls find it gone is left out; any other failure rejects.
  async function readDevices(signal) {
    const count = await korrin.getNumDevices(...withSignal(signal));
    throwIfAborted(signal);
    const calls = [];
    for (let index = 0; index < count; ++index) {
      for (let selector = 0; selector < FIELDS.length; ++selector) {
        calls.push(korrin.getProductString(index, selector, ...withSignal(signal)));
      }
    }
    calls.push(korrin.getNumDevices(...withSignal(signal)));
    const results = await Promise.allSettled(calls);
    throwIfAborted(signal);
    const devices = [];
    for (let index = 0; index < count; ++index) {
      const strings = results.slice(index * FIELDS.length, (index + 1) * FIELDS.length);
      if (strings.some((result) => result.status === 'rejected' && isGone(result.reason))) continue;
      const failed = strings.find((result) => result.status === 'rejected');
      if (failed) throw failed.reason;
      const device = { index };
      FIELDS.forEach((field, selector) => {
        device[field] = strings[selector].value;
      });
      devices.push(device);
    }
    const after = results.at(-1);
    if (after.status === 'rejected') throw after.reason;
    return { devices, settled: after.value === count };
  }

  // Reads the devices until a reading is not straddled by a change of the
  // count, LIST_READINGS times at most (then the last reading stands).
  async function listDevices(signal) {
    for (let reading = 1; ; ++reading) {
      throwIfAborted(signal);
      const { devices, settled } = await readDevices(signal);
      if (settled || reading === LIST_READINGS) return devices;
    }
  }

  // Resolves with every device attached, in index order, as
  // { index, serialNumber, description, linkName, vendorId, productId }.
  async function list(options) {
    const { signal } = readOptions('list', options);
    return listDevices(signal);
  }

  // Resolves with the index of the device whose serial number is `serial`,
  // or -1: the count and every serial number, issued at once.
  async function findSerial(serial, signal) {
    const count = await korrin.getNumDevices(...withSignal(signal));
    throwIfAborted(signal);
    const calls = [];
    for (let index = 0; index < count; ++index) {
      calls.push(korrin.getProductString(index, SERIAL_NUMBER, ...withSignal(signal)));
    }
    const results = await Promise.allSettled(calls);
    throwIfAborted(signal);
    for (let index = 0; index < count; ++index) {
      const result = results[index];
      if (result.status === 'fulfilled') {
        if (result.value === serial) return index;
      } else if (!isGone(result.reason)) {
        throw result.reason;
      }
    }
    return -1;
  }

  // An Error with status 255 for the serial number `serial`.
  function notFound(serial, why) {
    const error = new Error(
      `Failed to open device with serial number ${serial}: device not found${why}`);
    error.status = statuses.DEVICE_NOT_FOUND;
    return error;
  }

  // Resolves with the serial number of the device at `index` now, or null
  // when no device is there.
  async function serialAt(index, signal) {
    try {
      return await korrin.getProductString(index, SERIAL_NUMBER, ...withSignal(signal));
    } catch (error) {
      if (isGone(error)) return null;
      throw error;
    }
  }

  // Resolves with the Connection of the device with serial number `serial`.
  // Indexes move when another device comes or goes, so after opening the
  // index it found, it reads the serial number there again: when it is
  // another's, it closes that device and starts over, up to OPEN_ATTEMPTS
  // times in all.
  async function openBySerial(serial, options) {
    if (typeof serial !== 'string' || serial === '') {
      throw new TypeError('openBySerial: serial must be a non-empty string');
    }
    const { signal } = readOptions('openBySerial', options);
    for (let attempt = 1; attempt <= OPEN_ATTEMPTS; ++attempt) {
      throwIfAborted(signal);
      const index = await findSerial(serial, signal);
      if (index < 0) throw notFound(serial, '');
      const connection = await korrin.open(index, ...withSignal(signal));
      let there;
      try {
        throwIfAborted(signal);
        there = await serialAt(index, signal);
        throwIfAborted(signal);
      } catch (error) {
        // Not the caller's to close: it never got the connection.
        await connection.close().catch(() => {});
        throw error;
      }
      if (there === serial) return connection;
      await connection.close();
    }
    throw notFound(serial, `: its index moved each of the ${OPEN_ATTEMPTS} times it was opened`);
  }

  // Polls the devices through korrin's queue and tells of those that come
  // ('attach') and go ('detach'); see watch().
  class DeviceWatcher extends EventEmitter {
    #interval;
    #signal;
    // Aborted by close(): the signal of every call of a poll, so a poll under
    // way stops at its next step and its calls still queued are given up.
    #stop = new AbortController();
    #timer = null;
    #closed = false;
    // The devices of the last poll that succeeded, by keyOf.
    #known = new Map();
    #onAbort = () => this.close();

    constructor(interval, signal) {
      super();
      this.#interval = interval;
      this.#signal = signal;
      if (signal !== undefined) signal.addEventListener('abort', this.#onAbort, { once: true });
      this.#pollNow();
    }

    // Whether close() was called (or the signal aborted).
    get closed() {
      return this.#closed;
    }

    // Stops polling; nothing is emitted afterwards, not even for a poll that
    // is under way.
    close() {
      if (this.#closed) return;
      this.#closed = true;
      this.#stop.abort();
      clearTimeout(this.#timer);
      this.#timer = null;
      if (this.#signal !== undefined) this.#signal.removeEventListener('abort', this.#onAbort);
    }

    // Starts a poll; a listener that throws surfaces as an uncaught exception,
    // as it would from any EventEmitter.
    #pollNow() {
      this.#timer = null;
      this.#poll().catch((error) => {
        process.nextTick(() => {
          throw error;
        });
      });
    }

    async #poll() {
      let devices;
      let failure;
      try {
        devices = await listDevices(this.#stop.signal);
      } catch (error) {
        failure = error;
      }
      if (this.#closed) return;
      // The next poll starts an interval after this one ended, so a slow
      // poll never stacks another on top of it.
      this.#timer = setTimeout(() => this.#pollNow(), this.#interval);
      this.#timer.unref();
      if (failure !== undefined) {
        this.emit('error', failure);
        return;
      }
      const current = new Map(devices.map((device) => [keyOf(device), device]));
      const gone = [...this.#known].filter(([key]) => !current.has(key));
      const come = [...current].filter(([key]) => !this.#known.has(key));
      this.#known = current;
      for (const [, device] of gone) {
        if (this.#closed) return;
        this.emit('detach', device);
      }
      for (const [, device] of come) {
        if (this.#closed) return;
        this.emit('attach', device);
      }
    }
  }

  // Returns a DeviceWatcher that polls the devices every `interval` ms
  // (default 1000) through korrin's queue: 'attach' for each device at its
  // first poll and for each that comes later, 'detach' with the last known
  // object of each that goes, 'error' for a poll that failed (polling goes
  // on). Aborting `signal` closes it, which gives up the calls of a poll
  // under way.
  function watch(options) {
    const { signal, interval = DEFAULT_INTERVAL_MS } = readOptions('watch', options);
    if (typeof interval !== 'number' || !(interval > 0) || interval > 0x7fffffff) {
      throw new RangeError(`watch: interval must be a number of milliseconds from 1 to ${0x7fffffff}, ` +
        `not ${String(interval)}`);
    }
    if (signal !== undefined && signal.aborted) throw abortError(signal);
    return new DeviceWatcher(interval, signal);
  }

  return { list, watch, openBySerial };
}

module.exports = { makeDevices, statuses, isDeviceError };
