'use strict';
// How the process ends around outstanding requests, each in a child process.
const { test } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { runChild, repeats } = require('../test-support/harness');

test('a pending request alone keeps the process alive until it settles', () => {
  const child = runChild('keep-alive.js');
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, 'rejected: Failed to read buffer: read timed out\n');
});

test('exiting with jobs waiting or blocked in the library ends with the script\'s code', () => {
  const cases = [['blocked', 7], ['blocked', 0], ['waiting', 3], ['waiting', 0]];
  for (let round = 0; round < repeats(5); ++round) {
    for (const [mode, code] of cases) {
      const child = runChild('exit-while-pending.js', [mode, String(code)]);
      assert.equal(child.status, code, `${mode} ${code}: ${child.stderr}`);
      assert.equal(child.stderr, '', `${mode} ${code}`);
    }
  }
});

test('an uncaught exception while a read is blocked ends the process with code 1', () => {
  const child = runChild('exit-while-pending.js', ['throw']);
  assert.equal(child.status, 1);
  assert.match(child.stderr, /Error: deliberate/);
});
