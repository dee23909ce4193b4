'use strict';
// Faults injected through the simulator: every library function failing with
// every status, failures that the library decides itself, a library that
// reports more than it did, and worker threads ended while their requests
// wait or are blocked in the library. What can crash runs in a child process.
const { test, describe, beforeEach } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { korrin, sim, assertRejects, runChild, repeats, deviceOperations } = require('../test-support/harness');

beforeEach(() => sim.reset());

// Every status of the table, and values around and beyond it, with the
// message that each is given: the suite's one table of status messages.
const STATUSES = [
  [1, 'invalid handle'], [2, 'read error'], [3, 'rx queue not ready'], [4, 'write error'],
  [5, 'reset error'], [6, 'invalid parameter'], [7, 'invalid request length'],
  [8, 'device IO failed'], [9, 'invalid baudrate'], [10, 'function not supported'],
  [11, 'global data error'], [12, 'system error code'], [13, 'read timed out'],
  [14, 'write timed out'], [15, 'IO pending'], [255, 'device not found'],
  [16, 'unknown error'], [32, 'unknown error'], [254, 'unknown error'], [256, 'unknown error'],
  [-1, 'unknown error'], [2147483647, 'unknown error'], [-2147483648, 'unknown error'],
];

describe('every library function failing', () => {
  let connection;
  beforeEach(async () => {
    connection = await korrin.open(0);
  });

  test('rejects each request with its text and status, all queued at once', async () => {
    sim.clearJournal();
    const requests = [];
    for (const [status, message] of STATUSES) {
      for (const [fn, call, prefix] of deviceOperations(connection)) {
        sim.scriptNext(fn, { status });
        requests.push([call(), `${prefix}${message}`, status]);
      }
    }
    await Promise.all(requests.map(([promise, message, status]) =>
      assertRejects(promise, message, status)));
    // Each request reached the library once, in the order it was made.
    const expected = STATUSES.flatMap(() => deviceOperations(connection).map(([fn]) => fn));
    assert.deepEqual(sim.journal().map((entry) => entry.fn), expected);
    // Nothing is left pending: the next request runs at once and succeeds.
    assert.equal(await korrin.getNumDevices(), 2);
    assert.equal(await connection.getPartNumber(), 0x0a);
  });

  test('the library decides real failures: unknown index, closed handle, empty read', async () => {
    await assertRejects(korrin.open(7), 'Failed to open: device not found', 255);
    await assertRejects(korrin.getProductString(9),
      'Failed to get product string: device not found', 255);
    await korrin.setTimeouts(20, 20);
    await assertRejects(connection.read(4), 'Failed to read buffer: read timed out', 13);
    await connection.close();
    await assertRejects(connection.getPartNumber(), 'Failed to get part number: invalid handle', 1);
  });
});

// The module must keep to its own buffers, whatever the library claims:
// under AddressSanitizer (scripts/sanitizers) any access beyond them fails.
describe('a library that claims more than it did', () => {
  let connection;
  beforeEach(async () => {
    connection = await korrin.open(0);
  });

  test('read: a count beyond the bytes wanted yields the bytes wanted, no more', async () => {
    const cases = [
      // [wanted, data placed, count reported, resolved bytes]
      [4, 'abcd', 1000, 'abcd'],
      [4, 'ab', 5, 'ab\0\0'],
      [1, 'z', 4294967295, 'z'],
      [0, '', 4294967295, ''],
      [300, 'q'.repeat(300), 301, 'q'.repeat(300)],
    ];
    for (const [wanted, data, got, expected] of cases) {
      sim.scriptNext('read', { data: Buffer.from(data), got });
      assert.deepEqual(await connection.read(wanted), Buffer.from(expected, 'latin1'),
        `wanted ${wanted}, reported ${got}`);
    }
  });

  test('product string: 260 bytes without a terminating zero yield the first 259', async () => {
    const cases = [
      ['A'.repeat(260), 'A'.repeat(259)],
      // The cut falls inside a two-byte character: its first byte alone
      // reads as U+FFFD.
      [`${'b'.repeat(258)}\u00e9`, `${'b'.repeat(258)}\ufffd`],
      [`${'c'.repeat(100)}\u00e9${'d'.repeat(158)}`, `${'c'.repeat(100)}\u00e9${'d'.repeat(157)}`],
    ];
    for (const [text, expected] of cases) {
      const raw = Buffer.from(text);
      assert.equal(raw.length, 260);
      sim.scriptNext('get_product_string', { text: raw });
      assert.equal(await korrin.getProductString(0, 0), expected);
    }
  });

  test('write: a count beyond the bytes given yields the bytes given', async () => {
    const cases = [
      // [bytes given, count reported, resolved count]
      [4, 4000, 4],
      [0, 4294967295, 0],
      [1, 2, 1],
      [65536, 4294967295, 65536],
    ];
    for (const [length, written, expected] of cases) {
      sim.scriptNext('write', { written });
      assert.equal(await connection.write(Buffer.alloc(length, 7)), expected,
        `${length} given, ${written} reported`);
    }
  });
});

// A child process ends worker threads that use korrin, fifty times in a row
// (fewer under emulation): under ASan this is where a channel touched after
// its environment's teardown, or a job freed twice, would show.
test('workers ended while their requests wait or are blocked, fifty times', () => {
  const rounds = repeats(50);
  const child = runChild('terminate-churn.js', [String(rounds)], { timeout: 300000 });
  assert.equal(child.status, 0, child.stderr);
  const result = JSON.parse(child.stdout);
  assert.equal(result.rounds, rounds);
  assert.equal(result.mainRequests, rounds * 12);
  assert.equal(result.unsettled, 0);
  assert.deepEqual(result.wrong, []);
});

// The library stays loaded once loaded (it must: the worker queue's thread
// runs its code), so its static registration never runs again; a load after
// every environment has ended must still register, through the exported
// napi_register_module_v1. worker-alone.js covers the first part.
test('a module used by workers alone survives each worker and loads again', () => {
  const workers = repeats(20);
  const child = runChild('workers-alone-in-turn.js', [String(workers)], { timeout: 120000 });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), { workers, echo: ['alone0'] });
});

// A request that cannot be queued (here the worker thread cannot start: no
// address space left for its stack) throws, and holds nothing that keeps the
// process from ending.
test('a request refused for want of a worker thread throws, and the process still ends', {
  skip: (process.platform !== 'linux' && 'setrlimit through koffi, Linux only') ||
    (/libasan/.test(process.env.LD_PRELOAD || '') && 'the sanitizer maps memory of its own'),
}, () => {
  const child = runChild('queue-refused.js', [], { timeout: 30000 });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout),
    { threw: true, message: 'Failed to get devices: the request could not be queued' });
});
