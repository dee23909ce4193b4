'use strict';
// The simulator's script control (simulator/control.js) as an application's
// tests use it: what a scripted outcome makes the next library call return,
// and the checks that turn a mistyped outcome into an error naming it.
const { test, describe, beforeEach } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { korrin, sim, assertRejects, HELD_READ_TIMEOUT_MS } = require('../test-support/harness');

// The largest handle: a pointer's, as far as a Number holds it exactly.
const MAX_HANDLE = process.arch === 'ia32' ? 0xffffffff : Number.MAX_SAFE_INTEGER;

beforeEach(() => sim.reset());

// The product text's room in the library's buffer, terminating zero included.
const TEXT_CAPACITY = 260;
const FUNCTIONS = 'count_devices, get_product_string, open, close, read, write, ' +
  'flush_buffers, set_timeouts, get_part_number, get_library_version';

describe('a scripted outcome', () => {
  // [function, outcome, the call it answers, what that call yields]
  const cases = [
    ['count_devices', { count: 0xffffffff }, () => korrin.getNumDevices(), 0xffffffff],
    ['count_devices', { count: 7, status: undefined }, () => korrin.getNumDevices(), 7],
    ['get_product_string', { text: 'é'.repeat(129) }, () => korrin.getProductString(0),
      'é'.repeat(129)],
    ['get_product_string', { text: 'x'.repeat(TEXT_CAPACITY - 1) },
      () => korrin.getProductString(0), 'x'.repeat(TEXT_CAPACITY - 1)],
    ['get_product_string', { text: Buffer.from('raw\0tail') }, () => korrin.getProductString(0),
      'raw'],
    ['get_library_version', { high: 3, low: 0xffffffff }, () => korrin.getDLLVersion(),
      { high: 3, low: 0xffffffff }],
  ];
  for (const [fn, outcome, call, expected] of cases) {
    test(`${fn} ${JSON.stringify(outcome)} answers the next call`, async () => {
      sim.scriptNext(fn, outcome);
      assert.deepEqual(await call(), expected);
    });
  }

  test('reaches each per-device call: handle, part, data and count read, count written', async () => {
    sim.scriptNext('open', { handle: MAX_HANDLE });
    const connection = await korrin.open(0);
    sim.scriptNext('get_part_number', { part: 255 });
    assert.equal(await connection.getPartNumber(), 255);
    sim.scriptNext('get_part_number', { part: 0 });
    assert.equal(await connection.getPartNumber(), 0);
    sim.scriptNext('read', { data: Buffer.from('abcdef'), got: 2 });
    assert.equal((await connection.read(8)).toString(), 'ab');
    sim.scriptNext('write', { written: 1 });
    assert.equal(await connection.write(Buffer.from('xyz')), 1);
    assert.deepEqual(sim.journal().map((entry) => entry.args.handle).slice(1),
      [MAX_HANDLE, MAX_HANDLE, MAX_HANDLE,
        MAX_HANDLE]);
  });

  test('a status at either end of the 32-bit range fails the call with it', async () => {
    for (const status of [-0x80000000, 0x7fffffff]) {
      sim.scriptNext('flush_buffers', { status });
      const connection = await korrin.open(0);
      await assertRejects(connection.flush(1, 1), 'Failed to flush buffer: unknown error', status);
    }
  });

  test('without an outcome the next call succeeds with the simulator\'s own answer', async () => {
    sim.scriptNext('count_devices');
    assert.equal(await korrin.getNumDevices(), 2);
  });

  test('answers one call only', async () => {
    sim.scriptNext('count_devices', { count: 9 });
    assert.equal(await korrin.getNumDevices(), 9);
    assert.equal(await korrin.getNumDevices(), 2);
  });
});

describe('scriptNext refuses', () => {
  // [function, outcome, the error's class, its message]
  const cases = [
    ['bogus', {}, TypeError, `fn must be one of ${FUNCTIONS}, not bogus`],
    [6, {}, TypeError, `fn must be one of ${FUNCTIONS}, not 6`],
    ['count_devices', null, TypeError, 'outcome must be an object'],
    ['count_devices', 5, TypeError, 'outcome must be an object'],
    ['close', { count: 1 }, TypeError, 'outcome.count does not apply to close; it takes status'],
    ['flush_buffers', { data: Buffer.from('x') }, TypeError,
      'outcome.data does not apply to flush_buffers; it takes status'],
    ['set_timeouts', { count: 1 }, TypeError,
      'outcome.count does not apply to set_timeouts; it takes status'],
    ['read', { text: 'x' }, TypeError,
      'outcome.text does not apply to read; it takes status, data, got'],
    ['close', { status: '1' }, TypeError, 'outcome.status must be a Number, not string'],
    ['close', { status: 1.5 }, RangeError,
      'outcome.status must be an integer from -2147483648 to 2147483647, not 1.5'],
    ['close', { status: 0x80000000 }, RangeError,
      'outcome.status must be an integer from -2147483648 to 2147483647, not 2147483648'],
    ['close', { status: -0x80000001 }, RangeError,
      'outcome.status must be an integer from -2147483648 to 2147483647, not -2147483649'],
    ['get_part_number', { part: 256 }, RangeError,
      'outcome.part must be an integer from 0 to 255, not 256'],
    ['get_part_number', { part: -1 }, RangeError,
      'outcome.part must be an integer from 0 to 255, not -1'],
    ['open', { handle: MAX_HANDLE + 1 }, RangeError,
      `outcome.handle must be an integer from 0 to ${MAX_HANDLE}, not ${MAX_HANDLE + 1}`],
    ['count_devices', { count: 0x100000000 }, RangeError,
      'outcome.count must be an integer from 0 to 4294967295, not 4294967296'],
    ['write', { written: -1 }, RangeError,
      'outcome.written must be an integer from 0 to 4294967295, not -1'],
    ['get_product_string', { text: 5 }, TypeError, 'outcome.text must be a string or a Buffer'],
    // Counted in UTF-8 bytes: 130 two-byte characters and the zero are 261.
    ['get_product_string', { text: 'é'.repeat(130) }, RangeError,
      'outcome.text must fit 260 bytes with its terminating zero, not 261'],
    ['get_product_string', { text: 'x'.repeat(TEXT_CAPACITY) }, RangeError,
      'outcome.text must fit 260 bytes with its terminating zero, not 261'],
    ['get_product_string', { text: Buffer.alloc(TEXT_CAPACITY + 1) }, RangeError,
      'outcome.text must be at most 260 bytes, not 261'],
    ['read', { data: 'abc' }, TypeError, 'outcome.data must be a Buffer'],
  ];
  for (const [fn, outcome, type, message] of cases) {
    test(`${fn} ${String(JSON.stringify(outcome))}: ${message}`, async () => {
      assert.throws(() => sim.scriptNext(fn, outcome), (error) => {
        assert.ok(error instanceof type, `a ${type.name}, not ${error}`);
        assert.equal(error.message, message);
        return true;
      });
      // Nothing was queued: the next call gets the simulator's own answer.
      assert.equal(await korrin.getNumDevices(), 2);
    });
  }

  test('a text of exactly its room when it is a Buffer', async () => {
    sim.scriptNext('get_product_string', { text: Buffer.alloc(TEXT_CAPACITY, 'k') });
    assert.equal(await korrin.getProductString(0), 'k'.repeat(TEXT_CAPACITY - 1));
  });
});

describe('the switches', () => {
  test('setDeviceCount takes 0 to 1024 devices', async () => {
    sim.setDeviceCount(0);
    assert.equal(await korrin.getNumDevices(), 0);
    sim.setDeviceCount(1024);
    assert.equal(await korrin.getNumDevices(), 1024);
    assert.throws(() => sim.setDeviceCount(1025),
      { name: 'RangeError', message: 'n must be an integer from 0 to 1024, not 1025' });
    assert.throws(() => sim.setDeviceCount('3'),
      { name: 'TypeError', message: 'n must be a Number, not string' });
  });

  test('setJournal and holdReads take any value for on or off', async () => {
    sim.setJournal(0);
    await korrin.getNumDevices();
    assert.deepEqual(sim.journal(), []);
    sim.setJournal('yes');
    await korrin.getNumDevices();
    assert.deepEqual(sim.journal().map((entry) => entry.fn), ['count_devices']);
    sim.clearJournal();
    assert.deepEqual(sim.journal(), []);

    await korrin.setTimeouts(HELD_READ_TIMEOUT_MS, 1000);
    const connection = await korrin.open(0);
    sim.holdReads(1);
    sim.scriptNext('read', { data: Buffer.from('held') });
    const read = connection.read(4);
    assert.equal(await sim.waitForBlockedRead(5000), true);
    sim.releaseRead();
    assert.equal((await read).toString(), 'held');
    sim.holdReads(0);
    sim.scriptNext('read', { data: Buffer.from('free') });
    assert.equal((await connection.read(4)).toString(), 'free');
  });
});

test('waitForBlockedRead waits out its whole time when no read is held', async () => {
  // However long this process has run: the time is counted from the call.
  const started = Date.now();
  assert.equal(await sim.waitForBlockedRead(300), false);
  assert.ok(Date.now() - started >= 290, `waited ${Date.now() - started} ms`);
});

test('waitForBlockedRead refuses a time that is no whole number of milliseconds in 32 bits', () => {
  // [timeoutMs, the error thrown, at once rather than as a rejection]
  const cases = [
    ['100', { name: 'TypeError', message: 'timeoutMs must be a Number, not string' }],
    [undefined, { name: 'TypeError', message: 'timeoutMs must be a Number, not undefined' }],
    [-1, { name: 'RangeError', message: 'timeoutMs must be an integer from 0 to 4294967295, not -1' }],
    [0.5, { name: 'RangeError', message: 'timeoutMs must be an integer from 0 to 4294967295, not 0.5' }],
    [2 ** 32, { name: 'RangeError',
      message: 'timeoutMs must be an integer from 0 to 4294967295, not 4294967296' }],
  ];
  for (const [timeoutMs, error] of cases) {
    assert.throws(() => sim.waitForBlockedRead(timeoutMs), error, String(timeoutMs));
  }
});

test('waitForBlockedRead sees a held read soon, not at the end of its time', async () => {
  await korrin.setTimeouts(HELD_READ_TIMEOUT_MS, 1000);
  const connection = await korrin.open(0);
  sim.holdReads(true);
  // The read starts after the wait has looked once and found none.
  const started = Date.now();
  const blocked = sim.waitForBlockedRead(20000);
  await new Promise((resolve) => setTimeout(resolve, 100));
  const read = connection.read(1);
  assert.equal(await blocked, true);
  assert.ok(Date.now() - started < 10000, `took ${Date.now() - started} ms`);
  sim.reset();
  await read.catch(() => {});
});

test('currentThread names the calling thread, which is not the worker thread', async () => {
  await korrin.getNumDevices();
  const [entry] = sim.journal();
  assert.equal(typeof sim.currentThread(), typeof entry.thread);
  assert.notEqual(sim.currentThread(), entry.thread);
});

test('loading stops, naming both lists, when the add-on names other functions', () => {
  // control.js over an add-on that lists the functions in another order.
  const nativePath = require.resolve('../js/native');
  const controlPath = require.resolve('../../simulator/control');
  const saved = { native: require.cache[nativePath], control: require.cache[controlPath] };
  const names = FUNCTIONS.split(', ');
  const swapped = [names[1], names[0], ...names.slice(2)];
  require.cache[nativePath] = {
    ...saved.native,
    exports: { loadSimulatorControl: () => ({ functionNames: swapped }) },
  };
  delete require.cache[controlPath];
  try {
    assert.throws(() => require(controlPath), {
      message: `korrin/simulator: the control add-on names the functions ${JSON.stringify(swapped)}, ` +
        `but control.js knows ${JSON.stringify(names)}; rebuild the add-on with this control.js`,
    });
  } finally {
    require.cache[nativePath] = saved.native;
    require.cache[controlPath] = saved.control;
  }
});
