'use strict';
// Recording a session of library calls, and replaying it through the
// simulator: the same application code gets the same results from the
// recording, a call that differs is refused and named by verify(), and a
// recording that cannot be written costs the application nothing.
const { test, describe, before, after, beforeEach } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { korrin, sim, assertRejects, runChild } = require('../test-support/harness');
const { startDeviceWorker } = require('../test-support/start-device-worker');
const { parseRecording } = require('../js/recording-format');
const { header, line } = require('../test-support/recording-lines');

const root = path.join(__dirname, '..', '..');
const fixture = path.join(__dirname, 'fixtures', 'session.jsonl');
let folder;

before(() => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-replay-'));
});
after(() => fs.rmSync(folder, { recursive: true, force: true }));
beforeEach(() => sim.reset());

// Runs replay-session.js and returns what it printed.
function session(args, options = {}) {
  const child = runChild('replay-session.js', args, options);
  assert.equal(child.status, 0, child.stderr);
  return { ...JSON.parse(child.stdout), stderr: child.stderr };
}

const read = (file) => parseRecording(fs.readFileSync(file, 'utf8'), file);

describe('a recorded session replayed in a fresh process', () => {
  let recording;
  let live;
  before(() => {
    recording = path.join(folder, 'session.jsonl');
    live = session(['live', recording]);
  });

  test('gives the same results, taken from the recording alone', () => {
    const replayed = session(['replay', recording]);
    assert.deepEqual(replayed.results, live.results);
    // The session met successes and failures of every kind.
    const byLabel = Object.fromEntries(live.results);
    assert.deepEqual(byLabel.response, { bytes: Buffer.from('ping').toString('hex') });
    assert.deepEqual(byLabel['nothing to read'], { message: 'Failed to read buffer: read timed out', status: 13 });
    assert.deepEqual(byLabel['no such device'], { message: 'Failed to open: device not found', status: 255 });
  });

  test('holds the arguments as the library received them, and the outcomes', () => {
    const { headers, calls } = read(recording);
    assert.equal(headers.length, 1);
    assert.equal(headers[0].platform, `${process.platform}-${process.arch}`);
    assert.equal(headers[0].version, 2);
    assert.equal(headers[0].package, require('../../package.json').version);
    assert.equal(headers[0].node, process.version);
    // When the recording started: an ISO time no later than now.
    const started = Date.parse(headers[0].started);
    assert.equal(new Date(started).toISOString(), headers[0].started);
    assert.ok(started <= Date.now(), headers[0].started);
    const line = (op, n = 0) => calls.filter((call) => call.op === op)[n];
    assert.deepEqual(line('getProductString', 1).args, { index: 1, selector: 1 });
    assert.deepEqual(line('flush').args, { first: 1, second: 2 });
    assert.equal(line('read', 2).args.size, 64);
    assert.deepEqual([line('write', 1).args.data, line('write', 1).written], ['0001feff', 4]);
    assert.equal(line('close', 1).status, 1);
    assert.equal(line('read', 1).message, 'Failed to read buffer: read timed out');
    // `t`: when each call began, after the one before it had ended; `ms`: how long it took.
    for (let i = 1; i < calls.length; i++) {
      assert.ok(calls[i].t >= calls[i - 1].t + calls[i - 1].ms - 0.002,
        `line ${calls[i].line} begins at ${calls[i].t} ms, before line ${calls[i - 1].line} ended`);
    }
    // One line per call, in the order the library ran them.
    assert.equal(calls.length, live.results.length + 2);
    assert.equal(calls[0].op, 'getDLLVersion');
  });

  // The two reads that waited for their timeout took 150 ms each when recorded.
  test('takes the recorded time with timing, and no waiting without', () => {
    const calls = read(recording).calls;
    const waited = calls.filter((call) => call.ms >= 1).reduce((sum, call) => sum + call.ms, 0);
    const timedOut = calls.filter((call) => call.op === 'read' && call.status === 13).map((call) => call.ms);
    const labels = ['nothing to read', 'flushed'];
    assert.equal(timedOut.length, labels.length);
    assert.ok(timedOut.every((ms) => ms >= 150), `the reads waited ${timedOut} ms`);
    const timed = session(['replay', recording, 'timing']);
    assert.deepEqual(timed.results, live.results);
    // Tolerance: 5% below (timer rounding), 1 s above for the session (a
    // loaded machine, wine, emulation).
    assert.ok(timed.ms >= waited * 0.95 && timed.ms <= waited + 1000,
      `replay with timing took ${timed.ms} ms for ${waited} ms recorded`);
    labels.forEach((label, i) => assert.ok(timed.times[label] >= timedOut[i] * 0.95,
      `${label}: ${timed.times[label]} ms with timing, ${timedOut[i]} ms recorded`));
    // Without timing, neither read waits: each takes less than half its recorded time.
    const fast = session(['replay', recording]);
    labels.forEach((label, i) => assert.ok(fast.times[label] < timedOut[i] / 2,
      `${label}: ${fast.times[label]} ms without timing, ${timedOut[i]} ms recorded`));
  });

  test('is summarised by korrin-replay', () => {
    const child = runChild(path.join('..', '..', 'bin', 'korrin-replay.js'), ['--json', recording]);
    assert.equal(child.status, 0, child.stderr);
    const summary = JSON.parse(child.stdout);
    assert.equal(summary.calls, live.results.length + 2);
    assert.deepEqual(summary.operations.read, { calls: 4, failed: 3 });
    assert.deepEqual(summary.failures.map((f) => [f.status, f.message, f.calls]),
      [[1, 'invalid handle', 2], [13, 'read timed out', 2], [255, 'device not found', 1]]);
    assert.deepEqual([summary.bytesRead, summary.bytesWritten], [4, 8]);
    // One recorder, whose calls span at least the two reads that timed out.
    const [recorder] = summary.recorders;
    assert.deepEqual([summary.recorders.length, recorder.recorder, recorder.calls],
      [1, read(recording).headers[0].recorder, summary.calls]);
    assert.ok(recorder.milliseconds >= 300, `${recorder.milliseconds} ms`);
  });
});

describe('a call recorded as taking ten minutes', () => {
  // A count that would hold the file past its time limit if it waited where
  // it should not: without timing, or after its replay ended.
  const TEN_MINUTES_MS = 600000;
  let slow;
  let quick;
  before(() => {
    slow = path.join(folder, 'slow-count.jsonl');
    fs.writeFileSync(slow, `${header('1.0')}\n${line('1.0', { op: 'getNumDevices', ms: TEN_MINUTES_MS, count: 3 })}\n`);
    quick = path.join(folder, 'quick-count.jsonl');
    fs.writeFileSync(quick, `${header('2.0')}\n${line('2.0', { op: 'getNumDevices', count: 7 })}\n`);
  });

  // Resolves once the library has taken the count and waits in it.
  async function countWaiting() {
    while (!sim.journal().some((entry) => entry.fn === 'count_devices')) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  }

  // [how the replay ends, what the next count gets]
  const CASES = [
    ['another replay is loaded', () => sim.replay(quick), 7],
    ['the simulator is reset', () => { sim.reset(); sim.setDeviceCount(5); }, 5],
  ];
  test('without timing, is answered at once', async () => {
    const replay = sim.replay(slow);
    assert.equal(await korrin.getNumDevices(), 3);
    replay.verify();
  });

  for (const [name, end, next] of CASES) {
    test(`with timing, stops waiting when ${name}, with its recorded answer`, async () => {
      sim.replay(slow, { timing: true });
      const waiting = korrin.getNumDevices();
      await countWaiting();
      const replacement = end();
      assert.equal(await waiting, 3);
      // What comes after answers the next call, the waited-out one not counted.
      assert.equal(await korrin.getNumDevices(), next);
      replacement?.verify();
    });
  }
});

test('a recording made on Linux replays here as the simulated devices answer', () => {
  assert.equal(read(fixture).headers[0].platform, 'linux-x64');
  const live = session(['live']);
  const replayed = session(['replay', fixture]);
  assert.deepEqual(replayed.results, live.results,
    'if the session changed, record the fixture again (see replay-session.js)');
});

test('a worker thread replays what the main thread recorded', async () => {
  const file = path.join(folder, 'for-a-worker.jsonl');
  korrin.record(file);
  const connection = await korrin.open(0);
  await connection.write(Buffer.from('x0'));
  sim.scriptNext('read', { data: Buffer.from('from the desk') });
  await connection.read(64);
  await connection.close();
  await korrin.stop();
  sim.reset();
  const replay = sim.replay(file);
  const { message } = await startDeviceWorker('echo', { index: 0, text: 'x', rounds: 1 });
  assert.deepEqual(message, ['from the desk']);
  replay.verify();
});

describe('a call that differs from the recording', () => {
  let file;
  let conn;
  // Records getNumDevices, open(0), write('hi'), read(8), close().
  beforeEach(async () => {
    file = path.join(folder, `divergence-${Date.now()}.jsonl`);
    korrin.record(file);
    await korrin.getNumDevices();
    const connection = await korrin.open(0);
    await connection.write(Buffer.from('hi'));
    await connection.read(8);
    await connection.close();
    await korrin.stop();
    conn = read(file).calls.find((call) => call.op === 'open').opened;
    sim.reset();
  });

  const refused = (promise, prefix) =>
    assertRejects(promise, `${prefix}refused by the simulator's replay of a recording (its verify() names the difference)`, sim.REPLAY_REFUSED);

  // [what differs, the application's calls, verify()'s message after "replay of FILE: "]
  const CASES = [
    ['another operation', async () => {
      await refused(korrin.getDLLVersion(), 'Failed to get DLL version: ');
      // Everything after the divergence is refused too.
      await refused(korrin.getNumDevices(), 'Failed to get devices: ');
    }, () => 'call 1 differs from line 2: expected getNumDevices(), got getDLLVersion()'],
    ['another argument', async () => {
      await korrin.getNumDevices();
      await refused(korrin.open(1), 'Failed to open: ');
    }, () => 'call 2 differs from line 3: expected open(index 0), got open(index 1)'],
    ['other bytes', async () => {
      await korrin.getNumDevices();
      const connection = await korrin.open(0);
      await refused(connection.write(Buffer.from('ho')), 'Failed to write buffer: ');
    }, () => `call 3 differs from line 4: expected write(connection ${conn}, 2 bytes 6869), ` +
      `got write(connection ${conn}, 2 bytes 686f) (the bytes differ from byte 1)`],
    ['an extra call', async () => {
      await korrin.getNumDevices();
      const connection = await korrin.open(0);
      await connection.write(Buffer.from('hi'));
      assert.equal((await connection.read(8)).toString(), 'hi');
      await connection.close();
      await refused(connection.getPartNumber(), 'Failed to get part number: ');
    }, () => `call 6 was not recorded (the last recorded call is at line 6): got getPartNumber(connection ${conn})`],
    ['a missing call', async () => {
      await korrin.getNumDevices();
      const connection = await korrin.open(0);
      await connection.write(Buffer.from('hi'));
      await connection.read(8);
    }, () => `1 recorded call never came, from line 6: close(connection ${conn})`],
  ];
  for (const [name, calls, message] of CASES) {
    test(`${name}: refused, and named by verify()`, async () => {
      const replay = sim.replay(file);
      await calls();
      assert.throws(() => replay.verify(), { message: `replay of ${file}: ${message()}` });
    });
  }

  test('none: verify() passes', async () => {
    const replay = sim.replay(file);
    await korrin.getNumDevices();
    const connection = await korrin.open(0);
    assert.equal(await connection.write(Buffer.from('hi')), 2);
    assert.equal((await connection.read(8)).toString(), 'hi');
    assert.equal(await connection.close(), true);
    replay.verify();
  });
});

test('replay and korrin-replay refuse a file that is not a recording of a version they read', () => {
  const header = { format: 'korrin-recording', version: 2, recorder: '1-ab', package: '9.0.0' };
  const call = { rec: '1-ab', t: 0, ms: 0, args: {}, status: 0, count: 1 };
  const version = (shown) => `line 1: the recording's format version is ${shown}; this korrin reads ` +
    'versions 1 and 2 (the recording was made by korrin 9.0.0)';
  const { version: _, ...unversioned } = header;
  const CASES = [
    ...[3, 0, '2', 1.5, null].map((v) => [[{ ...header, version: v }], version(JSON.stringify(v))]),
    [[unversioned], version('undefined')],
    [[{ format: 'other' }], 'line 1: the format is "other", not "korrin-recording"'],
    // Lines that hold no object are left out; what is left has no header.
    [['{"rec"', '', '7', '[]'], 'line 1: no header line: the file is not a korrin-recording'],
    [[header, { ...call, op: 'getNumDevices', rec: '2-cd' }], 'line 2: a call of recorder "2-cd", whose header ' +
      '(the line with "format": "korrin-recording") does not come before it'],
    [[header, header], 'line 2: a second header of recorder "1-ab" (the first is at line 1)'],
    ...['constructor', '__proto__', 'toString', 7].map((op) =>
      [[header, { ...call, op }], `line 2: unknown operation ${JSON.stringify(op)}`]),
    [[header, { ...call, op: 'read', conn: 1, args: { size: 4 }, tooLarge: { data: -1 } }],
      'line 2: tooLarge.data is -1, not u32'],
    [[header, { ...call, op: 'read', conn: 1, args: { size: 4 }, data: 'xyz' }], 'line 2: data is "xyz", not hex'],
  ];
  const file = path.join(folder, 'wrong.jsonl');
  for (const [lines, message] of CASES) {
    fs.writeFileSync(file, lines.map((line) => `${typeof line === 'string' ? line : JSON.stringify(line)}\n`)
      .join(''));
    assert.throws(() => sim.replay(file), { message: `${file} ${message}` });
    const child = runChild(path.join('..', '..', 'bin', 'korrin-replay.js'), [file]);
    assert.deepEqual([child.status, child.stderr], [1, `korrin-replay: ${file} ${message}\n`]);
  }
});

describe('a record that cannot be written', () => {
  const CASES = [
    // [name, the file (made when the test runs), why it cannot run here]
    ['a folder that is not there', () => path.join(folder, 'no-such-folder', 'session.jsonl'), false],
    ['a full disk', () => '/dev/full', process.platform !== 'linux' && 'no full device here'],
  ];
  for (const [name, file, skip] of CASES) {
    test(`${name}: reported once on stderr, and the application goes on`, { skip }, () => {
      const unrecorded = session(['live']);
      const env = { ...process.env, KORRIN_RECORD: file() };
      const recorded = session(['live'], { env });
      assert.deepEqual(recorded.results, unrecorded.results);
      const lines = recorded.stderr.split('\n').filter(Boolean);
      assert.equal(lines.length, 1, recorded.stderr);
      assert.ok(lines[0].startsWith(`korrin: cannot record to ${file()}: `), lines[0]);
      assert.ok(lines[0].endsWith('; the application goes on without recording'), lines[0]);
    });
  }

  test('and a stderr that no one reads: the report is dropped, and the application goes on',
    { skip: process.platform === 'win32' && 'a POSIX shell pipeline' }, () => {
      const unrecorded = session(['live']);
      // stderr is a pipe whose reader (`true`) has ended by the time the
      // report is written, so that write fails (EPIPE) rather than blocking;
      // `timeout` ends a child that would keep retrying it.
      const child = spawnSync('/bin/sh', ['-c', 'exec 3>&1; timeout 30 "$0" "$@" 2>&1 >&3 3>&- | true',
        process.execPath, path.join(root, 'korrin', 'test-support', 'replay-session.js'), 'live'],
      { encoding: 'utf8', env: { ...process.env, KORRIN_RECORD: path.join(folder, 'no-such-folder', 's.jsonl') } });
      assert.notEqual(child.stdout, '', 'no results: the child was ended after 30 s');
      assert.deepEqual(JSON.parse(child.stdout).results, unrecorded.results);
    });
});

test('two workers recording into one file write whole lines of one recorder', () => {
  const file = path.join(folder, 'workers.jsonl');
  const [rounds, size] = [10, 100000];
  const child = runChild('record-workers.js', [String(rounds), String(size)],
    { env: { ...process.env, KORRIN_RECORD: file } });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), [rounds * size, rounds * size]);
  const { headers, calls } = read(file);
  // KORRIN_RECORD starts one recording for the process, whichever thread loads korrin first.
  assert.equal(headers.length, 1);
  assert.deepEqual(calls.filter((call) => call.op === 'open').map((call) => call.opened), [1, 2]);
  const writes = calls.filter((call) => call.op === 'write');
  assert.equal(writes.length, 2 * rounds);
  const fills = new Map();
  for (const call of writes) {
    const fill = call.args.data.slice(0, 2);
    assert.equal(call.args.data, fill.repeat(size));
    assert.equal(call.written, size);
    fills.set(fill, (fills.get(fill) ?? 0) + 1);
  }
  assert.deepEqual([...fills.entries()].sort(), [['11', rounds], ['22', rounds]]);
});
