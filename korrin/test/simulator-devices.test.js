'use strict';
// The simulator's device table (setDevices) and programmed devices (respond)
// through korrin, as an application's tests use them.
const { test, describe, beforeEach } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { korrin, sim } = require('../test-support/harness');

beforeEach(() => sim.reset());

describe('setDevices', () => {
  test('replaces the devices; those that stay keep their connections, the others\' fail', async () => {
    sim.setDevices([{ serialNumber: 'A' }, { serialNumber: 'B' }, { serialNumber: 'C' }]);
    const [a, b, c] = await Promise.all([0, 1, 2].map((index) => korrin.open(index)));
    sim.setDevices([{ serialNumber: 'C', description: 'renamed' }, { serialNumber: 'A' }]);
    assert.equal(await korrin.getNumDevices(), 2);
    assert.equal(await korrin.getProductString(0, 1), 'renamed');
    await c.write(Buffer.from('to C'));
    await a.write(Buffer.from('to A'));
    assert.equal(String(await c.read(64)), 'to C');
    assert.equal(String(await a.read(64)), 'to A');
    await assert.rejects(b.write(Buffer.from('x')), { status: 1 });
    // setDeviceCount still works on the new list, and reset() brings the defaults back.
    sim.setDeviceCount(1);
    await assert.rejects(a.getPartNumber(), { status: 1 });
    sim.reset();
    assert.equal(await korrin.getProductString(1, 0), 'KS0001');
  });

  test('each device gives back its own five strings, the defaults standing for those left out',
    async () => {
      const full = { serialNumber: 'S-1', description: 'probe', linkName: 'port-7',
        vendorId: 'ABCD', productId: '00EF' };
      sim.setDevices([full, { serialNumber: 'S-2' }]);
      const strings = (index) => Promise.all([0, 1, 2, 3, 4].map(
        (selector) => korrin.getProductString(index, selector)));
      assert.deepEqual(await strings(0), Object.values(full));
      const [serialNumber, , linkName, vendorId, productId] = await strings(1);
      assert.deepEqual([serialNumber, vendorId, productId], ['S-2', '1209', '0002']);
      assert.match(linkName, /S-2$/);
    });

  // [devices, the error thrown]
  const refused = [
    ['A', { name: 'TypeError', message: 'devices must be an array' }],
    [[null], { name: 'TypeError', message: 'devices[0] must be an object' }],
    [[{ serialNumber: 'A' }, 'B'], { name: 'TypeError', message: 'devices[1] must be an object' }],
    [[{}], { name: 'TypeError', message: 'devices[0].serialNumber must be a string' }],
    [[{ serialNumber: 'A', vendorId: 0x1209 }],
      { name: 'TypeError', message: 'devices[0].vendorId must be a string' }],
    [[{ serialNumber: 'A', serial: 'B' }], { name: 'TypeError',
      message: 'devices[0].serial is not a device field; they are serialNumber, description, ' +
        'linkName, vendorId, productId' }],
    [[{ serialNumber: 'A\0B' }],
      { name: 'TypeError', message: 'devices[0].serialNumber must not contain a zero character' }],
    [[{ serialNumber: 'A', description: 'é'.repeat(130) }], { name: 'RangeError',
      message: 'devices[0].description must fit 260 bytes with its terminating zero, not 261' }],
    [[{ serialNumber: 'A' }, { serialNumber: 'B' }, { serialNumber: 'A' }],
      { name: 'RangeError', message: 'devices[2] has the serial number "A" of devices[0]' }],
    [[{ serialNumber: '', linkName: 'p' }, { serialNumber: '', linkName: 'p' }],
      { name: 'RangeError', message: 'devices[1] has the link name "p" of devices[0]' }],
    [[{ serialNumber: '' }, { serialNumber: '' }],
      { name: 'RangeError', message: 'devices[1] has the link name "" of devices[0]' }],
    [[{ serialNumber: 'x'.repeat(250) }], { name: 'RangeError',
      message: 'setDevices: the library refused the devices (a text is too long)' }],
    [Array.from({ length: 1025 }, (_, index) => ({ serialNumber: String(index) })),
      { name: 'RangeError', message: 'devices must hold at most 1024 devices, not 1025' }],
  ];
  for (const [devices, error] of refused) {
    test(`refuses ${error.message}, changing nothing`, async () => {
      assert.throws(() => sim.setDevices(devices), error);
      assert.equal(await korrin.getProductString(1, 0), 'KS0001');
    });
  }

  test('takes as many devices as the library has room for, 1024', async () => {
    sim.setDevices(Array.from({ length: 1024 }, (_, index) => ({ serialNumber: `N${index}` })));
    assert.equal(await korrin.getNumDevices(), 1024);
    assert.equal(await korrin.getProductString(1023, 0), 'N1023');
  });
});

describe('respond', () => {
  // Opens the device with serial number KS0001, programmed with `handler`,
  // sends `request` and resolves with what a read of 64 bytes gives.
  async function ask(handler, request, readTimeoutMs = 2000) {
    sim.respond('KS0001', handler);
    await korrin.setTimeouts(readTimeoutMs, 0);
    const connection = await korrin.open(1);
    await connection.write(Buffer.from(request));
    try {
      return String(await connection.read(64));
    } catch (error) {
      return `status ${error.status}`;
    } finally {
      await connection.close();
    }
  }

  // A read that gets its answer ends with it, so the read timeout of a device
  // that answers only bounds a test that fails; it is long enough for a
  // loaded machine to run the handler. One that never answers waits it out.
  const ANSWERED_MS = 10000;
  const UNANSWERED_MS = 200;
  // [how it answers, handler, what the read gives, read timeout]
  const cases = [
    ['synchronously', (bytes) => Buffer.from(`re:${bytes}`), 're:ping', ANSWERED_MS],
    ['with a Uint8Array', () => new Uint8Array([0x6f, 0x6b]), 'ok', ANSWERED_MS],
    ['through a promise',
      (bytes) => new Promise((resolve) => setTimeout(resolve, 50, Buffer.from(`late:${bytes}`))),
      'late:ping', ANSWERED_MS],
    ['not at all: the read times out', () => undefined, 'status 13', UNANSWERED_MS],
    ['with null: the read times out', () => null, 'status 13', UNANSWERED_MS],
  ];
  for (const [how, handler, expected, readTimeoutMs] of cases) {
    test(`a programmed device answering ${how}`, async () => {
      const seen = [];
      const result = await ask((bytes) => {
        seen.push(String(bytes));
        return handler(bytes);
      }, 'ping', readTimeoutMs);
      assert.equal(result, expected);
      assert.deepEqual(seen, ['ping']);
    });
  }

  test('the handler runs on the test\'s thread, once per write, and only for its device', async () => {
    const threads = [];
    const written = [];
    let second;
    const both = new Promise((resolve) => {
      second = resolve;
    });
    sim.respond('KS0001', (bytes) => {
      threads.push(sim.currentThread());
      written.push(String(bytes));
      if (written.length === 2) second();
    });
    const [plain, programmed] = await Promise.all([korrin.open(0), korrin.open(1)]);
    await plain.write(Buffer.from('echo'));
    await programmed.write(Buffer.from('one'));
    await programmed.write(Buffer.from('two'));
    assert.equal(String(await plain.read(64)), 'echo');
    await both;
    // A third call, or one for the plain device, would have come by now.
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.deepEqual(written, ['one', 'two']);
    assert.deepEqual(threads, [sim.currentThread(), sim.currentThread()]);
    assert.ok(sim.journal().filter((entry) => entry.fn === 'write').every(
      (entry) => entry.thread !== sim.currentThread()));
  });

  test('refuses a serial number that is no non-empty string, and a handler that is no function', () => {
    // [arguments, message of the TypeError]
    const cases = [
      [[7, () => {}], 'serialNumber must be a non-empty string'],
      [['', () => {}], 'serialNumber must be a non-empty string'],
      [['KS0001', 'reply'], 'handler must be a function, or null to end the program'],
      [['KS0001', undefined], 'handler must be a function, or null to end the program'],
    ];
    for (const [args, message] of cases) {
      assert.throws(() => sim.respond(...args), { name: 'TypeError', message }, String(args));
    }
  });

  test('null ends the program, and reset() ends every program', async () => {
    let calls = 0;
    assert.equal(await ask(() => {
      calls += 1;
      return Buffer.from('a');
    }, 'x'), 'a');
    sim.respond('KS0001', null);
    const connection = await korrin.open(1);
    await connection.write(Buffer.from('loop'));
    assert.equal(String(await connection.read(64)), 'loop');
    sim.respond('KS0001', () => {
      calls += 1;
    });
    sim.reset();
    const again = await korrin.open(1);
    await again.write(Buffer.from('loop'));
    assert.equal(String(await again.read(64)), 'loop');
    assert.equal(calls, 1);
  });

  test('a program that another replaced neither sees later writes nor answers', async () => {
    // A write that the library passed to the first program before respond()
    // replaced it: the write and the part number queued after it are in the
    // journal, so the library is done with the write, and this thread has not
    // yet had its turn to run the program.
    const firstSaw = [];
    sim.respond('KS0001', (bytes) => {
      firstSaw.push(String(bytes));
    });
    const connection = await korrin.open(1);
    const write = connection.write(Buffer.from('early'));
    const part = connection.getPartNumber();
    const deadline = Date.now() + 20000;
    while (!sim.journal().some((entry) => entry.fn === 'get_part_number')) {
      assert.ok(Date.now() < deadline, 'the worker did not reach the part number');
    }
    let answer;
    sim.respond('KS0001', () => new Promise((resolve) => {
      answer = resolve;
    }));
    await Promise.all([write, part]);
    await connection.write(Buffer.from('late'));
    while (!answer) await new Promise((resolve) => setImmediate(resolve));
    // The second program is replaced in turn before its answer comes.
    sim.respond('KS0001', null);
    answer(Buffer.from('stale'));
    await new Promise((resolve) => setTimeout(resolve, 10));
    await korrin.setTimeouts(0, 0);
    await assert.rejects(connection.read(64), { status: 13 });
    assert.deepEqual(firstSaw, []);
  });

  test('an answer that comes after a reset is dropped', async () => {
    let answer;
    sim.respond('KS0001', () => new Promise((resolve) => {
      answer = resolve;
    }));
    const connection = await korrin.open(1);
    await connection.write(Buffer.from('ping'));
    while (!answer) await new Promise((resolve) => setImmediate(resolve));
    sim.reset();
    answer(Buffer.from('stale'));
    await new Promise((resolve) => setTimeout(resolve, 10));
    await korrin.setTimeouts(0, 0);
    const fresh = await korrin.open(1);
    await assert.rejects(fresh.read(64), { status: 13 });
  });

  test('a handler that throws or answers with no bytes fails the process as an uncaught exception', () => {
    // [the handler's body, what stderr says]
    const cases = [
      ['throw new Error("bad request")', /Error: bad request/],
      ['return "text"', /TypeError: the program of device KS0001 must answer with a Buffer, a Uint8Array or nothing, not string/],
    ];
    for (const [body, message] of cases) {
      const script = `
        const sim = require(${JSON.stringify(require.resolve('../../simulator/control'))});
        const korrin = require(${JSON.stringify(require.resolve('../../index.js'))});
        sim.respond('KS0001', () => { ${body}; });
        korrin.open(1).then((connection) => connection.write(Buffer.from('x')));
        setTimeout(() => {}, 5000);`;
      const result = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 });
      assert.equal(result.signal, null, result.stderr);
      assert.equal(result.status, 1, result.stderr);
      assert.match(result.stderr, message);
    }
  });

  test('refuses a serial number that is not a non-empty string, and a handler that is no function', () => {
    assert.throws(() => sim.respond('', () => {}), { name: 'TypeError' });
    assert.throws(() => sim.respond(1, () => {}), { name: 'TypeError' });
    assert.throws(() => sim.respond('KS0000', 'answer'), { name: 'TypeError' });
  });
});
