'use strict';
// Shared pieces of the korrin test suite: the module as the package exports
// it, the simulator's control, and assertions about rejections, the journal
// and child processes.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const korrin = require('../../index.js');
const sim = require('../../simulator/control');
const { HELD_READ_TIMEOUT_MS } = require('./held-reads');
const { spawnSyncRetrying } = require('./spawn-retry');

// Asserts that `promise` rejects with an Error carrying exactly `message`,
// no `code`, and `status` (or no `status` property when it is undefined).
async function assertRejects(promise, message, status) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof Error, 'rejects with an Error');
    assert.equal(error.message, message);
    assert.equal('code' in error, false, 'no code');
    if (status === undefined) {
      assert.equal('status' in error, false, 'no status');
    } else {
      assert.equal(error.status, status);
    }
    return true;
  });
}

// Asserts that calling `call` throws a TypeError with exactly `message` and
// no `code`.
function assertThrowsTypeError(call, message) {
  assert.throws(call, (error) => {
    assert.ok(error instanceof TypeError, `a TypeError, not ${error}`);
    assert.equal(error.message, message);
    assert.equal('code' in error, false, 'no code');
    return true;
  });
}

// The journal as [fn, args] pairs, the easiest form to compare.
function calls() {
  return sim.journal().map((entry) => [entry.fn, entry.args]);
}

// Asserts that every recorded library call ran on one thread, and that it is
// not the calling (main) thread. Returns that thread's id.
function assertAllOnTheWorkerThread(entries = sim.journal()) {
  assert.ok(entries.length > 0, 'some calls were recorded');
  const worker = entries[0].thread;
  for (const entry of entries) assert.equal(entry.thread, worker, `${entry.fn} on the worker`);
  assert.notEqual(worker, sim.currentThread(), 'never on the main thread');
  return worker;
}

// Returns a promise's state without waiting for it to settle.
async function stateOf(promise) {
  const pending = Symbol('pending');
  const first = await Promise.race([promise.then(() => 'fulfilled', () => 'rejected'),
    new Promise((resolve) => setImmediate(resolve, pending))]);
  return first === pending ? 'pending' : first;
}

// How many times a test that repeats a child run to catch a rare fault (a
// race at exit, say) runs it: `count` times, or the share of it that
// KORRIN_TEST_REPEAT_SHARE gives (at least once). A stage whose every node.exe
// start takes seconds (emulation), or that runs the suite again for another
// reason (another Node.js release), takes a share; the stages that run the
// module's own build natively take the full count.
const repeats = (count) =>
  Math.max(1, Math.ceil(count * Number(process.env.KORRIN_TEST_REPEAT_SHARE || 1)));

// Opens a connection and holds a read of it in the library, so that every
// call made afterwards waits in the queue; the journal is cleared. Returns the
// connection, the held read and a function that lets it go.
async function holdARead() {
  await korrin.setTimeouts(HELD_READ_TIMEOUT_MS, 1000);
  const connection = await korrin.open(0);
  sim.holdReads(true);
  sim.scriptNext('read', { data: Buffer.from('held') });
  const held = connection.read(8);
  assert.equal(await sim.waitForBlockedRead(5000), true);
  sim.clearJournal();
  return { connection, held, release: () => sim.releaseRead() };
}

// Whether an exit status is a Windows exception code (0xC0000005, an access
// violation, and the like): how a crashed process ends there.
const isWindowsCrash = (status) => process.platform === 'win32' && status >= 0xC0000000;

// Runs a script of this folder in a new Node.js process and returns its
// result. A child that crashes (killed by a signal, or on Windows ended by an
// exception code) or runs out of time fails the test: both mean a crash or a
// hang.
// `env` replaces the environment that the child inherits, `cwd` its current
// directory, and `node` the executable that runs it. The time allowed
// is a guard against a hang, not a measure: a stage whose programs run
// emulated multiplies it by KORRIN_TEST_TIME_SCALE. A child that the system
// or the emulator fails to start is started once more (spawn-retry.js).
// With `addressSpaceKiB` the child runs under that limit of virtual memory,
// so that large allocations fail; only POSIX shells can set one. Under
// AddressSanitizer (scripts/sanitizers), whose shadow memory needs terabytes
// of address space, the sanitizer's own limit on one allocation stands in.
function runChild(script, args = [],
  { timeout = 30000, nodeFlags = [], addressSpaceKiB, env = process.env, cwd,
    node = process.execPath } = {}) {
  let command = node;
  let commandArgs = [...nodeFlags, path.join(__dirname, script), ...args];
  if (addressSpaceKiB !== undefined && /libasan/.test(env.LD_PRELOAD || '')) {
    const limit = `allocator_may_return_null=1:max_allocation_size_mb=${addressSpaceKiB >> 10}`;
    env = { ...env, ASAN_OPTIONS: env.ASAN_OPTIONS ? `${env.ASAN_OPTIONS}:${limit}` : limit };
  } else if (addressSpaceKiB !== undefined) {
    if (process.platform === 'win32') throw new Error('runChild: no address-space limit on Windows');
    commandArgs = ['-c', `ulimit -v ${addressSpaceKiB} && exec "$0" "$@"`, command, ...commandArgs];
    command = '/bin/sh';
  }
  const scale = Number(process.env.KORRIN_TEST_TIME_SCALE || 1);
  const result = spawnSyncRetrying(spawnSync, command, commandArgs,
    { encoding: 'utf8', timeout: timeout * scale, env, cwd });
  if (result.error) throw result.error;
  assert.equal(result.signal, null,
    `${script} ${args.join(' ')} ended by ${result.signal}\n${result.stderr}`);
  assert.ok(!isWindowsCrash(result.status),
    `${script} ${args.join(' ')} crashed with 0x${result.status?.toString(16)}\n${result.stderr}`);
  return result;
}

// Every operation that calls the library, as [library function, a call of
// the operation on `connection`, the operation's failure prefix].
const deviceOperations = (connection) => [
  ['count_devices', () => korrin.getNumDevices(), 'Failed to get devices: '],
  ['get_product_string', () => korrin.getProductString(0), 'Failed to get product string: '],
  ['open', () => korrin.open(0), 'Failed to open: '],
  ['close', () => connection.close(), 'Failed to close: '],
  ['read', () => connection.read(8), 'Failed to read buffer: '],
  ['write', () => connection.write(Buffer.from('x')), 'Failed to write buffer: '],
  ['flush_buffers', () => connection.flush(1, 1), 'Failed to flush buffer: '],
  ['set_timeouts', () => korrin.setTimeouts(1, 1), 'Failed to set timeout: '],
  ['get_part_number', () => connection.getPartNumber(), 'Failed to get part number: '],
  ['get_library_version', () => korrin.getDLLVersion(), 'Failed to get DLL version: '],
];

module.exports = {
  korrin,
  sim,
  HELD_READ_TIMEOUT_MS,
  assertRejects,
  assertThrowsTypeError,
  calls,
  assertAllOnTheWorkerThread,
  stateOf,
  runChild,
  repeats,
  holdARead,
  deviceOperations,
};
