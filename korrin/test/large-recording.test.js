'use strict';
// A recording too large for one string: korrin-replay and replay() read it a
// line at a time. Its own file, since making and reading 570 MB takes a while.
const { test, before, after, beforeEach } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { korrin, sim, runChild } = require('../test-support/harness');

const korrinReplay = (args, options) => runChild(path.join('..', '..', 'bin', 'korrin-replay.js'), args, options);
let folder;

before(() => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-large-recording-'));
});
after(() => fs.rmSync(folder, { recursive: true, force: true }));
beforeEach(() => sim.reset());

const { header, line } = require('../test-support/recording-lines');

// 17 lines of a 16 MiB write each: more characters than a string can hold.
test('a recording over 512 MiB is read a line at a time by korrin-replay and replay()', async () => {
  const file = path.join(folder, 'large.jsonl');
  const size = 16 * 1024 * 1024;
  const lines = 17;
  const fd = fs.openSync(file, 'w');
  try {
    fs.writeSync(fd, `${header('1-big')}\n${line('1-big', { op: 'open', args: { index: 0 }, opened: 1 })}\n`);
    const big = Buffer.from(`${line('1-big', { op: 'write', conn: 1, args: { data: '' }, written: size })}\n`
      .replace('"data":""', `"data":"${'ab'.repeat(size)}"`));
    for (let i = 0; i < lines; i++) fs.writeSync(fd, big);
    fs.writeSync(fd, `${header('2-small')}\n${line('2-small', { op: 'getNumDevices', count: 1 })}\n`);
  } finally {
    fs.closeSync(fd);
  }
  try {
    assert.ok(fs.statSync(file).size > 0x1fffffe8, `${fs.statSync(file).size} bytes`);
    const child = korrinReplay(['--json', file], { timeout: 300000 });
    assert.equal(child.status, 0, child.stderr);
    const summary = JSON.parse(child.stdout);
    assert.deepEqual([summary.calls, summary.bytesWritten, summary.recorders.length], [lines + 2, lines * size, 2]);
    // replay() keeps only the calls it replays.
    const replay = sim.replay(file, { recorder: '2-small' });
    assert.equal(await korrin.getNumDevices(), 1);
    replay.verify();
  } finally {
    fs.rmSync(file, { force: true });
  }
});

