'use strict';
// The suite's runner, on a copy of it whose test folder holds two fixture
// files: one that passes and one that never ends and has started a process
// of its own.
const { test } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const support = path.join(__dirname, '..', 'test-support');

// Whether process `pid` runs: a zombie that no one has reaped yet does not.
function running(pid) {
  try {
    process.kill(pid, 0);
  } catch (error) {
    return error.code !== 'ESRCH';
  }
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0] !== 'Z';
  } catch {
    return false;
  }
}

// Waits up to five seconds for process `pid` to end (a kill takes effect a
// moment after it is sent); returns whether it still runs.
async function stillRunning(pid) {
  for (const until = Date.now() + 5000; running(pid) && Date.now() < until;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return running(pid);
}

// Makes a copy of the runner whose test folder holds the two fixture files;
// calls `use(scratch)` and removes the copy.
async function withRunnerCopy(use) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-run-suite-'));
  try {
    fs.mkdirSync(path.join(scratch, 'korrin', 'test-support'), { recursive: true });
    fs.mkdirSync(path.join(scratch, 'korrin', 'test'));
    for (const name of ['run-suite.js', 'spawn-retry.js']) {
      fs.copyFileSync(path.join(support, name), path.join(scratch, 'korrin', 'test-support', name));
    }
    for (const name of ['overrun.test.js', 'passes.test.js']) {
      fs.copyFileSync(path.join(support, 'run-suite-fixture', name), path.join(scratch, 'korrin', 'test', name));
    }
    await use(scratch);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

function runCopy(scratch, env) {
  return spawnSync(process.execPath, [path.join(scratch, 'korrin', 'test-support', 'run-suite.js')], {
    encoding: 'utf8',
    env: { ...process.env, KORRIN_SUITE_LEAVE_OUT: '', KORRIN_SUITE_ONLY: '', ...env },
    // Were the fixture's child left behind, it would hold the output open.
    timeout: 60000,
  });
}

test('a file that overruns is named and ended with the processes it started; the run goes on and fails',
  { skip: process.platform === 'win32' && 'the runner ends process groups, which Windows lacks' }, async () => {
    await withRunnerCopy(async (scratch) => {
      const pidFile = path.join(scratch, 'child.pid');
      // A limit of 6 s (five minutes times 0.02).
      const run = runCopy(scratch, { KORRIN_TEST_TIME_SCALE: '0.02', KORRIN_FIXTURE_PID_FILE: pidFile });
      assert.equal(run.error, undefined);
      assert.equal(run.status, 1, run.stderr);
      assert.equal(run.stdout, '# korrin/test/overrun.test.js\n# korrin/test/passes.test.js\npasses ran\n');
      assert.equal(run.stderr, 'run-suite: korrin/test/overrun.test.js did not end within 6 s and was ended\n' +
        'run-suite: 1 of 2 files failed: korrin/test/overrun.test.js\n');
      assert.equal(await stillRunning(Number(fs.readFileSync(pidFile, 'utf8'))), false);
    });
  });

test('a stage chooses its files by name, and a name that is no test file stops the run before any file', async () => {
  const cases = [
    { env: { KORRIN_SUITE_ONLY: 'passes.test.js' }, status: 0, stdout: '# korrin/test/passes.test.js\npasses ran\n' },
    { env: { KORRIN_SUITE_LEAVE_OUT: 'overrun.test.js' }, status: 0, stdout: '# korrin/test/passes.test.js\npasses ran\n' },
    { env: { KORRIN_SUITE_ONLY: 'passes.test.js,missing.test.js' }, status: 1, stdout: '',
      stderr: /KORRIN_SUITE_ONLY names missing\.test\.js, which is no test file/ },
    { env: { KORRIN_SUITE_LEAVE_OUT: 'overrun.test.js,passes.test.js' }, status: 1, stdout: '',
      stderr: /no korrin\/test\/\*\.test\.js to run/ },
    { env: { KORRIN_SUITE_LEAVE_OUT: 'run-suite.js' }, status: 1, stdout: '',
      stderr: /KORRIN_SUITE_LEAVE_OUT names run-suite\.js, which is no test file/ },
  ];
  await withRunnerCopy(async (scratch) => {
    for (const { env, status, stdout, stderr } of cases) {
      const run = runCopy(scratch, env);
      assert.equal(run.status, status, `${JSON.stringify(env)}: ${run.stderr}`);
      assert.equal(run.stdout, stdout, JSON.stringify(env));
      if (stderr) assert.match(run.stderr, stderr);
    }
  });
});
