'use strict';
// The order in which a replay answers calls: threads that run at once may
// reach the library in any order, so calls on different connections, or on
// none, are answered in any order; the calls on one connection, the opens of
// one device and setTimeouts keep their places. And what a replay refuses,
// and how verify() explains it.
const { test, describe, before, after, beforeEach } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { korrin, sim, assertRejects, runChild } = require('../test-support/harness');
const { header } = require('../test-support/recording-lines');

const REFUSED = 'refused by the simulator\'s replay of a recording (its verify() names the difference)';
let folder;
let fileCount = 0;

before(() => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-replay-order-'));
});
after(() => fs.rmSync(folder, { recursive: true, force: true }));
beforeEach(() => sim.reset());

// Writes a recording of the recorders' calls ({recorder: [call, ...]}, in
// file order as [recorder, call] pairs) and returns its file.
function recording(lines) {
  const file = path.join(folder, `${++fileCount}.jsonl`);
  const headers = new Set();
  const text = lines.map(([rec, call]) => {
    const header = headers.has(rec) ? '' : `${JSON.stringify({
      format: 'korrin-recording', version: 2, recorder: rec, platform: 'linux-x64', package: '4.0.0',
      node: 'v22.0.0', started: '2026-12-17T10:00:00.000Z',
    })}\n`;
    headers.add(rec);
    return `${header}${JSON.stringify({ rec, t: 0, ms: 0, args: {}, status: 0, ...call })}\n`;
  }).join('');
  fs.writeFileSync(file, text);
  return file;
}

const hex = (text) => Buffer.from(text).toString('hex');
const open = (index, opened) => ({ op: 'open', args: { index }, opened });
const write = (conn, text) => ({ op: 'write', conn, args: { data: hex(text) }, written: text.length });
const read = (conn, text) => ({ op: 'read', conn, args: { size: 8 }, data: hex(text) });

test('threads on their own devices replay whatever order their calls take', () => {
  // [workers, rounds of a write and a read each, replays of the one recording]
  const CASES = [[2, 20, 8], [4, 20, 8]];
  for (const [workers, rounds, replays] of CASES) {
    const file = path.join(folder, `own-devices-${workers}.jsonl`);
    const child = runChild('own-devices.js', [file, workers, rounds, replays].map(String), { timeout: 120000 });
    assert.equal(child.status, 0, child.stderr);
    const { live, replayed } = JSON.parse(child.stdout);
    assert.equal(live.length, workers);
    live.forEach((results, index) => assert.equal(results.length, rounds + 1, `worker ${index}: ${results}`));
    assert.deepEqual(replayed, Array(replays).fill(live), `${workers} workers`);
  }
});

describe('the order of turns', () => {
  // Two connections on devices 0 and 1, a count, setTimeouts, a read after it.
  const LINES = [
    ['1-a', open(0, 1)], ['1-a', open(1, 2)],
    ['1-a', write(1, 'a')], ['1-a', write(2, 'b')],
    ['1-a', { op: 'getNumDevices', count: 2 }],
    ['1-a', { op: 'setTimeouts', args: { first: 5, second: 6 } }],
    ['1-a', read(1, 'a')],
  ];
  // The lines of the file: the header is line 1, so LINES[i] is line i + 2.
  let file;
  before(() => {
    file = recording(LINES);
  });

  // Runs the steps, in order, against the replay of `file`: each step is
  // [name of a call, whether the replay answers it].
  async function run(steps) {
    const replay = sim.replay(file);
    const handles = {};
    const call = {
      open0: async () => { handles[0] = await korrin.open(0); },
      open1: async () => { handles[1] = await korrin.open(1); },
      writeA: () => handles[0].write(Buffer.from('a')),
      writeB: () => handles[1].write(Buffer.from('b')),
      count: () => korrin.getNumDevices(),
      timeouts: () => korrin.setTimeouts(5, 6),
      read: async () => assert.equal((await handles[0].read(8)).toString(), 'a'),
    };
    for (const [name, answered] of steps) {
      if (answered) await call[name]();
      else await assert.rejects(call[name](), { message: new RegExp(`: ${REFUSED.replace(/[()]/g, '\\$&')}$`) });
    }
    return replay;
  }

  // [what happens, the calls in the order made, verify()'s message after "replay of FILE: ", or null]
  const CASES = [
    ['opens of two devices, the second first: matched by index',
      ['open1', 'open0', 'writeB', 'count', 'writeA', 'timeouts', 'read'], null],
    ['a call that names no connection, first', ['count', 'open0', 'open1', 'writeA', 'writeB', 'timeouts', 'read'],
      null],
    ['setTimeouts before a call recorded before it',
      ['open0', 'open1', 'writeA', 'count', 'timeouts'],
      'call 5 came before its turn: got setTimeouts(first 5, second 6), recorded at line 7, after line 5: ' +
      'write(connection 2, 1 byte 62), which has not come'],
    ['a call after setTimeouts before it', ['open0', 'open1', 'writeA', 'read'],
      'call 4 came before its turn: got read(connection 1, size 8), recorded at line 8, after line 5: ' +
      'write(connection 2, 1 byte 62), which has not come'],
    ['the calls of one connection out of order', ['open0', 'read'],
      'call 2 differs from line 4: expected write(connection 1, 1 byte 61), got read(connection 1, size 8)'],
    ['calls that never came', ['open0', 'open1'], '5 recorded calls never came, from line 4: ' +
      'write(connection 1, 1 byte 61)'],
  ];
  for (const [name, calls, message] of CASES) {
    test(name, async () => {
      const refusedFrom = message === null || message.includes('never came') ? calls.length
        : Number(message.match(/^call (\d+)/)[1]) - 1;
      const replay = await run(calls.map((step, i) => [step, i < refusedFrom]));
      if (message === null) replay.verify();
      else assert.throws(() => replay.verify(), { message: `replay of ${file}: ${message}` });
    });
  }

  test('every call after the first refused one is refused too', async () => {
    const replay = await run([['count', true], ['timeouts', false], ['open0', false]]);
    assert.throws(() => replay.verify(), {
      message: `replay of ${file}: call 2 came before its turn: got setTimeouts(first 5, second 6), ` +
        'recorded at line 7, after line 2: open(index 0), which has not come',
    });
  });
});

test('a device opened again after a close waits for that close', async () => {
  const file = recording([
    ['1-a', open(0, 1)], ['1-a', { op: 'close', conn: 1 }], ['1-a', open(0, 2)], ['1-a', { op: 'close', conn: 2 }],
  ]);
  const replay = sim.replay(file);
  const first = await korrin.open(0);
  await assertRejects(korrin.open(0), `Failed to open: ${REFUSED}`, sim.REPLAY_REFUSED);
  assert.throws(() => replay.verify(), {
    message: `replay of ${file}: call 2 came before its turn: got open(index 0), recorded at line 4, ` +
      'after line 3: close(connection 1), which has not come',
  });
  await assert.rejects(first.close());
});

test('setTimeouts one after the other keep their order: the later one waits for the earlier', async () => {
  const timeouts = (first, second) => ({ op: 'setTimeouts', args: { first, second } });
  const file = recording([['1-a', timeouts(1, 2)], ['1-a', timeouts(3, 4)]]);
  const replay = sim.replay(file);
  await assertRejects(korrin.setTimeouts(3, 4), `Failed to set timeout: ${REFUSED}`, sim.REPLAY_REFUSED);
  assert.throws(() => replay.verify(), {
    message: `replay of ${file}: call 1 came before its turn: got setTimeouts(first 3, second 4), recorded at ` +
      'line 3, after line 2: setTimeouts(first 1, second 2), which has not come',
  });
});

test('the recorders of one file keep their connections apart, in any order', async () => {
  // Both recorders numbered their connection 1; their devices differ.
  const file = recording([
    ['1-a', open(0, 1)], ['2-b', open(1, 1)], ['1-a', write(1, 'a')], ['2-b', write(1, 'b')],
    ['2-b', read(1, 'b')], ['1-a', read(1, 'a')],
  ]);
  const replay = sim.replay(file);
  const second = await korrin.open(1);
  const first = await korrin.open(0);
  await second.write(Buffer.from('b'));
  assert.equal((await second.read(8)).toString(), 'b');
  await first.write(Buffer.from('a'));
  assert.equal((await first.read(8)).toString(), 'a');
  replay.verify();
  // The connections' own numbers do not mix them up: a write of one on the other is refused.
  sim.reset();
  const again = sim.replay(file);
  const one = await korrin.open(0);
  await korrin.open(1);
  await assertRejects(one.write(Buffer.from('b')), `Failed to write buffer: ${REFUSED}`, sim.REPLAY_REFUSED);
  assert.throws(() => again.verify(), {
    message: `replay of ${file}: call 3 differs from line 5: expected write(connection 1, 1 byte 61), ` +
      'got write(connection 1, 1 byte 62) (the bytes differ from byte 0)',
  });
});

test('a too-large transfer stops the replay there: the calls before it are answered, it and later ones refused',
  async () => {
    const file = recording([
      ['1-a', { op: 'getNumDevices', count: 2 }], ['1-a', open(0, 1)], ['1-a', write(1, 'hi')],
      ['1-a', { op: 'read', conn: 1, args: { size: 20000000 }, tooLarge: { data: 20000000 } }],
      ['1-a', { op: 'close', conn: 1 }],
    ]);
    const warnings = [];
    const listener = (warning) => warnings.push(`${warning.name}: ${warning.message}`);
    process.on('warning', listener);
    let replay;
    try {
      replay = sim.replay(file);
      await new Promise(setImmediate);
    } finally {
      process.off('warning', listener);
    }
    assert.deepEqual(warnings, [`KorrinRecordingWarning: replay of ${file}: the 20000000 bytes of read's data at line 5 were too many to ` +
      'record; the calls before it are replayed, and it and later calls refused']);
    assert.equal(await korrin.getNumDevices(), 2);
    const connection = await korrin.open(0);
    assert.equal(await connection.write(Buffer.from('hi')), 2);
    const cut = 'the recording cannot be replayed from line 5 on, where the 20000000 bytes of read\'s data ' +
      'were too many to record';
    // All that could be replayed came, and still verify() says where it stopped.
    assert.throws(() => replay.verify(), { message: `replay of ${file}: ${cut}` });
    await assertRejects(connection.read(20000000), `Failed to read buffer: ${REFUSED}`, sim.REPLAY_REFUSED);
    await assertRejects(connection.close(), `Failed to close: ${REFUSED}`, sim.REPLAY_REFUSED);
    assert.throws(() => replay.verify(), {
      message: `replay of ${file}: call 4 was not replayed (${cut}): got read(connection 1, size 20000000)`,
    });
  });

test('verify() after reset() or another replay() throws instead of passing', async () => {
  const file = recording([['1-a', { op: 'getNumDevices', count: 2 }]]);
  // [what ends the replay]
  const CASES = [['reset()', () => sim.reset()], ['another replay()', () => sim.replay(file)]];
  for (const [name, end] of CASES) {
    const replay = sim.replay(file);
    await korrin.getNumDevices();
    end();
    assert.throws(() => replay.verify(), {
      message: `replay of ${file}: the replay was ended (by reset() or another replay()) before verify()`,
    }, name);
  }
});

test('replay() refuses a recording that it cannot answer from, naming the line', async () => {
  const text = (value) => ({ op: 'getProductString', args: { index: 0, selector: 0 }, text: value });
  // [the recorded calls, the message after the file's name]
  const CASES = [
    [[['1-a', read(2, 'a')]], 'line 2: connection 2 was not opened earlier in the recording ' +
      '(a Connection opened before recording started is not recorded)'],
    [[['1-a', open(0, 1)], ['1-a', open(1, 1)]], 'line 3: connection 1 is opened a second time'],
    [[['1-a', open(0, 1)], ['1-a', { op: 'read', conn: 1, args: { size: 2 }, data: hex('abc') }]],
      'line 3: 3 bytes read where 2 were asked for'],
    // 130 two-byte characters and the terminating zero: one byte more than the library's 260.
    [[['1-a', text('é'.repeat(130))]],
      'line 2: the text takes 261 bytes with its terminating zero; the library\'s buffer holds 260'],
  ];
  for (const [calls, message] of CASES) {
    const file = recording(calls);
    assert.throws(() => sim.replay(file), { message: `${file} ${message}` });
  }
  // Each at its limit replays.
  const file = recording([
    ['1-a', text('x'.repeat(259))], ['1-a', open(0, 1)],
    ['1-a', { op: 'read', conn: 1, args: { size: 2 }, data: hex('ab') }], ['1-a', { op: 'close', conn: 1 }],
  ]);
  const replay = sim.replay(file);
  assert.equal(await korrin.getProductString(0, 0), 'x'.repeat(259));
  const connection = await korrin.open(0);
  assert.equal((await connection.read(2)).toString(), 'ab');
  await connection.close();
  replay.verify();
});

test('replay() takes only arguments of the right kind', () => {
  const file = recording([['1-a', { op: 'getNumDevices', count: 1 }]]);
  // [the arguments, the TypeError's message]
  const CASES = [
    [[''], 'replay: file must be a non-empty string'],
    [[7], 'replay: file must be a non-empty string'],
    [[file, null], 'replay: options must be an object'],
    [[file, 'timing'], 'replay: options must be an object'],
    [[file, { timing: 1 }], 'replay: options.timing must be a boolean'],
    [[file, { recorder: 1 }], 'replay: options.recorder must be a string'],
  ];
  for (const [args, message] of CASES) {
    assert.throws(() => sim.replay(...args), { name: 'TypeError', message }, JSON.stringify(args));
  }
});

test('a Connection opened before the replay is none of its connections, and verify() names its handle',
  async () => {
    const file = recording([['1-a', open(0, 1)], ['1-a', write(1, 'a')]]);
    const live = await korrin.open(0);
    const replay = sim.replay(file);
    await korrin.open(0);
    await assertRejects(live.write(Buffer.from('a')), `Failed to write buffer: ${REFUSED}`, sim.REPLAY_REFUSED);
    const prefix = `replay of ${file}: call 2 differs from line 3: expected write(connection 1, 1 byte 61), got `;
    assert.throws(() => replay.verify(), (error) => error.message.startsWith(prefix) &&
      /^write\(connection none \(handle 0x[0-9a-f]+\), 1 byte 61\)$/.test(error.message.slice(prefix.length)));
  });

test('a refused call is described with its arguments, its connection and its bytes', async () => {
  // A failed open, whose line names a connection that the open did not make.
  const failedOpen = {
    op: 'open', args: { index: 0 }, status: 255, message: 'Failed to open: device not found', opened: 9,
  };
  // [the recorded calls, the application's calls up to the refused one, verify()'s message after "replay of FILE: "]
  const CASES = [
    [[['1-a', { op: 'getProductString', args: { index: 0, selector: 0 }, text: 'KS0000' }]],
      () => korrin.getProductString(1, 0),
      'call 1 differs from line 2: expected getProductString(index 0, selector 0), ' +
      'got getProductString(index 1, selector 0)'],
    [[['1-a', open(0, 1)], ['1-a', { op: 'flush', conn: 1, args: { first: 1, second: 0 } }]],
      async () => (await korrin.open(0)).flush(0, 1),
      'call 2 differs from line 3: expected flush(connection 1, first 1, second 0), ' +
      'got flush(connection 1, first 0, second 1)'],
    // The same bytes on another connection, and a write where a read was
    // recorded: no byte differs.
    [[['1-a', open(0, 1)], ['1-a', open(1, 2)], ['1-a', write(1, 'a')]],
      async () => {
        await korrin.open(0);
        return (await korrin.open(1)).write(Buffer.from('a'));
      },
      'call 3 differs from line 4: expected write(connection 1, 1 byte 61), got write(connection 2, 1 byte 61)'],
    [[['1-a', open(0, 1)], ['1-a', read(1, 'a')]],
      async () => (await korrin.open(0)).write(Buffer.from('a')),
      'call 2 differs from line 3: expected read(connection 1, size 8), got write(connection 1, 1 byte 61)'],
    // A failed open takes no connection number, whatever its line holds.
    [[['1-a', failedOpen], ['1-a', open(1, 1)], ['1-a', write(1, 'a')]],
      async () => {
        await assert.rejects(korrin.open(0), { message: 'Failed to open: device not found' });
        return (await korrin.open(1)).write(Buffer.from('b'));
      },
      'call 3 differs from line 4: expected write(connection 1, 1 byte 61), got write(connection 1, 1 byte 62) ' +
      '(the bytes differ from byte 0)'],
  ];
  for (const [lines, calls, message] of CASES) {
    sim.reset();
    const file = recording(lines);
    const replay = sim.replay(file);
    await assert.rejects(calls(), { status: sim.REPLAY_REFUSED }, message);
    assert.throws(() => replay.verify(), { message: `replay of ${file}: ${message}` });
  }
});

test('a recorder\'s setTimeouts holds back its own later calls, not another recorder\'s', async () => {
  const file = recording([
    ['1-a', { op: 'setTimeouts', args: { first: 5, second: 6 } }], ['2-b', { op: 'getNumDevices', count: 4 }],
    ['1-a', { op: 'getNumDevices', count: 3 }],
  ]);
  const replay = sim.replay(file);
  assert.equal(await korrin.getNumDevices(), 4);
  await korrin.setTimeouts(5, 6);
  assert.equal(await korrin.getNumDevices(), 3);
  replay.verify();
});

test('replay(file, { recorder }) of a recorder that the file does not hold is refused, naming those it holds',
  async () => {
    const file = recording([['1-a', { op: 'getNumDevices', count: 1 }], ['2-b', { op: 'getNumDevices', count: 2 }]]);
    assert.throws(() => sim.replay(file, { recorder: '3-c' }),
      { message: `replay: ${file} holds no recorder "3-c" (it holds "1-a", "2-b")` });
    // One that it holds replays alone.
    const replay = sim.replay(file, { recorder: '2-b' });
    assert.equal(await korrin.getNumDevices(), 2);
    replay.verify();
  });

test('a recording without calls refuses the first call and says it holds none', async () => {
  const file = path.join(folder, 'no-calls.jsonl');
  fs.writeFileSync(file, `${header('1-a')}\n`);
  const replay = sim.replay(file);
  await assertRejects(korrin.getNumDevices(), `Failed to get devices: ${REFUSED}`, sim.REPLAY_REFUSED);
  assert.throws(() => replay.verify(), {
    message: `replay of ${file}: call 1 was not recorded (the recording holds no calls): got getNumDevices()`,
  });
});
