'use strict';
// The harness's second try of a spawn that the emulator failed, with a fake
// spawnSync: only a child that never ran, for a passing reason, is started
// again, once, and the output says so; every other outcome stands.
const { test } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { spawnSyncRetrying } = require('../test-support/spawn-retry');

// What spawnSync gives when the spawn itself fails with `code`.
const notStarted = (code) => ({
  pid: 0, status: null, signal: null, error: Object.assign(new Error(`spawnSync x ${code}`), { code }),
});
const ran = (status) => ({ pid: 42, status, signal: null, stdout: '', stderr: '' });
const timedOut = { pid: 42, status: null, signal: 'SIGTERM',
  error: Object.assign(new Error('spawnSync x ETIMEDOUT'), { code: 'ETIMEDOUT' }) };
const ranUnknown = { ...ran(1), error: Object.assign(new Error('odd'), { code: 'UNKNOWN' }) };

// Each row: what the fake spawnSync gives on each call, and how many calls
// the harness makes.
const cases = [
  ['a child that ran and passed', [ran(0)], 1],
  ['a child that ran and failed is a failure, not retried', [ran(1)], 1],
  ['a child that ran out of time is not retried', [timedOut], 1],
  ['an error with a process id (the child ran) is not retried', [ranUnknown], 1],
  ['a missing executable is not retried', [notStarted('ENOENT')], 1],
  ["the emulator's UNKNOWN is retried", [notStarted('UNKNOWN'), ran(0)], 2],
  ['EAGAIN is retried', [notStarted('EAGAIN'), ran(1)], 2],
  ['a second failure stands, and there is no third try',
    [notStarted('UNKNOWN'), notStarted('UNKNOWN'), ran(0)], 2],
];
for (const [name, outcomes, calls] of cases) {
  test(name, () => {
    const seen = [];
    const said = [];
    const fake = (...call) => {
      seen.push(call);
      return outcomes[seen.length - 1];
    };
    const options = { encoding: 'utf8' };
    const result = spawnSyncRetrying(fake, 'host.exe', ['a.js'], options, (text) => said.push(text));
    assert.equal(result, outcomes[calls - 1]);
    assert.deepEqual(seen, Array(calls).fill(['host.exe', ['a.js'], options]));
    assert.deepEqual(said, calls === 1 ? [] : [
      `spawn-retry: host.exe did not start (${outcomes[0].error.code}: ` +
      `${outcomes[0].error.message}); trying once more, as the emulator, not the program, failed\n`,
    ]);
  });
}
