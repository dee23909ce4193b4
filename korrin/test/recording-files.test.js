'use strict';
// Recordings as files a team keeps: read a line at a time whatever their
// size, a damaged line costing that line alone, what editors leave accepted;
// record() starting a file afresh; korrin-replay --scrub making a copy fit
// to share that still replays.
const { test, describe, before, after, beforeEach } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { korrin, sim, runChild } = require('../test-support/harness');
const { parseRecording } = require('../js/recording-format');

const korrinReplay = (args, options) => runChild(path.join('..', '..', 'bin', 'korrin-replay.js'), args, options);
let folder;
let fileCount = 0;
const newFile = (name) => path.join(folder, `${++fileCount}-${name}.jsonl`);

before(() => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-recording-files-'));
});
after(() => fs.rmSync(folder, { recursive: true, force: true }));
beforeEach(() => sim.reset());

const { header, line } = require('../test-support/recording-lines');
const hex = (text) => Buffer.from(text).toString('hex');

// Replays `file` (with `options`), makes the calls and returns the warnings
// emitted, each of the kind that a program can pick out by its name.
async function replayWarnings(file, options, calls) {
  const warnings = [];
  const listener = (warning) => {
    warnings.push(warning.message);
    if (warning.name !== 'KorrinRecordingWarning') warnings.push(`a warning named ${warning.name}`);
  };
  process.on('warning', listener);
  try {
    const replay = sim.replay(file, options);
    await calls();
    replay.verify();
    await new Promise(setImmediate);
  } finally {
    process.off('warning', listener);
  }
  return warnings;
}

test('a byte-order mark, blank lines and CRLF line breaks are accepted without a warning', async () => {
  const file = newFile('edited');
  fs.writeFileSync(file, `\ufeff${header('1-a')}\r\n\r\n   \n${line('1-a', { op: 'getNumDevices', count: 3 })}\r\n\n`);
  const warnings = await replayWarnings(file, {}, async () => assert.equal(await korrin.getNumDevices(), 3));
  assert.deepEqual(warnings, []);
  const summary = korrinReplay(['--json', file]);
  assert.deepEqual([summary.status, summary.stderr], [0, '']);
  assert.deepEqual([JSON.parse(summary.stdout).calls, JSON.parse(summary.stdout).skippedLines], [1, 0]);
});

describe('a line torn mid-file, glued to another recorder\'s whole line', () => {
  // Recorder 1-a was killed while writing its open; recorder 2-b's next line
  // landed right after the fragment; a line of garbage follows later.
  const torn = line('1-a', { op: 'open', args: { index: 0 }, opened: 1 });
  let file;
  before(() => {
    file = path.join(folder, 'torn.jsonl');
    fs.writeFileSync(file, [
      header('1-a'), header('2-b'),
      line('1-a', { op: 'getNumDevices', count: 2 }),
      torn.slice(0, 30) + line('2-b', { op: 'open', args: { index: 1 }, opened: 1 }),
      line('2-b', { op: 'write', conn: 1, args: { data: hex('hi') }, written: 2 }),
      'x{"y',
      line('2-b', { op: 'close', conn: 1 }),
    ].map((text) => `${text}\n`).join(''));
  });
  const WARNINGS = (name) => [
    `${name} line 4: an incomplete line (its writer stopped in the middle of it) that another line continues; ` +
      'its first 30 characters are left out',
    `${name} line 6: an incomplete line (its writer stopped in the middle of it), or not a JSON object; ` +
      'it is left out',
  ];

  test('replay(file, { recorder }) of the intact recorder works, with a warning for each line', async () => {
    const warnings = await replayWarnings(file, { recorder: '2-b' }, async () => {
      const connection = await korrin.open(1);
      assert.equal(await connection.write(Buffer.from('hi')), 2);
      await connection.close();
    });
    assert.deepEqual(warnings, WARNINGS(file));
  });

  test('korrin-replay summarises the rest and says how many lines it left out', () => {
    const text = korrinReplay([file]);
    assert.equal(text.status, 0, text.stderr);
    assert.equal(text.stderr, WARNINGS(file).map((warning) => `korrin-replay: warning: ${warning}\n`).join(''));
    assert.match(text.stdout, /^.*: 4 calls by 2 recorders\n/);
    assert.match(text.stdout, /\nbytes read: 0, bytes written: 2\nlines left out: 2 \(see the warnings on stderr\)\n$/);
    const json = JSON.parse(korrinReplay(['--json', file]).stdout);
    assert.deepEqual([json.calls, json.skippedLines], [4, 2]);
  });
});

test('korrin-replay counts the bytes that a short write wrote, not those it was given', () => {
  const file = newFile('short-write');
  fs.writeFileSync(file, [
    header('1-a'), line('1-a', { op: 'open', args: { index: 0 }, opened: 1 }),
    line('1-a', { op: 'write', conn: 1, args: { data: hex('12345678') }, written: 3 }),
    line('1-a', { op: 'write', conn: 1, args: { data: hex('1234') }, status: 14, message: 'Failed to write buffer: write timed out' }),
  ].map((text) => `${text}\n`).join(''));
  const text = korrinReplay([file]);
  assert.match(text.stdout, /\nbytes read: 0, bytes written: 3\n$/);
  assert.equal(JSON.parse(korrinReplay(['--json', file]).stdout).bytesWritten, 3);
});

test('record(file, { overwrite: true }) starts the file afresh; without it, appends', async () => {
  const file = newFile('overwrite');
  // [options, the headers in the file after the second recording]
  const CASES = [[{ overwrite: true }, 1], [{}, 2], [{ overwrite: false }, 3]];
  fs.writeFileSync(file, 'left from an earlier run\n');
  for (const [options, headers] of CASES) {
    korrin.record(file, options);
    await korrin.getNumDevices();
    await korrin.stop();
    const recording = parseRecording(fs.readFileSync(file, 'utf8'), file);
    assert.deepEqual([recording.headers.length, recording.calls.length, recording.skipped], [headers, headers, 0],
      JSON.stringify(options));
  }
  // A record() that throws because the process records already leaves the file alone.
  korrin.record(file);
  try {
    assert.throws(() => korrin.record(file, { overwrite: true }), /already recording/);
  } finally {
    await korrin.stop();
  }
  assert.equal(parseRecording(fs.readFileSync(file, 'utf8'), file).headers.length, 4);
  // KORRIN_RECORD appends.
  const child = runChild('replay-session.js', ['live'], { env: { ...process.env, KORRIN_RECORD: file } });
  assert.equal(child.status, 0, child.stderr);
  assert.equal(parseRecording(fs.readFileSync(file, 'utf8'), file).headers.length, 5);
  // [options, TypeError message]; `true` is what a caller who meant { overwrite: true } passes.
  const WRONG = [
    [null, 'record: options must be an object'],
    [true, 'record: options must be an object'],
    [{ overwrite: 1 }, 'record: options.overwrite must be a boolean'],
  ];
  for (const [options, message] of WRONG) assert.throws(() => korrin.record(file, options), { name: 'TypeError', message });
});

describe('korrin-replay --scrub', () => {
  const secret = 'secret-payload';
  let file;
  let copy;
  let child;
  // The program: it reads product strings and data but depends on neither.
  const program = async () => {
    const serial = await korrin.getProductString(0, 0);
    const connection = await korrin.open(0);
    await connection.write(Buffer.from('ping'));
    const answer = await connection.read(64);
    await connection.close();
    return [serial, answer.length];
  };
  before(async () => {
    sim.reset();
    file = newFile('to-scrub');
    copy = newFile('scrubbed');
    korrin.record(file, { overwrite: true });
    sim.scriptNext('read', { data: Buffer.from(secret) });
    await program();
    await korrin.getProductString(0, 0);
    await korrin.stop();
    child = korrinReplay(['--scrub', file, copy]);
  });

  test('replaces product strings and bytes read by stand-ins of the same length, and says so', () => {
    assert.equal(child.status, 0, child.stderr);
    assert.equal(child.stdout, `${copy}: 2 product strings and 1 read of ${file} replaced by stand-ins of the ` +
      'same length; the bytes written are kept. It replays against the same program as long as the program ' +
      'does not depend on the values replaced.\n');
    const original = parseRecording(fs.readFileSync(file, 'utf8'), file);
    const scrubbed = parseRecording(fs.readFileSync(copy, 'utf8'), copy);
    const text = fs.readFileSync(copy, 'utf8');
    assert.equal(text.includes(hex(secret)), false);
    const [first, second] = scrubbed.calls.filter((call) => call.op === 'getProductString').map((call) => call.text);
    const serial = original.calls.find((call) => call.op === 'getProductString').text;
    assert.equal(text.includes(serial), false);
    // Same length; equal values stay equal.
    assert.deepEqual([first.length, first === second], [serial.length, true]);
    const read = scrubbed.calls.find((call) => call.op === 'read');
    assert.equal(read.data.length, hex(secret).length);
    // Everything else is as it was.
    const rest = ({ line: _, text: _t, data: _d, ...fields }) => fields;
    assert.deepEqual(scrubbed.calls.map(rest), original.calls.map(rest));
    assert.deepEqual(scrubbed.headers, original.headers);
    assert.deepEqual(scrubbed.warnings, []);
  });

  test('gives the same copy every time', () => {
    const again = newFile('scrubbed-again');
    assert.equal(korrinReplay(['--scrub', file, again]).status, 0);
    assert.equal(fs.readFileSync(again, 'utf8'), fs.readFileSync(copy, 'utf8'));
  });

  test('the copy replays against the same program', async () => {
    const replay = sim.replay(copy);
    const [serial, answered] = await program();
    await korrin.getProductString(0, 0);
    replay.verify();
    assert.deepEqual([serial.length, answered], [6, secret.length]);
  });

  test('leaves a damaged line out and says so; failed calls and long values are handled', () => {
    // A torn line glued to the next header, a failed product string (no text
    // to replace), a failed read, and a read longer than one stand-in block.
    const long = 'ab'.repeat(40);
    const damaged = newFile('damaged');
    fs.writeFileSync(damaged, [
      header('1-a'),
      line('1-a', { op: 'getProductString', args: { index: 0, selector: 0 }, text: 'KS0000' }),
      `{"rec":"1-a","t":${header('2-b')}`,
      line('2-b', { op: 'getProductString', args: { index: 1, selector: 0 }, status: 2, message: 'no device' }),
      line('2-b', { op: 'open', args: { index: 0 }, opened: 1 }),
      line('2-b', { op: 'read', conn: 1, args: { size: 64 }, status: 4, message: 'timed out' }),
      '',
      line('2-b', { op: 'read', conn: 1, args: { size: 64 }, data: hex(long) }),
      line('2-b', { op: 'read', conn: 1, args: { size: 64 }, tooLarge: { data: 20000000 } }),
    ].map((text) => `${text}\n`).join(''));
    const out = newFile('damaged-scrubbed');
    const scrubbed = korrinReplay(['--scrub', damaged, out]);
    assert.equal(scrubbed.status, 0, scrubbed.stderr);
    assert.equal(scrubbed.stdout, `${out}: 1 product string and 1 read of ${damaged} replaced by stand-ins of ` +
      'the same length, 1 line left out; the bytes written are kept. It replays against the same program as ' +
      'long as the program does not depend on the values replaced.\n');
    assert.match(scrubbed.stderr, new RegExp(`^korrin-replay: warning: .* line 3: `));
    const original = parseRecording(fs.readFileSync(damaged, 'utf8'), damaged);
    const copy = parseRecording(fs.readFileSync(out, 'utf8'), out);
    assert.deepEqual(copy.headers, original.headers);
    assert.deepEqual(copy.warnings, []);
    const [, failed, opened, failedRead, read, tooLarge] = copy.calls;
    const [, ...unchanged] = original.calls;
    const fields = ({ line: _, ...rest }) => rest;
    assert.deepEqual([failed, opened, failedRead, tooLarge].map(fields),
      [...unchanged.slice(0, 3), unchanged[4]].map(fields));
    assert.equal(read.data.length, hex(long).length);
    assert.equal(read.data.includes(hex('abab')), false);
    // Every 32-byte block of a long stand-in is a stand-in of its own.
    assert.notEqual(read.data.slice(0, 64), read.data.slice(64, 128));
  });

  test('counts in its report as many reads and lines left out as there were, in the plural', () => {
    const file = newFile('plural');
    fs.writeFileSync(file, [
      header('1-a'), line('1-a', { op: 'open', args: { index: 0 }, opened: 1 }), '{"rec"',
      line('1-a', { op: 'read', conn: 1, args: { size: 8 }, data: hex('one') }), '[]',
      line('1-a', { op: 'read', conn: 1, args: { size: 8 }, data: hex('two') }),
    ].map((text) => `${text}\n`).join(''));
    const out = newFile('plural-scrubbed');
    const scrubbed = korrinReplay(['--scrub', file, out]);
    assert.equal(scrubbed.status, 0, scrubbed.stderr);
    assert.equal(scrubbed.stdout, `${out}: 0 product strings and 2 reads of ${file} replaced by stand-ins of ` +
      'the same length, 2 lines left out; the bytes written are kept. It replays against the same program as ' +
      'long as the program does not depend on the values replaced.\n');
  });

  test('holds a few lines in memory at a time, however long the recording', {
    skip: process.platform === 'win32' && 'the same JavaScript as here; 64 MB under emulation takes minutes',
  }, () => {
    // 1024 reads of 32 KiB: 64 MB of lines, twice the heap the command gets.
    const big = newFile('big');
    const fd = fs.openSync(big, 'w');
    fs.writeSync(fd, `${header('1-a')}\n${line('1-a', { op: 'open', args: { index: 0 }, opened: 1 })}\n`);
    const read = `${line('1-a', { op: 'read', conn: 1, args: { size: 32768 }, data: 'ab'.repeat(32768) })}\n`;
    for (let i = 0; i < 1024; i++) fs.writeSync(fd, read);
    fs.closeSync(fd);
    const out = newFile('big-scrubbed');
    const scrubbed = korrinReplay(['--scrub', big, out],
      { nodeFlags: ['--max-old-space-size=32'], timeout: 120000 });
    assert.equal(scrubbed.status, 0, scrubbed.stderr);
    assert.match(scrubbed.stdout, /: 0 product strings and 1,024 reads of /);
  });

  test('refuses to write over the recording itself, and wrong usage', () => {
    const same = korrinReplay(['--scrub', file, file]);
    assert.deepEqual([same.status, same.stderr],
      [1, `korrin-replay: ${file} is the recording itself; name another file for the copy\n`]);
    assert.equal(korrinReplay(['--scrub', file]).status, 2);
    assert.equal(korrinReplay(['--scrub', '--json', file, copy]).status, 2);
  });
});
