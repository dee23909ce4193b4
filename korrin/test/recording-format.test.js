'use strict';
// The reader of recordings on its own: which lines it takes, which it leaves
// out with a warning, and lines that cross the pieces it reads a file in.
const { test, before, after } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseRecording, readRecording } = require('../js/recording-format');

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
