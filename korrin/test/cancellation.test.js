'use strict';
// Cancelling calls through the AbortSignal of the options object that every
// function and method takes after its own arguments: a call still waiting in
// the queue rejects at once with an AbortError and never reaches the library;
// a call that the worker has begun runs to its end.
const { test, beforeEach, afterEach } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { getEventListeners } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { setFlagsFromString } = require('node:v8');
const { runInNewContext } = require('node:vm');
const { korrin, sim, stateOf, HELD_READ_TIMEOUT_MS, holdARead, repeats } = require('../test-support/harness');

beforeEach(() => {
  sim.reset();
  sim.setDeviceCount(1);
});
afterEach(() => sim.reset());

// Every promise-returning function and method, each with its own arguments
// and the options object after them: the library function it calls, and the
// call itself given an open Connection and the options.
const CALLS = [
  ['getNumDevices', 'count_devices', (c, o) => korrin.getNumDevices(o)],
  ['getProductString with a selector', 'get_product_string', (c, o) => korrin.getProductString(0, 2, o)],
  ['getProductString in place of the selector', 'get_product_string', (c, o) => korrin.getProductString(0, o)],
  ['setTimeouts', 'set_timeouts', (c, o) => korrin.setTimeouts(100, 100, o)],
  ['open', 'open', (c, o) => korrin.open(0, o)],
  ['getDLLVersion', 'get_library_version', (c, o) => korrin.getDLLVersion(o)],
  ['read', 'read', (c, o) => c.read(8, o)],
  ['write', 'write', (c, o) => c.write(Buffer.from('abc'), o)],
  ['flush', 'flush_buffers', (c, o) => c.flush(1, 1, o)],
  ['getPartNumber', 'get_part_number', (c, o) => c.getPartNumber(o)],
  ['close', 'close', (c, o) => c.close(o)],
];

// Asserts that `promise` rejects with the AbortError of a signal aborted for `reason`.
async function assertAborted(promise, reason, what) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof Error, `${what}: an Error`);
    assert.equal(error.name, 'AbortError', what);
    assert.equal(error.message, 'The operation was aborted', what);
    assert.equal(error.code, 'ABORT_ERR', what);
    assert.equal(error.cause, reason, `${what}: the signal's reason as cause`);
    return true;
  });
}

test('an abort rejects every call waiting behind a held read at once, and none reaches the library', async () => {
  const { connection, held, release } = await holdARead();
  const controller = new AbortController();
  const waiting = CALLS.map(([name, , call]) => [name, call(connection, { signal: controller.signal })]);
  const reason = new Error('the user gave up');
  controller.abort(reason);
  for (const [name, promise] of waiting) {
    assert.equal(await stateOf(promise), 'rejected', `${name} rejected before the read ends`);
    await assertAborted(promise, reason, name);
  }
  assert.equal(await stateOf(held), 'pending');
  release();
  assert.equal((await held).toString(), 'held', 'the begun read ends with its own bytes');
  // The worker has passed the skipped calls once a later call has run.
  assert.equal(await korrin.getNumDevices(), 1);
  assert.deepEqual(sim.journal().map((entry) => entry.fn), ['count_devices']);
  assert.equal(getEventListeners(controller.signal, 'abort').length, 0);
  assert.equal(typeof await connection.getPartNumber(), 'number', 'its cancelled close never ran');
  await connection.close();
});

test('an abort that races the worker through the calls behind a released read settles each call once', async () => {
  // The abort goes through the calls newest first while the worker, let go
  // at the same moment, takes them oldest first and skips each one that the
  // abort took: where the two meet, a call is cancelled and at once dropped
  // by the worker while the abort still rejects it (under AddressSanitizer a
  // use of the call after the worker freed it ends the process).
  for (let round = 0; round < repeats(20); ++round) {
    const { connection, held, release } = await holdARead();
    const controller = new AbortController();
    const calls = Array.from({ length: 2000 }, () => korrin.getNumDevices({ signal: controller.signal }));
    release();
    controller.abort();
    const outcomes = await Promise.allSettled(calls);
    await held;
    let ran = 0;
    for (const outcome of outcomes) {
      if (outcome.status === 'fulfilled') ++ran;
      else assert.equal(outcome.reason.name, 'AbortError', outcome.reason.message);
    }
    assert.equal(sim.journal().filter((entry) => entry.fn === 'count_devices').length, ran,
      'each call that ran, and only those, reached the library');
    await connection.close();
  }
});

test('an already aborted signal rejects each call before it is queued, after its argument checks', async () => {
  const connection = await korrin.open(0);
  sim.clearJournal();
  const signal = AbortSignal.abort('stale');
  for (const [name, , call] of CALLS) await assertAborted(call(connection, { signal }), 'stale', name);
  assert.deepEqual(sim.journal(), []);
  assert.throws(() => korrin.open('0', { signal }), { name: 'TypeError', message: 'Wrong arguments' });
  assert.throws(() => connection.write('abc', { signal }), { name: 'TypeError', message: 'Wrong arguments' });
  await connection.close();
});

test('a call that the worker has begun runs to its end and settles with its own outcome', async () => {
  await korrin.setTimeouts(HELD_READ_TIMEOUT_MS, 1000);
  const connection = await korrin.open(0);
  sim.holdReads(true);
  const controller = new AbortController();
  // Its own failure: the read ends at the read timeout.
  await korrin.setTimeouts(300, 1000);
  const timingOut = connection.read(8, { signal: controller.signal });
  assert.equal(await sim.waitForBlockedRead(5000), true);
  controller.abort();
  await assert.rejects(timingOut, { message: 'Failed to read buffer: read timed out', status: 13 });
  // Its own bytes.
  await korrin.setTimeouts(HELD_READ_TIMEOUT_MS, 1000);
  sim.scriptNext('read', { data: Buffer.from('mine') });
  const second = new AbortController();
  const reading = connection.read(8, { signal: second.signal });
  assert.equal(await sim.waitForBlockedRead(5000), true);
  second.abort();
  assert.equal(await stateOf(reading), 'pending');
  sim.releaseRead();
  assert.equal((await reading).toString(), 'mine');
  assert.equal(getEventListeners(second.signal, 'abort').length, 0, 'its listener left when it settled');
  sim.holdReads(false);
  await connection.close();
});

test('calls of one signal that settle first leave those still waiting abortable', async () => {
  await korrin.setTimeouts(HELD_READ_TIMEOUT_MS, 1000);
  const connection = await korrin.open(0);
  sim.holdReads(true);
  sim.scriptNext('read', { data: Buffer.from('first') });
  sim.scriptNext('read', { data: Buffer.from('second') });
  const controller = new AbortController();
  const { signal } = controller;
  // The oldest call of the signal, held in the library; behind it a read of
  // no signal, then two more calls of the signal.
  const first = connection.read(8, { signal });
  assert.equal(await sim.waitForBlockedRead(5000), true);
  const second = connection.read(8);
  const waiting = [korrin.getNumDevices({ signal }), korrin.getDLLVersion({ signal })];
  sim.releaseRead();
  assert.equal(String(await first), 'first');
  assert.equal(await sim.waitForBlockedRead(5000), true);
  sim.clearJournal();
  controller.abort('enough');
  for (const promise of waiting) {
    assert.equal(await stateOf(promise), 'rejected', 'before the second read ends');
    await assertAborted(promise, 'enough', 'a call behind the second read');
  }
  sim.releaseRead();
  assert.equal(String(await second), 'second');
  assert.equal(await korrin.getNumDevices(), 1);
  assert.deepEqual(sim.journal().map((entry) => entry.fn), ['count_devices'], 'no skipped call ran');
  assert.equal(getEventListeners(signal, 'abort').length, 0);
  sim.holdReads(false);
  await connection.close();
});

test('a signal aborted while its calls wait is not kept once they have settled', async () => {
  setFlagsFromString('--expose-gc');
  const gc = runInNewContext('gc');
  const collected = [];
  const registry = new FinalizationRegistry((name) => collected.push(name));
  const { held, release } = await holdARead();
  // In a function of its own, so that nothing here refers to the signals after it.
  const abortQueued = () => ['aborted', 'settled'].map((name) => {
    const controller = new AbortController();
    registry.register(controller.signal, name);
    const call = korrin.getNumDevices({ signal: controller.signal });
    if (name === 'aborted') controller.abort();
    return call.catch((error) => error.name);
  });
  const calls = abortQueued();
  release();
  await held;
  assert.deepEqual(await Promise.all(calls), ['AbortError', 1]);
  for (let i = 0; i < 20 && collected.length < 2; ++i) {
    gc();
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.deepEqual(collected.sort(), ['aborted', 'settled']);
});

test('ten thousand calls on one long-lived signal leave no listener behind and no warning', async () => {
  const warnings = [];
  const onWarning = (warning) => warnings.push(warning);
  process.on('warning', onWarning);
  try {
    const { signal } = new AbortController();
    const calls = Array.from({ length: 10000 }, () => korrin.getNumDevices({ signal }));
    assert.equal(getEventListeners(signal, 'abort').length, 1, 'one listener for all of them');
    assert.deepEqual(new Set(await Promise.all(calls)), new Set([1]));
    assert.equal(getEventListeners(signal, 'abort').length, 0);
    // One by one, each call's listener goes as the call settles.
    for (let i = 0; i < 100; i++) await korrin.getDLLVersion({ signal });
    assert.equal(getEventListeners(signal, 'abort').length, 0);
    // A signal whose calls have all settled is listened to again by the next.
    const later = korrin.getNumDevices({ signal });
    assert.equal(getEventListeners(signal, 'abort').length, 1);
    await later;
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(warnings, []);
  } finally {
    process.off('warning', onWarning);
  }
});

test('a signal that is not an AbortSignal is a TypeError, thrown before anything is queued', () => {
  sim.clearJournal();
  const values = [
    [5, 'number 5'], ['abort', 'string abort'], [null, 'null'], [{}, 'an instance of Object'],
    [new EventTarget(), 'an instance of EventTarget'], [() => {}, 'function (anonymous)'],
    [Object.create(null), 'an instance of Object'],
    [{ aborted: false, removeEventListener() {} }, 'an instance of Object'],
    [{ aborted: false, addEventListener() {} }, 'an instance of Object'],
  ];
  for (const [signal, described] of values) {
    assert.throws(() => korrin.getNumDevices({ signal }), (error) => {
      assert.ok(error instanceof TypeError);
      assert.equal(error.message, `options.signal must be an AbortSignal; got ${described}`);
      assert.equal(error.code, 'ERR_INVALID_ARG_TYPE');
      return true;
    });
  }
  assert.deepEqual(sim.journal(), []);
});

test('arguments that are no options object, or options without a signal, are ignored as before', async () => {
  const connection = await korrin.open(0);
  sim.clearJournal();
  const ignored = [undefined, 7, 'text', [], {}, { signal: undefined }, Buffer.from('x')];
  for (const options of ignored) {
    assert.equal(await korrin.getNumDevices(options), 1);
    assert.equal(await connection.write(Buffer.from('ab'), options), 2);
  }
  // An object is never a selector: the missing selector is 0.
  await korrin.getProductString(0, { signal: new AbortController().signal });
  await korrin.getProductString(0, undefined, { signal: new AbortController().signal });
  assert.deepEqual(sim.journal().filter((entry) => entry.fn === 'get_product_string')
    .map((entry) => entry.args.selector), [0, 0]);
  await connection.close();
});

test('functions taken from the exports and methods taken from a Connection keep their signal', async () => {
  const { getNumDevices, open } = korrin;
  const { connection, held, release } = await holdARead();
  const { read } = connection;
  const controller = new AbortController();
  const counting = getNumDevices({ signal: controller.signal });
  const opening = open(0, { signal: controller.signal });
  const reading = read.call(connection, 4, { signal: controller.signal });
  controller.abort();
  for (const promise of [counting, opening, reading]) {
    await assertAborted(promise, controller.signal.reason, 'detached');
  }
  release();
  await held;
  assert.equal(await getNumDevices({ signal: AbortSignal.timeout(60000) }), 1);
  assert.deepEqual(sim.journal().map((entry) => entry.fn), ['count_devices']);
  await connection.close();
});

test('a recording holds the calls that reached the library, and no cancelled one', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-cancel-'));
  const file = path.join(folder, 'session.jsonl');
  try {
    korrin.record(file);
    const { connection, held, release } = await holdARead();
    const controller = new AbortController();
    const cancelled = [korrin.getDLLVersion({ signal: controller.signal }),
      connection.write(Buffer.from('never'), { signal: controller.signal })];
    const after = korrin.getNumDevices();
    controller.abort();
    for (const promise of cancelled) await assertAborted(promise, controller.signal.reason, 'recorded');
    release();
    await held;
    await after;
    await connection.close();
    await korrin.stop();
    const ops = fs.readFileSync(file, 'utf8').trim().split('\n').slice(1).map((line) => JSON.parse(line).op);
    assert.deepEqual(ops, ['setTimeouts', 'open', 'read', 'getNumDevices', 'close']);
  } finally {
    await korrin.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('a worker thread that ends with calls waiting on its signals leaves the queue working', async () => {
  const { Worker } = require('node:worker_threads');
  const { connection, held, release } = await holdARead();
  const worker = new Worker(`
    const korrin = require(${JSON.stringify(path.join(__dirname, '..', '..', 'index.js'))});
    const { parentPort } = require('node:worker_threads');
    const controller = new AbortController();
    const aborted = Array.from({ length: 50 }, () => korrin.getNumDevices({ signal: controller.signal }));
    for (let i = 0; i < 50; i++) korrin.getDLLVersion({ signal: AbortSignal.timeout(600000) });
    controller.abort();
    Promise.allSettled(aborted).then((all) => parentPort.postMessage(all.map((s) => s.status)));
  `, { eval: true });
  const statuses = await new Promise((resolve) => worker.once('message', resolve));
  assert.deepEqual(new Set(statuses), new Set(['rejected']));
  await worker.terminate();
  release();
  assert.equal((await held).toString(), 'held');
  assert.equal(await korrin.getNumDevices({ signal: new AbortController().signal }), 1);
  // The worker's fifty calls that were not aborted still reached the library.
  assert.deepEqual(sim.journal().map((entry) => entry.fn),
    [...Array(50).fill('get_library_version'), 'count_devices']);
  await connection.close();
});
