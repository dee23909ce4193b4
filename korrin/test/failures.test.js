'use strict';
// Every operation's rejection: its prefix, the status message and `status`.
const { test, beforeEach } = require('node:test');
const { korrin, sim, assertRejects, deviceOperations } = require('../test-support/harness');

let connection;

beforeEach(async () => {
  sim.reset();
  connection = await korrin.open(0);
});

test('each operation rejects with its prefix, the status message and the status', async () => {
  for (const [fn, call, prefix] of deviceOperations(connection)) {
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
