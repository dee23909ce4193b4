'use strict';
// korrin/devices against the simulator: list(), watch() and openBySerial(),
// the `{ signal }` each takes, the statuses by name and isDeviceError, and a
// recorded session of them that replays.
const { test, describe, beforeEach, afterEach, before, after } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { getEventListeners } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const { korrin, sim, stateOf, holdARead } = require('../test-support/harness');
const devices = require('../../devices.js');
const { makeDevices } = require('../js/devices');

const root = path.join(__dirname, '..', '..');

beforeEach(() => sim.reset());

// The default simulated device at `index`, as list() gives it.
function numbered(index) {
  const serialNumber = `KS000${index}`;
  return {
    index, serialNumber, description: `Korrin Simulated Device ${index}`,
    linkName: `\\\\?\\usb#vid_1209&pid_0002#${serialNumber}`, vendorId: '1209', productId: '0002',
  };
}

// Asserts that `promise` rejects with korrin/devices' AbortError for `signal`.
async function assertAborted(promise, signal) {
  await assert.rejects(promise, (error) => {
    assert.equal(error.name, 'AbortError');
    assert.equal(error.code, 'ABORT_ERR');
    assert.equal(error.message, 'The operation was aborted');
    assert.equal(error.cause, signal.reason);
    return true;
  });
}

// The library functions that the journal holds, in order.
function calledFunctions() {
  return sim.journal().map((entry) => entry.fn);
}

describe('list()', () => {
  test('gives every device with its five strings, at the cost of 2 + 5 calls per device', async () => {
    assert.deepEqual(await devices.list(), [numbered(0), numbered(1)]);
    assert.deepEqual(calledFunctions(),
      ['count_devices', ...Array(10).fill('get_product_string'), 'count_devices']);
    assert.deepEqual(sim.journal().slice(1, -1).map((entry) => entry.args),
      [0, 1].flatMap((index) => [0, 1, 2, 3, 4].map((selector) => ({ index, selector }))));
  });

  // [what, outcomes of the string calls in order (device 0's five, then device 1's), serial numbers listed]
  const cases = [
    ['scripted strings come back as the library gives them',
      [{ text: 'SN-É' }, { text: '' }, { text: 'link' }, { text: 'ABCD' }, { text: '0001' }],
      ['SN-É', 'KS0001']],
    ['a device that is gone at its first string is left out', [{ status: 255 }], ['KS0001']],
    ['a device that is gone at its last string is left out',
      [{}, {}, {}, {}, {}, {}, {}, {}, {}, { status: 255 }], ['KS0000']],
  ];
  for (const [what, outcomes, serials] of cases) {
    test(what, async () => {
      for (const outcome of outcomes) sim.scriptNext('get_product_string', outcome);
      const listed = await devices.list();
      assert.deepEqual(listed.map((device) => device.serialNumber), serials);
      if (what.startsWith('scripted')) {
        assert.deepEqual(listed[0], { index: 0, serialNumber: 'SN-É', description: '',
          linkName: 'link', vendorId: 'ABCD', productId: '0001' });
      }
      // The device after a vanished one keeps its own index.
      assert.equal(listed.at(-1).index, serials.length === 2 ? 1 : listed.at(-1).index);
    });
  }

  test('another failure of a string call rejects with that call\'s error', async () => {
    sim.scriptNext('get_product_string', {});
    sim.scriptNext('get_product_string', { status: 2 });
    await assert.rejects(devices.list(),
      { message: 'Failed to get product string: read error', status: 2 });
  });

  test('a failing count rejects, and no devices, no strings', async () => {
    sim.scriptNext('count_devices', { status: 12 });
    await assert.rejects(devices.list(), { status: 12 });
    sim.scriptNext('count_devices', {});
    sim.scriptNext('count_devices', { status: 12 });
    await assert.rejects(devices.list(), { status: 12 });
    sim.setDeviceCount(0);
    assert.deepEqual(await devices.list(), []);
  });

  test('a count that changed while the strings were read reads them again, three times at most',
    async () => {
      // The second count says a device came: the strings may be of a list
      // that is no longer there.
      sim.scriptNext('count_devices', {});
      sim.scriptNext('count_devices', { count: 3 });
      assert.deepEqual(await devices.list(), [numbered(0), numbered(1)]);
      assert.equal(calledFunctions().filter((fn) => fn === 'count_devices').length, 4);
      sim.clearJournal();
      for (let reading = 0; reading < 3; ++reading) {
        sim.scriptNext('count_devices', {});
        sim.scriptNext('count_devices', { count: 5 });
      }
      assert.deepEqual(await devices.list(), [numbered(0), numbered(1)]);
      assert.equal(calledFunctions().filter((fn) => fn === 'count_devices').length, 6);
    });
});

describe('the options of every function', () => {
  // [call, the error it rejects or throws with]
  const cases = [
    [() => devices.list(7), /list: options must be an object/],
    [() => devices.list(null), /list: options must be an object/],
    [() => devices.list({ signal: {} }), /list: options.signal must be an AbortSignal/],
    [() => devices.list({ signal: null }), /list: options.signal must be an AbortSignal/],
    [() => devices.list({ signal: { aborted: false, addEventListener() {} } }),
      /list: options.signal must be an AbortSignal/],
    [() => devices.list({ signal: { aborted: false, removeEventListener() {} } }),
      /list: options.signal must be an AbortSignal/],
    [() => devices.list({ signal: { aborted: 0, addEventListener() {}, removeEventListener() {} } }),
      /list: options.signal must be an AbortSignal/],
    [() => devices.list({ signal: Object.assign(() => {},
      { aborted: false, addEventListener() {}, removeEventListener() {} }) }),
    /list: options.signal must be an AbortSignal/],
    [() => devices.openBySerial('KS0000', { signal: 'abort' }),
      /openBySerial: options.signal must be an AbortSignal/],
    [() => devices.openBySerial(''), /openBySerial: serial must be a non-empty string/],
    [() => devices.openBySerial(7), /openBySerial: serial must be a non-empty string/],
    [() => devices.watch('fast'), /watch: options must be an object/],
  ];
  for (const [call, message] of cases) {
    test(`${call.toString().slice(6)} is a TypeError`, async () => {
      await assert.rejects(async () => call(), { name: 'TypeError', message });
      assert.deepEqual(sim.journal(), []);
    });
  }

  test('watch() takes an interval of 1 ms to 2^31 - 1 ms', () => {
    for (const interval of [0, -1, NaN, '5', 2 ** 31]) {
      assert.throws(() => devices.watch({ interval }), {
        name: 'RangeError',
        message: `watch: interval must be a number of milliseconds from 1 to 2147483647, not ${interval}`,
      });
    }
    devices.watch({ interval: 0x7fffffff }).close();
  });
});

// Resolves with the next `count` events of `watcher` as [event, serial number]
// pairs. Its time limit keeps the test's process alive meanwhile, which the
// watcher's own timer does not.
function nextEvents(watcher, count) {
  return new Promise((resolve, reject) => {
    const seen = [];
    const listeners = {};
    const limit = setTimeout(() => reject(new Error(`only ${JSON.stringify(seen)} within 10 s`)), 10000);
    for (const event of ['attach', 'detach', 'error']) {
      listeners[event] = (value) => {
        seen.push([event, event === 'error' ? value.status : value.serialNumber]);
        if (seen.length === count) {
          for (const [name, listener] of Object.entries(listeners)) watcher.off(name, listener);
          clearTimeout(limit);
          resolve(seen);
        }
      };
      watcher.on(event, listeners[event]);
    }
  });
}

// Waits `ms` milliseconds.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('watch()', () => {
  let watcher;
  afterEach(() => watcher && watcher.close());

  test('attaches the devices present, then those plugged, detaches those pulled', async () => {
    sim.setDevices([{ serialNumber: 'A' }, { serialNumber: 'B' }, { serialNumber: 'C' }]);
    watcher = devices.watch({ interval: 10 });
    assert.deepEqual(await nextEvents(watcher, 3), [['attach', 'A'], ['attach', 'B'], ['attach', 'C']]);

    // Pulled from the middle: C moves to index 1 and is neither detached nor attached.
    sim.setDevices([{ serialNumber: 'A' }, { serialNumber: 'C' }]);
    assert.deepEqual(await nextEvents(watcher, 1), [['detach', 'B']]);
    sim.setDevices([{ serialNumber: 'D' }, { serialNumber: 'A' }, { serialNumber: 'C' }]);
    assert.deepEqual(await nextEvents(watcher, 1), [['attach', 'D']]);
    sim.setDevices([]);
    const last = await nextEvents(watcher, 3);
    assert.deepEqual(last.sort(), [['detach', 'A'], ['detach', 'C'], ['detach', 'D']]);
  });

  // Each change of the devices here changes their count too: a poll under way
  // while the devices change reads them again, so no poll mixes two lists,
  // and the events tell when a poll has seen the change.
  test('a detached device is the object last seen; a device without serial number goes by its link name',
    async () => {
      const port = { serialNumber: '', linkName: 'port-1' };
      const otherPort = { serialNumber: '', linkName: 'port-2' };
      sim.setDevices([port, { serialNumber: 'B' }, otherPort]);
      watcher = devices.watch({ interval: 10 });
      const attached = [];
      const detached = [];
      watcher.on('attach', (device) => attached.push(device));
      watcher.on('detach', (device) => detached.push(device));
      await nextEvents(watcher, 3);
      // B moves from index 1 to 0, the port from 0 to 2.
      sim.setDevices([{ serialNumber: 'B' }, { serialNumber: 'X' }, port, otherPort]);
      assert.deepEqual(await nextEvents(watcher, 1), [['attach', 'X']]);
      sim.setDevices([port]);
      assert.deepEqual((await nextEvents(watcher, 3)).sort(),
        [['detach', ''], ['detach', 'B'], ['detach', 'X']]);
      // B last seen at index 0, where it had moved.
      assert.deepEqual(detached.find((device) => device.serialNumber === 'B'),
        { ...attached[1], index: 0 });
      assert.deepEqual(detached.find((device) => device.serialNumber === '').linkName, 'port-2');
      assert.deepEqual(attached.map((device) => device.serialNumber || device.linkName),
        ['port-1', 'B', 'port-2', 'X'], 'moving attached nothing again');
    });

  // [the event whose listener closes the watcher, the devices that its poll
  // sees (after A and B), the events seen]
  const closing = [
    ['attach', [{ serialNumber: 'A' }, { serialNumber: 'B' }], ['attach A']],
    ['detach', [{ serialNumber: 'C' }], ['attach A', 'attach B', 'detach A']],
  ];
  for (const [event, devicesSeen, expected] of closing) {
    test(`a listener of '${event}' that closes the watcher stops the events of that poll too`,
      async () => {
        sim.setDevices([{ serialNumber: 'A' }, { serialNumber: 'B' }]);
        watcher = devices.watch({ interval: 1 });
        const seen = [];
        for (const name of ['attach', 'detach']) {
          watcher.on(name, (device) => seen.push(`${name} ${device.serialNumber}`));
        }
        if (event === 'detach') {
          await nextEvents(watcher, 2);
          sim.setDevices(devicesSeen);
        }
        // Its time limit keeps the process alive meanwhile, as in nextEvents.
        await new Promise((resolve, reject) => {
          const limit = setTimeout(() => reject(new Error(`no ${event} within 10 s`)), 10000);
          watcher.once(event, () => {
            watcher.close();
            clearTimeout(limit);
            resolve();
          });
        });
        sim.clearJournal();
        // The next device of that poll, and any later poll, would be here by now.
        await sleep(20);
        assert.deepEqual(seen, expected);
        assert.deepEqual(sim.journal(), [], 'no poll after it');
      });
  }

  test('a failed poll is an error event, and polling goes on', async () => {
    watcher = devices.watch({ interval: 10 });
    assert.equal((await nextEvents(watcher, 2)).length, 2);
    sim.scriptNext('count_devices', { status: 12 });
    assert.deepEqual(await nextEvents(watcher, 1), [['error', 12]]);
    sim.setDeviceCount(3);
    assert.deepEqual(await nextEvents(watcher, 1), [['attach', 'KS0002']]);
  });

  test('after close() nothing is emitted, not even for the poll under way, and no call is made',
    async () => {
      const { held, release } = await holdARead();
      // The first poll waits behind the held read.
      watcher = devices.watch({ interval: 1 });
      const events = [];
      watcher.on('attach', (device) => events.push(device));
      await sleep(20);
      watcher.close();
      assert.equal(watcher.closed, true);
      release();
      await held;
      await sleep(50);
      assert.deepEqual(events, []);
      assert.deepEqual(sim.journal(), [], 'no poll after close()');
    });

  test('a slow poll does not stack another behind it', async () => {
    sim.holdReads(true);
    await korrin.setTimeouts(200, 0);
    const connection = await korrin.open(0);
    const held = connection.read(1).catch(() => {});
    assert.ok(await sim.waitForBlockedRead(5000));
    sim.clearJournal();
    watcher = devices.watch({ interval: 1 });
    await held;
    await nextEvents(watcher, 2);
    watcher.close();
    // One poll (two counts) waited 200 ms behind the read; a poll every 1 ms
    // would have queued many more behind it.
    assert.equal(calledFunctions().filter((fn) => fn === 'count_devices').length, 2);
  });

  test('aborting its signal closes it between polls', async () => {
    const controller = new AbortController();
    watcher = devices.watch({ interval: 5, signal: controller.signal });
    await nextEvents(watcher, 2);
    controller.abort();
    assert.equal(watcher.closed, true);
    sim.clearJournal();
    await sleep(40);
    assert.deepEqual(sim.journal(), []);
    assert.throws(() => devices.watch({ signal: controller.signal }), { name: 'AbortError' });
  });

  test('close() takes its listener off the signal, which may outlive many watchers', () => {
    const controller = new AbortController();
    for (let i = 0; i < 20; ++i) devices.watch({ signal: controller.signal }).close();
    assert.equal(getEventListeners(controller.signal, 'abort').length, 0);
  });

  // [what, the watcher's 'attach' listener, exit status, standard output, standard error]
  const processes = [
    ['a process that only watches still ends', '(device) => console.log(device.serialNumber)',
      0, 'KS0000\nKS0001\n', /^$/],
    ['a listener that throws ends the process as an uncaught exception',
      '(device) => { throw new Error(`no room for ${device.serialNumber}`); }',
      1, '', /Error: no room for KS0000/],
  ];
  for (const [what, listener, status, stdout, stderr] of processes) {
    test(what, () => {
      const script = `
        require(${JSON.stringify(path.join(root, 'simulator', 'control.js'))});
        const watcher = require(${JSON.stringify(path.join(root, 'devices.js'))}).watch({ interval: 20 });
        watcher.on('attach', ${listener});`;
      const result = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 });
      assert.equal(result.signal, null, result.stderr);
      assert.equal(result.status, status, result.stderr);
      assert.equal(result.stdout, stdout);
      assert.match(result.stderr, stderr);
    });
  }
});

describe('openBySerial()', () => {
  test('opens the device with that serial number, wherever it is', async () => {
    sim.setDevices([{ serialNumber: 'A' }, { serialNumber: 'B' }]);
    const connection = await devices.openBySerial('B');
    assert.deepEqual(sim.journal().filter((entry) => entry.fn === 'open').map((entry) => entry.args),
      [{ index: 1 }]);
    // It stays B's when B's index moves.
    sim.setDevices([{ serialNumber: 'B' }]);
    await connection.write(Buffer.from('still B'));
    assert.equal(String(await connection.read(64)), 'still B');
    await connection.close();
  });

  test('a device gone while serial numbers are looked up is passed over', async () => {
    sim.scriptNext('get_product_string', { status: 255 });
    const connection = await devices.openBySerial('KS0001');
    assert.deepEqual(sim.journal().filter((entry) => entry.fn === 'open').map((entry) => entry.args),
      [{ index: 1 }]);
    await connection.close();
    sim.scriptNext('get_product_string', { status: 2 });
    await assert.rejects(devices.openBySerial('KS0001'), { status: 2 });
  });

  test('an unknown serial number rejects with status 255, naming it', async () => {
    const error = await devices.openBySerial('NOPE-1').catch((caught) => caught);
    assert.equal(error.message, 'Failed to open device with serial number NOPE-1: device not found');
    assert.equal(error.status, devices.statuses.DEVICE_NOT_FOUND);
    assert.ok(devices.isDeviceError(error));
    assert.ok(!calledFunctions().includes('open'));
  });

  test('a device that moved between the look-up and the open is closed and looked up again',
    async () => {
      // The look-up sees B at index 0, but index 0 is A by the time it is opened.
      sim.setDevices([{ serialNumber: 'A' }, { serialNumber: 'B' }]);
      sim.scriptNext('get_product_string', { text: 'B' });
      sim.scriptNext('get_product_string', { text: 'A' });
      const connection = await devices.openBySerial('B');
      const opened = sim.journal().filter((entry) => ['open', 'close'].includes(entry.fn));
      assert.deepEqual(opened.map((entry) => [entry.fn, entry.args.index]),
        [['open', 0], ['close', undefined], ['open', 1]]);
      assert.equal(opened[1].args.handle, (await korrin.open(0), opened[1].args.handle));
      await connection.close();
    });

  test('a device whose index moves at every try fails, leaving nothing open', async () => {
    sim.setDevices([{ serialNumber: 'A' }, { serialNumber: 'B' }]);
    // Each try: the look-up's two serial numbers, then the check's.
    for (let attempt = 0; attempt < 3; ++attempt) {
      for (const text of ['B', 'A', 'A']) sim.scriptNext('get_product_string', { text });
    }
    await assert.rejects(devices.openBySerial('B'), {
      message: 'Failed to open device with serial number B: device not found: ' +
        'its index moved each of the 3 times it was opened',
      status: 255,
    });
    assert.deepEqual(calledFunctions().filter((fn) => fn === 'open' || fn === 'close'),
      ['open', 'close', 'open', 'close', 'open', 'close']);
  });

  test('a device gone when its serial number is checked counts as moved; other failures close it',
    async () => {
      sim.setDevices([{ serialNumber: 'A' }]);
      sim.scriptNext('get_product_string', {});
      sim.scriptNext('get_product_string', { status: 255 });
      const connection = await devices.openBySerial('A');
      assert.deepEqual(calledFunctions().filter((fn) => fn === 'open' || fn === 'close'),
        ['open', 'close', 'open']);
      await connection.close();
      sim.clearJournal();
      sim.scriptNext('get_product_string', {});
      sim.scriptNext('get_product_string', { status: 2 });
      await assert.rejects(devices.openBySerial('A'), { status: 2 });
      assert.deepEqual(calledFunctions().filter((fn) => fn === 'open' || fn === 'close'),
        ['open', 'close']);
    });
});

describe('an aborted signal', () => {
  test('rejects at once, before any call', async () => {
    const signal = AbortSignal.abort(new Error('user gave up'));
    await assertAborted(devices.list({ signal }), signal);
    await assertAborted(devices.openBySerial('KS0000', { signal }), signal);
    assert.deepEqual(sim.journal(), []);
  });

  test('aborted after the count, list() makes no string call', async () => {
    const controller = new AbortController();
    const listing = devices.list({ signal: controller.signal });
    controller.abort();
    await assertAborted(listing, controller.signal);
    assert.ok(!calledFunctions().includes('get_product_string'));
  });

  // Each function, called while a read is held in the library so that its
  // first call waits in the queue: aborting the signal rejects it at once.
  // [function, its call with `signal`]
  const queued = [
    ['list()', (signal) => devices.list({ signal })],
    ['openBySerial()', (signal) => devices.openBySerial('KS0000', { signal })],
  ];
  for (const [name, call] of queued) {
    test(`${name} waiting behind a held read rejects at once and reaches no library call`, async () => {
      const { held, release } = await holdARead();
      const controller = new AbortController();
      const waiting = call(controller.signal);
      controller.abort(new Error('the user gave up'));
      assert.equal(await stateOf(waiting), 'rejected', 'before the read ends');
      await assertAborted(waiting, controller.signal);
      assert.equal(await stateOf(held), 'pending');
      release();
      await held;
      // The worker has passed the given-up calls once a later call has run.
      await korrin.getNumDevices();
      assert.deepEqual(calledFunctions(), ['count_devices']);
    });
  }

  test('a watcher closed by its signal while its first poll waits gives up the poll\'s calls',
    async () => {
      const { held, release } = await holdARead();
      const controller = new AbortController();
      const watcher = devices.watch({ interval: 1, signal: controller.signal });
      const events = [];
      for (const event of ['attach', 'detach', 'error']) watcher.on(event, () => events.push(event));
      controller.abort();
      assert.equal(watcher.closed, true);
      release();
      await held;
      await korrin.getNumDevices();
      assert.deepEqual(calledFunctions(), ['count_devices']);
      assert.deepEqual(events, []);
      assert.equal(getEventListeners(controller.signal, 'abort').length, 0);
    });

  test('aborted once the device is open, openBySerial() closes it', async () => {
    const controller = new AbortController();
    // korrin, but aborting the signal as soon as open() has resolved.
    const aborting = makeDevices({
      ...korrin,
      open: async (...args) => {
        const connection = await korrin.open(...args);
        controller.abort();
        return connection;
      },
    });
    await assertAborted(aborting.openBySerial('KS0001', { signal: controller.signal }),
      controller.signal);
    assert.deepEqual(calledFunctions().slice(-2), ['open', 'close']);
  });

  test('aborted while the opened device\'s serial number is checked, openBySerial() closes it',
    async () => {
      const controller = new AbortController();
      let opened = false;
      // korrin, but aborting the signal once the check after open() has its answer.
      const aborting = makeDevices({
        ...korrin,
        open: async (...args) => {
          opened = true;
          return korrin.open(...args);
        },
        getProductString: async (...args) => {
          const text = await korrin.getProductString(...args);
          if (opened) controller.abort();
          return text;
        },
      });
      await assertAborted(aborting.openBySerial('KS0001', { signal: controller.signal }),
        controller.signal);
      assert.deepEqual(calledFunctions().slice(-3), ['open', 'get_product_string', 'close']);
    });
});

describe('statuses and isDeviceError', () => {
  test('statuses names each status of the library header and the module\'s table, frozen', () => {
    const header = fs.readFileSync(path.join(root, 'korrin', 'include', 'siusbxp.h'), 'utf8');
    const defined = Object.fromEntries([...header.matchAll(/#define SXP_(\w+) (0x[0-9A-F]+)\n/g)]
      .map(([, name, value]) => [name, Number(value)]));
    assert.deepEqual({ ...devices.statuses }, defined);
    const table = fs.readFileSync(
      path.join(root, 'korrin', 'src', 'module', 'status_messages.cc'), 'utf8');
    const worded = [...table.matchAll(/\{SXP_(\w+), "/g)].map(([, name]) => name);
    assert.deepEqual(worded.sort(), Object.keys(devices.statuses).sort());
    assert.ok(Object.isFrozen(devices.statuses));
    assert.throws(() => {
      'use strict';
      devices.statuses.READ_TIMED_OUT = 1;
    }, TypeError);
  });

  test('isDeviceError tells by shape, across realms', async () => {
    const rejection = await korrin.open(9).catch((error) => error);
    const otherRealm = vm.runInNewContext('const e = new Error("x"); e.status = 13; e');
    // [value, expected]
    const cases = [
      [rejection, true],
      [otherRealm, true],
      [Object.assign(new TypeError('t'), { status: 1 }), true],
      [vm.runInNewContext('new Error("no status")'), false],
      [new Error('no status'), false],
      [Object.assign(new Error('s'), { status: '13' }), false],
      [Object.assign(new Error('s'), { status: 1.5 }), false],
      [{ message: 'Failed to open: device not found', status: 255 }, false],
      [null, false],
      [255, false],
    ];
    for (const [value, expected] of cases) {
      assert.equal(devices.isDeviceError(value), expected, String(value && value.message));
    }
    assert.equal(rejection.status, devices.statuses.DEVICE_NOT_FOUND);
  });
});

describe('a recorded session of list(), watch() and an aborted call', () => {
  let folder;
  before(() => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-devices-'));
  });
  after(() => fs.rmSync(folder, { recursive: true, force: true, maxRetries: 5 }));

  // The session: a list, one poll of a watcher, an open by serial number and
  // `aborted`, a call made with an aborted signal. Resolves with what it saw.
  async function session(aborted) {
    const seen = [await devices.list()];
    const watcher = devices.watch({ interval: 0x7fffffff });
    seen.push(await nextEvents(watcher, 2));
    watcher.close();
    const signal = AbortSignal.abort();
    seen.push(await aborted(signal).then(() => 'settled', (error) => error.name));
    const connection = await devices.openBySerial('KS0001');
    await connection.close();
    return seen;
  }

  // Records `session(aborted)`, then replays it and verifies the replay.
  async function recordAndReplay(name, aborted) {
    const file = path.join(folder, name);
    korrin.record(file);
    const recorded = await session(aborted);
    await korrin.stop();
    sim.reset();
    const replay = sim.replay(file);
    assert.deepEqual(await session(aborted), recorded);
    replay.verify();
    return recorded;
  }

  test('an aborted list() is not in the recording', async () => {
    const seen = await recordAndReplay('list.jsonl', (signal) => devices.list({ signal }));
    assert.equal(seen[2], 'AbortError');
  });

  test('an aborted call of the module is not in the recording', async () => {
    sim.reset();
    const seen = await recordAndReplay('module.jsonl', (signal) => korrin.getNumDevices({ signal }));
    assert.equal(seen[2], 'AbortError');
  });
});
