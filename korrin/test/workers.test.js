'use strict';
// The module in worker threads: several environments share the one worker
// thread, and an environment that ends with requests outstanding harms no one.
const { test, beforeEach } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { korrin, sim, HELD_READ_TIMEOUT_MS, assertAllOnTheWorkerThread, runChild, calls } =
  require('../test-support/harness');
const { startDeviceWorker } = require('../test-support/start-device-worker');

beforeEach(() => sim.reset());

// Runs device-worker.js in `mode` and resolves with the texts it read.
async function runWorker(mode, extra) {
  return (await startDeviceWorker(mode, extra)).message;
}

test('workers and the main thread use their own Connections at once', async () => {
  sim.setDeviceCount(3);
  const mainThread = (async () => {
    const connection = await korrin.open(0);
    const read = [];
    for (let i = 0; i < 10; ++i) {
      await connection.write(Buffer.from(`main${i}`));
      read.push((await connection.read(64)).toString());
    }
    return read;
  })();
  const [main, first, second] = await Promise.all([
    mainThread,
    runWorker('echo', { index: 1, text: 'first', rounds: 10 }),
    runWorker('echo', { index: 2, text: 'second', rounds: 10 }),
  ]);
  const expected = (text) => Array.from({ length: 10 }, (_, i) => `${text}${i}`);
  assert.deepEqual(main, expected('main'));
  assert.deepEqual(first, expected('first'));
  assert.deepEqual(second, expected('second'));
  // Three environments, one worker thread for all of their library calls.
  assert.equal(sim.journal().filter((entry) => entry.fn === 'open').length, 3);
  assertAllOnTheWorkerThread();
});

test('workers ended with requests waiting or blocked leave the process sound', () => {
  const child = runChild('worker-churn.js', ['20'], { timeout: 120000 });
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stderr, '');
  assert.deepEqual(JSON.parse(child.stdout), { devices: 2, echo: 'still here', closed: true });
});

test('the module stays loaded when a worker that alone used it ends inside a device call', () => {
  const child = runChild('worker-alone.js');
  assert.equal(child.status, 0, child.stderr);
  const queued = Array(5).fill(['write', 'get_product_string', 'get_part_number']).flat();
  assert.deepEqual(JSON.parse(child.stdout), { stillLoaded: true, reads: 1, afterRead: queued });
});

test('a device opened for a worker that has ended is closed again at once', async () => {
  await korrin.setTimeouts(HELD_READ_TIMEOUT_MS, 1000);
  const connection = await korrin.open(0);
  sim.holdReads(true);
  sim.scriptNext('read', { data: Buffer.from('held') });
  const read = connection.read(8);
  assert.equal(await sim.waitForBlockedRead(10000), true, 'the read is held');
  // The worker's open waits behind the held read while the worker ends.
  const lost = 0x7000;
  sim.scriptNext('open', { handle: lost });
  const { worker } = await startDeviceWorker('open', { index: 1 });
  await worker.terminate();
  sim.clearJournal();
  sim.releaseRead();
  assert.equal((await read).toString(), 'held');
  // Queued after the open, so its job has run (and whatever it left behind).
  await korrin.getNumDevices();
  assert.deepEqual(calls(), [
    ['open', { index: 1 }],
    ['close', { handle: lost }],
    ['count_devices', {}],
  ]);
  assertAllOnTheWorkerThread();
  const again = await korrin.open(1);
  assert.equal(await again.close(), true);
  await connection.close();
});

test('a device opened for a worker terminated before it takes the result is closed, ' +
  'its Connection being made while the worker ends', async () => {
  const lost = 0x7100;
  sim.scriptNext('open', { handle: lost });
  const { worker } = await startDeviceWorker('open-busy', { index: 1 });
  // Queued after the open: once it settles, the open's result waits for the
  // busy worker. The worker's teardown still delivers it, when script can no
  // longer run: the Connection cannot be made, and the device is closed
  // again (a result that its environment never delivers takes the other way,
  // its unclaimed step, which this timing does not reach).
  await korrin.getNumDevices();
  await worker.terminate();
  await korrin.getNumDevices();
  assert.deepEqual(calls(), [
    ['open', { index: 1 }],
    ['count_devices', {}],
    ['close', { handle: lost }],
    ['count_devices', {}],
  ]);
  assertAllOnTheWorkerThread();
});
