'use strict';
// Every operation's rejection: its prefix, the status message and `status`.
const { test, beforeEach } = require('node:test');
const { korrin, sim, assertRejects } = require('../test-support/harness');

let connection;

beforeEach(async () => {
  sim.reset();
  connection = await korrin.open(0);
});

// [library function, the call, its prefix]
const OPERATIONS = [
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

test('each operation rejects with its prefix, the status message and the status', async () => {
  for (const [fn, call, prefix] of OPERATIONS) {
    sim.scriptNext(fn, { status: 14 });
    await assertRejects(call(), `${prefix}write timed out`, 14);
  }
});

test('statuses are passed on unchanged, signed, with their messages', async () => {
  const cases = [
    [1, 'invalid handle'],
    [13, 'read timed out'],
    [15, 'IO pending'],
    [255, 'device not found'],
    [16, 'unknown error'],
    [32, 'unknown error'],
    [-1, 'unknown error'],
    [-2147483648, 'unknown error'],
    [2147483647, 'unknown error'],
  ];
  for (const [status, message] of cases) {
    sim.scriptNext('write', { status });
    await assertRejects(connection.write(Buffer.from('x')), `Failed to write buffer: ${message}`,
      status);
  }
});

test('the library decides real failures: unknown index, closed handle, empty read', async () => {
  await assertRejects(korrin.open(7), 'Failed to open: device not found', 255);
  await assertRejects(korrin.getProductString(9), 'Failed to get product string: device not found',
    255);
  await korrin.setTimeouts(20, 20);
  await assertRejects(connection.read(4), 'Failed to read buffer: read timed out', 13);
  await connection.close();
  await assertRejects(connection.getPartNumber(), 'Failed to get part number: invalid handle', 1);
});
