'use strict';
// The suite's runner, on a copy of it whose test folder holds the fixture
// files: one that passes, one that fails, one whose process is killed, one
// that never ends and has started a process of its own, and a file that is no
// test file.
const { test } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { TAG_VARIABLE, guarded, taggedProcesses } = require('../test-support/process-guard');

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

// Waits up to five seconds for the processes that `list()` gives to end (a
// kill takes effect a moment after it is sent); returns those that still run.
async function stillRunning(list) {
  for (const until = Date.now() + 5000; list().length > 0 && Date.now() < until;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return list();
}

// Makes a copy of the runner whose test folder holds the fixture files;
// calls `use(scratch)` and removes the copy.
async function withRunnerCopy(use) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-run-suite-'));
  try {
    fs.mkdirSync(path.join(scratch, 'korrin', 'test-support'), { recursive: true });
    fs.mkdirSync(path.join(scratch, 'korrin', 'test'));
    for (const name of ['run-suite.js', 'spawn-retry.js']) {
      fs.copyFileSync(path.join(support, name), path.join(scratch, 'korrin', 'test-support', name));
    }
    const fixtures = path.join(support, 'run-suite-fixture');
    for (const name of fs.readdirSync(fixtures)) {
      fs.copyFileSync(path.join(fixtures, name), path.join(scratch, 'korrin', 'test', name));
    }
    await use(scratch);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// Every process that a run starts ends with the run: a runner under test
// (a mutant of it, say) that leaves its file running, or starts itself over
// and over, must not leave processes behind or load the machine.
const RUN_LIMIT_MS = 60000;
// The runner, the file that runs and the process that file started.
const MOST_PROCESSES = 8;
let runs = 0;

// Runs the runner's copy with `args` and `env`, calling `during(runner)` once
// it has started; resolves with its exit status, signal and output, `guard`:
// what the guard had to end (one line for each reason), and `leftBehind`: the
// processes of the run still running once the runner ended (the guard ends
// them then).
async function runCopy(scratch, env, { args = [], during = async () => {} } = {}) {
  const tag = `${process.pid}.${++runs}`;
  const guard = guarded && spawn(process.execPath,
    [path.join(support, 'process-guard.js'), process.pid, tag, RUN_LIMIT_MS, MOST_PROCESSES, scratch],
    { stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  let guardOutput = '';
  if (guard) guard.stdout.setEncoding('utf8').on('data', (text) => { guardOutput += text; });
  const runner = spawn(process.execPath, [path.join(scratch, 'korrin', 'test-support', 'run-suite.js'), ...args], {
    env: { ...process.env, KORRIN_SUITE_LEAVE_OUT: '', KORRIN_SUITE_ONLY: '', ...env, [TAG_VARIABLE]: tag },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = { stdout: '', stderr: '' };
  for (const name of ['stdout', 'stderr']) {
    runner[name].setEncoding('utf8').on('data', (text) => { output[name] += text; });
  }
  // Without the guard, the runner alone is ended at the limit.
  const timer = guard ? null : setTimeout(() => runner.kill('SIGKILL'), RUN_LIMIT_MS);
  const closed = new Promise((resolve) => runner.on('close', resolve));
  const exited = new Promise((resolve) => runner.on('exit', (...end) => resolve(end)));
  await during(runner);
  const [status, signal] = await exited;
  clearTimeout(timer);
  let leftBehind = [];
  if (guard) {
    leftBehind = await stillRunning(() => taggedProcesses(tag));
    guard.kill('SIGTERM');
    await new Promise((resolve) => guard.on('close', resolve));
  }
  // A process left behind holds the output open until the guard ends it.
  await Promise.race([closed, new Promise((resolve) => setTimeout(resolve, 5000))]);
  return { status, signal, ...output, guard: guardOutput, leftBehind };
}

const noGroups = process.platform === 'win32' && 'the runner ends process groups, which Windows lacks';

// The quick tests first, so that a broken runner fails fast.
test('a stage chooses its files by name, and a name that is no test file stops the run before any file', async () => {
  const cases = [
    { env: { KORRIN_SUITE_ONLY: 'passes.test.js' }, status: 0, stdout: '# korrin/test/passes.test.js\npasses ran\n' },
    { env: { KORRIN_SUITE_LEAVE_OUT: 'overrun.test.js,fails.test.js,killed.test.js' }, status: 0,
      stdout: '# korrin/test/passes.test.js\npasses ran\n' },
    { env: { KORRIN_SUITE_ONLY: 'passes.test.js,missing.test.js' }, status: 1, stdout: '',
      stderr: /^Error: run-suite: KORRIN_SUITE_ONLY names missing\.test\.js, which is no test file$/m },
    { env: { KORRIN_SUITE_LEAVE_OUT: 'overrun.test.js,passes.test.js,fails.test.js,killed.test.js' }, status: 1,
      stdout: '', stderr: /^Error: run-suite: no korrin\/test\/\*\.test\.js to run$/m },
    { env: { KORRIN_SUITE_LEAVE_OUT: 'run-suite.js' }, status: 1, stdout: '',
      stderr: /^Error: run-suite: KORRIN_SUITE_LEAVE_OUT names run-suite\.js, which is no test file$/m },
  ];
  await withRunnerCopy(async (scratch) => {
    for (const { env, status, stdout, stderr } of cases) {
      const run = await runCopy(scratch, env);
      assert.equal(run.guard, '', JSON.stringify(env));
      assert.equal(run.status, status, `${JSON.stringify(env)}: ${run.stderr}`);
      assert.equal(run.stdout, stdout, JSON.stringify(env));
      assert.deepEqual(run.leftBehind, [], JSON.stringify(env));
      if (stderr) assert.match(run.stderr, stderr);
    }
  });
});

test('a command runs each file in place of node; one that cannot start stops the run',
  { skip: process.platform === 'win32' && 'what a missing program gives under wine is the emulator\'s' }, async () => {
  await withRunnerCopy(async (scratch) => {
    const wrapped = await runCopy(scratch, { KORRIN_SUITE_ONLY: 'passes.test.js' },
      { args: [process.execPath, '-e', 'process.stdout.write(`wrapped ${process.argv.slice(1)}\\n`)', 'a b'] });
    assert.deepEqual([wrapped.status, wrapped.stdout, wrapped.stderr],
      [0, '# korrin/test/passes.test.js\nwrapped a b,korrin/test/passes.test.js\n', '']);
    const missing = path.join(scratch, 'no-such-node');
    const failed = await runCopy(scratch, { KORRIN_SUITE_ONLY: 'passes.test.js' }, { args: [missing] });
    assert.equal(failed.status, 1);
    assert.equal(failed.stdout, '# korrin/test/passes.test.js\n');
    assert.ok(failed.stderr.startsWith(`run-suite: Error: spawn ${missing} ENOENT\n`), failed.stderr);
  });
});

test('an interrupted run ends the file that runs, with what it started, and fails', { skip: noGroups }, async () => {
  await withRunnerCopy(async (scratch) => {
    for (const signal of ['SIGINT', 'SIGTERM']) {
      const pidFile = path.join(scratch, `${signal}.pid`);
      const run = await runCopy(scratch, { KORRIN_SUITE_ONLY: 'overrun.test.js,passes.test.js',
        KORRIN_FIXTURE_PID_FILE: pidFile }, {
        during: async (runner) => {
          // Once the file has started its child.
          for (const until = Date.now() + 30000; !fs.existsSync(pidFile) && Date.now() < until;) {
            await new Promise((resolve) => setTimeout(resolve, 50));
          }
          runner.kill(signal);
        },
      });
      assert.equal(run.guard, '', signal);
      assert.deepEqual([run.status, run.signal, run.stdout, run.stderr],
        [1, null, '# korrin/test/overrun.test.js\n', ''], signal);
      assert.deepEqual(run.leftBehind, [], signal);
    }
  });
});

test('every test file runs, one after the other; a file that fails, is killed or overruns is named, ' +
  'and an overrun is ended with what it started, SIGTERM first and SIGKILL 5 s later', { skip: noGroups }, async () => {
  const cases = [
    { name: 'a file that ends on SIGTERM and leaves a child that does not', env: {} },
    { name: 'a file that stays after SIGTERM', env: { KORRIN_FIXTURE_STAYS: '1' } },
  ];
  await withRunnerCopy(async (scratch) => {
    for (const { name, env } of cases) {
      const pidFile = path.join(scratch, 'child.pid');
      // A limit of 3 s (five minutes times 0.01).
      const run = await runCopy(scratch, { ...env, KORRIN_TEST_TIME_SCALE: '0.01', KORRIN_FIXTURE_PID_FILE: pidFile });
      assert.equal(run.guard, '', name);
      assert.equal(run.status, 1, `${name}: ${run.stderr}`);
      assert.equal(run.stdout, '# korrin/test/fails.test.js\n# korrin/test/killed.test.js\n' +
        '# korrin/test/overrun.test.js\noverrun got SIGTERM\n# korrin/test/passes.test.js\npasses ran\n', name);
      assert.equal(run.stderr, 'run-suite: korrin/test/fails.test.js failed (exit status 3)\n' +
        'run-suite: korrin/test/killed.test.js ended by SIGKILL\n' +
        'run-suite: korrin/test/overrun.test.js did not end within 3 s and was ended\n' +
        'run-suite: 3 of 4 files failed: korrin/test/fails.test.js, korrin/test/killed.test.js, ' +
        'korrin/test/overrun.test.js\n', name);
      const child = Number(fs.readFileSync(pidFile, 'utf8'));
      assert.deepEqual(await stillRunning(() => [child].filter(running)), [], name);
      assert.deepEqual(run.leftBehind, [], name);
    }
  });
});
