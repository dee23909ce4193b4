'use strict';
// The recorder: every library call of the process, in the order in which the
// library ran them, written as whole lines without changing anything that the
// application or the library sees.
const { test, describe, before, after, beforeEach } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { korrin, sim, calls, runChild, repeats } = require('../test-support/harness');
const { parseRecording } = require('../js/recording-format');

const root = path.join(__dirname, '..', '..');
let folder;
let fileCount = 0;
const newFile = (name) => path.join(folder, `${++fileCount}-${name}.jsonl`);
const read = (file) => parseRecording(fs.readFileSync(file, 'utf8'), file);
// A recording's calls as [op, conn, args, status], the parts that replay checks.
const shape = (file) => read(file).calls.map(({ op, conn, args, status }) => [op, conn, args, status]);

before(() => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-recording-'));
});
after(() => fs.rmSync(folder, { recursive: true, force: true }));
beforeEach(() => sim.reset());

test('calls of two threads are recorded in the order the library ran them, and replay', () => {
  const file = newFile('interleaved');
  const live = runChild('interleaved-session.js', ['live', file]);
  assert.equal(live.status, 0, live.stderr);
  assert.deepEqual(shape(file), [
    ['getProductString', undefined, { index: 0, selector: 0 }, 0],
    ['getProductString', undefined, { index: 1, selector: 1 }, 0],
  ]);
  const replayed = runChild('interleaved-session.js', ['replay', file]);
  assert.equal(replayed.status, 0, replayed.stderr);
  assert.deepEqual(JSON.parse(replayed.stdout), JSON.parse(live.stdout));
});

describe('recording changes nothing', () => {
  // A session with scripted outcomes; returns what the application saw.
  async function session() {
    sim.scriptNext('get_library_version', { status: 2 });
    sim.scriptNext('get_product_string', { text: Buffer.from([0x41, 0xff, 0xe2, 0x82, 0x42]) });
    const seen = [];
    const note = (promise) => promise.then((value) => seen.push(Buffer.isBuffer(value) ? value.toString('hex') : value),
      (error) => seen.push([error.message, error.status]));
    await note(korrin.getDLLVersion());
    await note(korrin.getProductString(0, 1));
    const connection = await korrin.open(1);
    await note(connection.write(Buffer.from('ok')));
    await note(connection.read(2));
    await note(connection.close());
    return seen;
  }

  test('for the library (its journal and scripted outcomes) and for the application', async () => {
    const runs = [];
    for (const file of [null, newFile('unchanged')]) {
      sim.reset();
      if (file) korrin.record(file);
      const seen = await session();
      if (file) await korrin.stop();
      // Handles count on from one reset to the next: compare them by order.
      const handles = new Map();
      const journal = calls().map(([fn, args]) => [fn, 'handle' in args
        ? { ...args, handle: handles.get(args.handle) ?? handles.set(args.handle, handles.size).get(args.handle) }
        : args]);
      runs.push({ seen, journal });
    }
    assert.deepEqual(runs[1], runs[0]);
    assert.deepEqual(runs[0].seen[0], ['Failed to get DLL version: read error', 2]);
    // The text is what script got from the library's bytes, U+FFFD and all.
    const text = read(path.join(folder, `${fileCount}-unchanged.jsonl`)).calls[1].text;
    assert.equal(text, runs[0].seen[1]);
    assert.equal(text, 'A\ufffd\ufffdB');
  });

  test('under KORRIN_RECORD too, whose header asks the library nothing', () => {
    const file = newFile('from-environment');
    const plain = runChild('replay-session.js', ['live']);
    const recorded = runChild('replay-session.js', ['live'], { env: { ...process.env, KORRIN_RECORD: file } });
    assert.equal(recorded.status, 0, recorded.stderr);
    assert.deepEqual(JSON.parse(recorded.stdout).results, JSON.parse(plain.stdout).results);
    const { headers, calls: lines } = read(file);
    assert.equal(headers.length, 1);
    assert.equal('library' in headers[0], false);
    // The session's own first call is the first line.
    assert.equal(lines[0].op, 'getDLLVersion');
    assert.deepEqual(JSON.parse(recorded.stdout).results.length + 2, lines.length);
  });
});

test('record() takes a file name, and one recording at a time; stop() always resolves', async () => {
  for (const file of [undefined, '', 7]) {
    assert.throws(() => korrin.record(file), { name: 'TypeError', message: 'record: file must be a non-empty string' });
  }
  // The file is named as it was given.
  const file = path.relative(process.cwd(), newFile('busy'));
  korrin.record(file);
  assert.throws(() => korrin.record(newFile('other')),
    { name: 'Error', message: `korrin is already recording to ${file}; stop() it first` });
  assert.equal(await korrin.stop(), undefined);
  assert.equal(await korrin.stop(), undefined);
  // Stopped at once: the next recording may start before the file is closed.
  const next = newFile('next');
  korrin.record(next);
  const stopped = korrin.stop();
  korrin.record(next);
  await korrin.getNumDevices();
  await Promise.all([stopped, korrin.stop()]);
  assert.equal(read(next).headers.length, 2);
  assert.deepEqual(shape(next), [['getNumDevices', undefined, {}, 0]]);
  assert.deepEqual(shape(file), []);
  // A file that record() makes may be read and written by all whom the umask
  // allows, as one that Node.js makes.
  const made = newFile('mode');
  fs.writeFileSync(made, '');
  assert.equal(fs.statSync(file).mode & 0o777, fs.statSync(made).mode & 0o777);
});

test('stop() keeps the calls made before it, awaited or not, and none made after it resolved', async () => {
  const file = newFile('stop');
  korrin.record(file);
  const connection = await korrin.open(0);
  const pending = [korrin.getNumDevices(), connection.getPartNumber(), connection.write(Buffer.from('a'))];
  await korrin.stop();
  await korrin.getNumDevices();
  await connection.close();
  await Promise.all(pending);
  assert.deepEqual(shape(file).map(([op]) => op), ['open', 'getNumDevices', 'getPartNumber', 'write']);
});

test('a handle that the library gives again after a close is a new connection, and replays', async () => {
  const file = newFile('handle-again');
  const session = async () => {
    for (const text of ['one', 'two']) {
      const connection = await korrin.open(0);
      assert.equal(await connection.write(Buffer.from(text)), 3);
      await connection.close();
    }
  };
  korrin.record(file);
  for (let i = 0; i < 2; ++i) sim.scriptNext('open', { handle: 0x4000 });
  await session();
  await korrin.stop();
  assert.deepEqual(read(file).calls.map(({ op, conn, opened }) => [op, conn ?? opened]), [
    ['open', 1], ['write', 1], ['close', 1], ['open', 2], ['write', 2], ['close', 2],
  ]);
  sim.reset();
  const replay = sim.replay(file);
  await session();
  replay.verify();
  sim.reset();
});

test('functions taken out of the exports before recording are recorded', async () => {
  const { getNumDevices, open } = korrin;
  const file = newFile('destructured');
  korrin.record(file);
  await getNumDevices();
  const connection = await open(0);
  await connection.getPartNumber();
  await korrin.stop();
  assert.deepEqual(shape(file).map(([op, conn]) => [op, conn]),
    [['getNumDevices', undefined], ['open', undefined], ['getPartNumber', 1]]);
});

test('a second recording in one process knows only its own connections, and replays', async () => {
  // Both recordings go to one file.
  const file = newFile('twice');
  korrin.record(file);
  const old = await korrin.open(0);
  await korrin.stop();
  korrin.record(file);
  // The old Connection is not recorded, but still works.
  assert.equal(await old.write(Buffer.from('old')), 3);
  const connection = await korrin.open(1);
  await connection.write(Buffer.from('new'));
  await connection.close();
  await old.close();
  await korrin.stop();
  const { headers, calls: lines } = read(file);
  const ids = headers.map((header) => header.recorder);
  assert.equal(ids.length, 2);
  assert.notEqual(ids[0], ids[1]);
  assert.deepEqual(lines.map(({ rec, op, conn, args }) => [rec, op, conn, args]), [
    [ids[0], 'open', undefined, { index: 0 }],
    [ids[1], 'open', undefined, { index: 1 }],
    [ids[1], 'write', 1, { data: Buffer.from('new').toString('hex') }],
    [ids[1], 'close', 1, {}],
  ]);

  sim.reset();
  const replay = sim.replay(file, { recorder: ids[1] });
  const again = await korrin.open(1);
  assert.equal(await again.write(Buffer.from('new')), 3);
  await again.close();
  replay.verify();
});

test('two processes appending to one file each get a recorder of their own, replayed apart', async () => {
  const file = newFile('two-processes');
  const run = () => new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(root, 'korrin', 'test-support', 'replay-session.js'), 'live'],
      { env: { ...process.env, KORRIN_RECORD: file }, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('error', reject);
    child.on('close', (status) => (status === 0 ? resolve(out) : reject(new Error(`exit ${status}`))));
  });
  // At once where the system keeps each append whole. Under wine (where the
  // Windows stages run) append-only handles of two processes can lose a line
  // to each other, so there the two run one after the other.
  const outputs = process.platform === 'win32' ? [await run(), await run()] : await Promise.all([run(), run()]);
  const { headers, calls: lines } = read(file);
  assert.equal(headers.length, 2);
  assert.notEqual(headers[0].recorder, headers[1].recorder);
  for (const [i, { recorder }] of headers.entries()) {
    assert.equal(lines.filter((line) => line.rec === recorder).length,
      JSON.parse(outputs[i]).results.length + 2);
    // The test picks a process's calls by its recorder's id.
    const replayed = runChild('replay-session.js', ['replay', file, '', recorder]);
    assert.equal(replayed.status, 0, replayed.stderr);
    assert.deepEqual(JSON.parse(replayed.stdout).results, JSON.parse(outputs[0]).results);
  }
  assert.throws(() => sim.replay(file, { recorder: 'nobody' }),
    { message: new RegExp(`^replay: ${escape(file)} holds no recorder "nobody" \\(it holds "${headers[0].recorder}", "${headers[1].recorder}"\\)$`) });
});

function escape(text) {
  return text.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');
}

describe('a recording that a writer left with an incomplete last line', () => {
  let file;
  let whole;
  before(async () => {
    file = newFile('torn');
    korrin.record(file);
    await korrin.getNumDevices();
    await korrin.setTimeouts(5, 6);
    await korrin.stop();
    whole = fs.readFileSync(file, 'utf8');
    // The last line stops in the middle, as a full disk leaves it.
    fs.writeFileSync(file, whole.slice(0, whole.lastIndexOf('\n', whole.length - 2) + 20));
  });

  test('is replayed up to that line, with a warning', async () => {
    const warnings = [];
    const listener = (warning) => warnings.push(warning);
    process.on('warning', listener);
    try {
      const replay = sim.replay(file);
      await korrin.getNumDevices();
      replay.verify();
      await new Promise(setImmediate);
    } finally {
      process.off('warning', listener);
    }
    assert.deepEqual(warnings.map((w) => [w.name, w.message]), [['KorrinRecordingWarning',
      `${file} line 3: an incomplete line (its writer stopped in the middle of it), or not a JSON object; ` +
      'it is left out']]);
  });

  test('is summarised by korrin-replay up to that line, with a warning', () => {
    const child = runChild(path.join('..', '..', 'bin', 'korrin-replay.js'), ['--json', file]);
    assert.equal(child.status, 0, child.stderr);
    assert.equal(JSON.parse(child.stdout).calls, 1);
    assert.equal(child.stderr, `korrin-replay: warning: ${file} line 3: an incomplete line ` +
      '(its writer stopped in the middle of it), or not a JSON object; it is left out\n');
  });

  test('gets a later recording on a new line, and both read', async () => {
    const copy = newFile('torn-then-more');
    fs.copyFileSync(file, copy);
    korrin.record(copy);
    await korrin.getNumDevices();
    await korrin.stop();
    // The torn line is ended first: the new header starts a line of its own.
    assert.equal(fs.readFileSync(copy, 'utf8').startsWith(`${fs.readFileSync(file, 'utf8')}\n{`), true);
    const { headers, calls: lines, warnings } = read(copy);
    assert.equal(headers.length, 2);
    assert.deepEqual(lines.map((line) => [line.rec, line.op]),
      [[headers[0].recorder, 'getNumDevices'], [headers[1].recorder, 'getNumDevices']]);
    assert.equal(warnings.length, 1);
    assert.match(warnings[0], / line 3: an incomplete line/);
  });
});

test('exiting with calls queued while recording ends with the script\'s code; the file reads', () => {
  // The worker thread records on while exit() tears the process down; lines
  // of large writes take long to make, short ones come often.
  for (let run = 0; run < repeats(40); ++run) {
    const file = newFile('exit');
    const mode = run % 2 === 0 ? 'recorded' : 'recorded-writes';
    const child = runChild('exit-while-pending.js', [mode, '7', file]);
    assert.deepEqual([child.status, child.signal], [7, null], `run ${run} (${mode}): ${child.stderr}`);
    assert.equal(child.stderr, '', `run ${run} (${mode})`);
    // At worst the last line stops in the middle; every other is whole and
    // names the recorder.
    const lines = fs.readFileSync(file, 'utf8').split('\n');
    const last = lines.pop();
    if (last !== '') assert.throws(() => JSON.parse(last), SyntaxError, `run ${run}: ${last.slice(0, 80)}`);
    const [header, ...calls] = lines.map((line) => JSON.parse(line));
    assert.equal(header.format, 'korrin-recording');
    for (const call of calls) assert.equal(call.rec, header.recorder, `run ${run}`);
    fs.rmSync(file);
  }
});

test('under KORRIN_RECORD, the first call of every worker is recorded, whichever loads korrin first', () => {
  // No thread of the process loads korrin before the workers, which start at once.
  for (let run = 0; run < repeats(20); ++run) {
    const file = newFile('workers-first-call');
    const child = runChild('record-workers.js', ['1', '1', '4'],
      { env: { ...process.env, KORRIN_RECORD: file } });
    assert.equal(child.status, 0, child.stderr);
    const { headers, calls: lines } = read(file);
    assert.equal(headers.length, 1);
    assert.deepEqual(lines.filter((call) => call.op === 'open').map((call) => call.opened),
      [1, 2, 3, 4], `run ${run}`);
  }
});

test('korrin loads and records where SharedArrayBuffer is missing', () => {
  const file = newFile('no-shared-memory');
  const child = runChild('record-without-shared-memory.js', [file]);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, 'done');
  assert.deepEqual(shape(file), [['getNumDevices', undefined, {}, 0]]);
});

test('a transfer too large to record is noted by its size, and its result stands', async () => {
  // One byte more than a line takes.
  const size = 16 * 1024 * 1024 + 1;
  const file = newFile('too-large');
  korrin.record(file);
  const recorded = await korrin.open(0);
  sim.scriptNext('read', { data: Buffer.alloc(size, 0x5a) });
  const data = await recorded.read(size);
  assert.equal(data.length, size);
  assert.equal(data[size - 1], 0x5a);
  await recorded.close();
  await korrin.stop();
  const { calls: lines } = read(file);
  assert.equal(lines[1].op, 'read');
  assert.deepEqual(lines[1].tooLarge, { data: size });
  assert.equal('data' in lines[1], false);
  assert.equal(lines[2].op, 'close');
  const summary = runChild(path.join('..', '..', 'bin', 'korrin-replay.js'), ['--json', file]);
  assert.equal(summary.status, 0, summary.stderr);
  assert.equal(JSON.parse(summary.stdout).bytesRead, size);
});

describe('the commands', () => {
  const command = (name) => path.join(root, 'bin', name);

  test('korrin-replay --version prints the package version', () => {
    const child = runChild(path.join('..', '..', 'bin', 'korrin-replay.js'), ['--version']);
    assert.equal(child.status, 0, child.stderr);
    assert.equal(child.stdout, `${require('../../package.json').version}\n`);
  });

  // [command and arguments] whose output is closed before they write it.
  const CLOSED = [
    ['korrin-replay.js', [path.join(__dirname, 'fixtures', 'session.jsonl')]],
    ['korrin-list.js', ['--version']],
    ['korrin-list.js', ['--simulator']],
  ];
  for (const [name, args] of CLOSED) {
    test(`${name} ${args.map((arg) => path.basename(arg)).join(' ')}: ends quietly with status 0 ` +
      'when its output is closed', async () => {
      const child = spawn(process.execPath, [command(name), ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
      child.stdout.destroy();
      let stderr = '';
      child.stderr.on('data', (chunk) => { stderr += chunk; });
      const status = await new Promise((resolve) => child.on('close', resolve));
      assert.deepEqual([status, stderr], [0, '']);
    });
  }
});
