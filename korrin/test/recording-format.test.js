'use strict';
// The reader of recordings on its own: which lines it takes, which it leaves
// out with a warning, and lines that cross the pieces it reads a file in.
const { test, before, after } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describeBytes, describeCall, parseRecording, readRecording } = require('../js/recording-format');

let folder;
before(() => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-recording-format-'));
});
after(() => fs.rmSync(folder, { recursive: true, force: true }));

const header = (recorder) => JSON.stringify({ format: 'korrin-recording', version: 2, recorder, package: '4.0.0' });
const call = (rec, count) => JSON.stringify({ rec, t: 0, ms: 0, op: 'getNumDevices', args: {}, status: 0, count });
const LEFT_OUT = 'an incomplete line (its writer stopped in the middle of it), or not a JSON object; it is left out';
const glued = (at) => `an incomplete line (its writer stopped in the middle of it) that another line continues; ` +
  `its first ${at} characters are left out`;

test('takes whole lines, leaves out each damaged one with a warning, and finds a whole line after a fragment', () => {
  const fragment = call('1-a', 7).slice(0, 25);
  // [text, the counts of the calls taken, [line, warning] of the lines left out]
  const CASES = [
    [`\ufeff${header('1-a')}\r\n\r\n \t\n${call('1-a', 1)}\r\n`, [1], []],
    [`${header('1-a')}\n${call('1-a', 1)}\n${call('1-a', 2).slice(0, 20)}`, [1], [[3, LEFT_OUT]]],
    [`${header('1-a')}\n${call('1-a', 1)}`, [1], []],
    // A blank first line: the file's first byte is a line break.
    [`\n${header('1-a')}\n${call('1-a', 1)}\n`, [1], []],
    [`${header('1-a')}\n${header('2-b')}\n${fragment}${call('2-b', 2)}\n${call('1-a', 3)}\n`, [2, 3],
      [[3, glued(25)]]],
    // A fragment that holds a `{"` of its own before the whole line.
    [`${header('1-a')}\n{"rec":{"x${call('1-a', 4)}\n`, [4], [[2, glued(10)]]],
    [`${header('1-a')}\n7\n[1]\nnull\n"text"\n{"a"\n${call('1-a', 5)}\n`, [5],
      [[2, LEFT_OUT], [3, LEFT_OUT], [4, LEFT_OUT], [5, LEFT_OUT], [6, LEFT_OUT]]],
  ];
  CASES.forEach(([text, counts, leftOut], i) => {
    const file = path.join(folder, `case-${i}.jsonl`);
    fs.writeFileSync(file, text);
    const fromText = parseRecording(text, file);
    const streamed = [];
    const fromFile = readRecording(file, (entry) => streamed.push(entry));
    for (const [name, { calls = streamed, warnings, skipped }] of [['text', fromText], ['file', fromFile]]) {
      assert.deepEqual(calls.map((entry) => entry.count), counts, `case ${i} (${name})`);
      assert.deepEqual(warnings, leftOut.map(([number, warning]) => `${file} line ${number}: ${warning}`),
        `case ${i} (${name})`);
      assert.equal(skipped, leftOut.length, `case ${i} (${name})`);
    }
    assert.deepEqual(fromFile.headers, fromText.headers);
  });
});

test('a line longer than a piece, and a character split between two pieces, are read whole', () => {
  const file = path.join(folder, 'pieces.jsonl');
  const line = (value) => JSON.stringify({
    rec: '1-a', t: 0, ms: 0, op: 'getProductString', args: { index: 0, selector: 0 }, status: 0, text: value,
  });
  // The file is read in pieces of 4 MiB: the first line's first 'é' takes
  // the last byte of the first piece and the first of the second; the second
  // line spans more than a whole piece.
  const first = `${header('1-a')}\n`;
  const before = Buffer.byteLength(`${first}${line('').slice(0, -2)}`);
  const values = [`${'x'.repeat((4 << 20) - before - 1)}${'é'.repeat(10)}`, 'é'.repeat(5 << 20)];
  fs.writeFileSync(file, `${first}${values.map(line).join('\n')}\n`);
  const texts = [];
  readRecording(file, (entry) => texts.push(entry.text));
  assert.equal(texts.length, 2);
  texts.forEach((value, i) => assert.ok(value === values[i], `line ${i + 2}: ${value.length} characters`));
  assert.equal(fs.readFileSync(file).subarray((4 << 20) - 1, (4 << 20) + 1).toString(), 'é');
});

test('checks each field by its kind, at the limits of the kind', () => {
  const file = path.join(folder, 'kinds.jsonl');
  const take = (fields) => parseRecording(`${header('1-a')}\n${JSON.stringify({
    rec: '1-a', t: 0, ms: 0, args: {}, status: 0, ...fields,
  })}\n`, file).calls;
  const open = (index) => ({ op: 'open', args: { index }, opened: 1 });
  const flush = (first) => ({ op: 'flush', conn: 1, args: { first, second: 0 } });
  const read = (fields) => ({ op: 'read', conn: 1, args: { size: 4 }, ...fields });
  // [the fields of a call line that the reader takes, or [fields, its message] for one it refuses]
  const CASES = [
    open(0xffffffff), [open(0x100000000), 'args.index is 4294967296, not u32'],
    [open(-1), 'args.index is -1, not u32'], [open(1.5), 'args.index is 1.5, not u32'],
    flush(255), [flush(256), 'args.first is 256, not u8'], [flush(-1), 'args.first is -1, not u8'],
    [flush(0.5), 'args.first is 0.5, not u8'],
    { ...open(0), status: -0x80000000 }, [{ ...open(0), status: -0x80000001 }, 'status is -2147483649, not i32'],
    { ...open(0), status: 0x7fffffff }, [{ ...open(0), status: 0x80000000 }, 'status is 2147483648, not i32'],
    read({ data: '0a1b' }), [read({ data: 'abc' }), 'data is "abc", not hex'], [read({ data: 'AB' }), 'data is "AB", not hex'],
    // Bytes given by their count alone; a failed call gives no result to check.
    read({ tooLarge: { data: 20000000 } }), read({ status: 13, message: 'Failed to read buffer: read timed out' }),
    [read({ tooLarge: [], data: '' }), 'tooLarge is [], not an object'],
    [read({ tooLarge: 5, data: '' }), 'tooLarge is 5, not an object'],
    // Only bytes can be too many: a count named there is checked all the same.
    [{ ...read({ tooLarge: { size: 5 } }), args: { size: -1 } }, 'args.size is -1, not u32'],
    [{ ...open(0), op: ['open'] }, 'unknown operation ["open"]'],
    [{ ...read({ data: '' }), conn: undefined }, 'conn is undefined, not u32'],
    [{ op: 'getProductString', args: { index: 0, selector: 0 }, text: 7 }, 'text is 7, not text'],
    [{ ...open(0), t: -1 }, 't must be a number of milliseconds, not -1'],
    [{ ...open(0), ms: '1' }, 'ms must be a number of milliseconds, not "1"'],
  ];
  for (const entry of CASES) {
    const [fields, message] = Array.isArray(entry) ? entry : [entry];
    if (message === undefined) assert.equal(take(fields).length, 1, JSON.stringify(fields));
    else assert.throws(() => take(fields), { message: `${file} line 2: ${message}` }, JSON.stringify(fields));
  }
});

test('refuses a bad value in each field of each operation', () => {
  const file = path.join(folder, 'fields.jsonl');
  const take = (fields) => parseRecording(`${header('1-a')}\n${JSON.stringify({
    rec: '1-a', t: 0, ms: 0, status: 0, ...fields,
  })}\n`, file).calls;
  // [a good call, the field to spoil (args.NAME or NAME), the kind the message names]
  const CASES = [
    [{ op: 'getNumDevices', args: {}, count: 1 }, 'count', 'u32'],
    [{ op: 'getProductString', args: { index: 0, selector: 0 }, text: 'x' }, 'args.index', 'u32'],
    [{ op: 'getProductString', args: { index: 0, selector: 0 }, text: 'x' }, 'args.selector', 'u32'],
    [{ op: 'setTimeouts', args: { first: 1, second: 1 } }, 'args.first', 'u32'],
    [{ op: 'setTimeouts', args: { first: 1, second: 1 } }, 'args.second', 'u32'],
    [{ op: 'open', args: { index: 0 }, opened: 1 }, 'opened', 'u32'],
    [{ op: 'getDLLVersion', args: {}, high: 1, low: 2 }, 'high', 'u32'],
    [{ op: 'getDLLVersion', args: {}, high: 1, low: 2 }, 'low', 'u32'],
    [{ op: 'write', conn: 1, args: { data: '00' }, written: 1 }, 'args.data', 'hex'],
    [{ op: 'write', conn: 1, args: { data: '00' }, written: 1 }, 'written', 'u32'],
    [{ op: 'flush', conn: 1, args: { first: 0, second: 0 } }, 'args.second', 'u8'],
    [{ op: 'getPartNumber', conn: 1, args: {}, part: 1 }, 'part', 'u8'],
  ];
  for (const [good, field, kind] of CASES) {
    assert.equal(take(good).length, 1, JSON.stringify(good));
    const bad = structuredClone(good);
    if (field.startsWith('args.')) bad.args[field.slice(5)] = -1;
    else bad[field] = -1;
    assert.throws(() => take(bad), { message: `${file} line 2: ${field} is -1, not ${kind}` }, JSON.stringify(bad));
  }
});

test('describes bytes and calls as the replay\'s messages show them', () => {
  const bytes = (count) => 'ab'.repeat(count);
  // [description, expected]
  const CASES = [
    [describeBytes(''), '0 bytes'],
    [describeBytes('ab'), '1 byte ab'],
    [describeBytes(bytes(16)), `16 bytes ${bytes(16)}`],
    [describeBytes(bytes(17)), `17 bytes ${bytes(16)}…`],
    // The start of the bytes and their count.
    [describeBytes(bytes(2), 1000), `1000 bytes ${bytes(2)}…`],
    [describeCall('getNumDevices'), 'getNumDevices()'],
    [describeCall('open', null, { index: 2 }), 'open(index 2)'],
    [describeCall('flush', 3, { first: 1, second: 0 }), 'flush(connection 3, first 1, second 0)'],
    [describeCall('write', 1, { data: '6869' }), 'write(connection 1, 2 bytes 6869)'],
  ];
  for (const [got, expected] of CASES) assert.equal(got, expected);
});

test('refuses a header without a recorder, and names the version of korrin it cannot read', () => {
  const file = path.join(folder, 'headers.jsonl');
  const { recorder: _, ...anonymous } = JSON.parse(header('1-a'));
  const { package: _p, ...unknown } = JSON.parse(header('1-a'));
  // [header, message]
  const CASES = [
    [anonymous, 'the header names no recorder'],
    [{ ...unknown, version: 3 }, 'the recording\'s format version is 3; this korrin reads versions 1 and 2 ' +
      '(the recording was made by korrin of an unknown version)'],
  ];
  for (const [fields, message] of CASES) {
    assert.throws(() => parseRecording(`${JSON.stringify(fields)}\n`, file), { message: `${file} line 1: ${message}` });
  }
});

test('closes the file it read, also when the file is no recording',
  { skip: process.platform !== 'linux' && 'open files are counted in /proc/self/fd' }, () => {
    const good = path.join(folder, 'closed.jsonl');
    const bad = path.join(folder, 'closed-bad.jsonl');
    fs.writeFileSync(good, `${header('1-a')}\n${call('1-a', 1)}\n`);
    fs.writeFileSync(bad, '{"format":"other"}\n');
    const open = () => fs.readdirSync('/proc/self/fd').length;
    const before = open();
    for (let i = 0; i < 20; i++) {
      readRecording(good, () => {});
      assert.throws(() => readRecording(bad, () => {}), /the format is "other"/);
    }
    assert.equal(open(), before);
  });
