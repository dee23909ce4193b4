'use strict';
// Runs the module's JavaScript suite: every korrin/test/*.test.js, one file
// at a time, each in a Node.js process of its own that runs the file as a
// script (node:test then runs the file's tests and sets the exit status). The
// files are listed here rather than handed to the runner's command line as a
// folder or a glob, which Node.js reads differently from one version to the
// next (a folder fails from 21 on, a glob before 21, and before 18.1 there is
// no `--test` at all).
//
//   node korrin/test-support/run-suite.js [command...]
//
// With a command, that command stands for node (for example
// `env LD_PRELOAD=... node`, or scripts/windows/node x64); without, this node
// runs the suite. KORRIN_SUITE_LEAVE_OUT names test files to leave out, and
// KORRIN_SUITE_ONLY the only ones to run, each separated by commas (a stage
// that cannot afford the whole suite). The exit status is 0 when every file
// passed.
//
// Each file has a time limit, so that a hang (a request that never settles,
// a channel that keeps the event loop alive) fails the run with the file's
// name instead of holding up the stage for good. Like the suite's other
// guards it is not a measure: a stage whose programs run emulated multiplies
// it by KORRIN_TEST_TIME_SCALE. A file that overruns is ended together with
// every process it started (its process group).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { neverRan, retryNotice } = require('./spawn-retry');

const root = path.join(__dirname, '..', '..');
// The names that the variable `name` lists; each must be a test file.
function namedFiles(name) {
  const names = (process.env[name] || '').split(',').filter(Boolean);
  for (const file of names) {
    if (!fs.existsSync(path.join(root, 'korrin', 'test', file))) {
      throw new Error(`run-suite: ${name} names ${file}, which is no test file`);
    }
  }
  return names;
}
const leftOut = namedFiles('KORRIN_SUITE_LEAVE_OUT');
const only = namedFiles('KORRIN_SUITE_ONLY');
const files = fs.readdirSync(path.join(root, 'korrin', 'test'))
  .filter((name) => name.endsWith('.test.js') && !leftOut.includes(name))
  .filter((name) => only.length === 0 || only.includes(name))
  .sort()
  .map((name) => `korrin/test/${name}`);
if (files.length === 0) throw new Error('run-suite: no korrin/test/*.test.js to run');

// The longest file (stress.test.js) takes about a minute here and under wine;
// five minutes leave room for a busy machine.
const FILE_TIME_LIMIT_MS = 5 * 60 * 1000 * Number(process.env.KORRIN_TEST_TIME_SCALE || 1);

const [command = process.execPath, ...commandArgs] = process.argv.slice(2);

// The file that runs now, for an interrupted run to end it too.
let running = null;

// Sends `signal` to `child` and everything it started: it leads a process
// group of its own.
function signalGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // Already gone.
  }
}

// Runs one test file with its output on this process's own; resolves with
// how it ended. A file whose process the system or the emulator fails to
// start is started once more (spawn-retry.js).
function runFile(file, retried = false) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, [...commandArgs, file],
      { cwd: root, stdio: 'inherit', detached: true });
    running = child;
    let overran = false;
    let killer = null;
    // SIGTERM first, so that wrappers such as scripts/windows/node clean up
    // after themselves; SIGKILL for what is left.
    const timer = setTimeout(() => {
      overran = true;
      signalGroup(child, 'SIGTERM');
      killer = setTimeout(() => signalGroup(child, 'SIGKILL'), 5000);
    }, FILE_TIME_LIMIT_MS);
    child.on('error', (error) => {
      clearTimeout(timer);
      running = null;
      if (!retried && neverRan(error, child.pid)) {
        process.stderr.write(retryNotice(`${command} for ${file}`, error));
        resolve(runFile(file, true));
      } else {
        reject(error);
      }
    });
    child.on('exit', (status, signal) => {
      clearTimeout(timer);
      clearTimeout(killer);
      if (overran) signalGroup(child, 'SIGKILL');
      running = null;
      resolve({ status, signal, overran });
    });
  });
}

// A person's Ctrl-C reaches only this process, the file runs in a group of
// its own.
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    if (running !== null) signalGroup(running, 'SIGKILL');
    process.exit(1);
  });
}

async function main() {
  const failed = [];
  for (const file of files) {
    process.stdout.write(`# ${file}\n`);
    const { status, signal, overran } = await runFile(file);
    let failure = null;
    if (overran) {
      failure = `did not end within ${FILE_TIME_LIMIT_MS / 1000} s and was ended`;
    } else if (signal !== null) {
      failure = `ended by ${signal}`;
    } else if (status !== 0) {
      failure = `failed (exit status ${status})`;
    }
    if (failure !== null) {
      process.stderr.write(`run-suite: ${file} ${failure}\n`);
      failed.push(file);
    }
  }
  if (failed.length > 0) {
    process.stderr.write(`run-suite: ${failed.length} of ${files.length} files failed: ` +
      `${failed.join(', ')}\n`);
  }
  process.exit(failed.length > 0 ? 1 : 0);
}

main().catch((error) => {
  process.stderr.write(`run-suite: ${error.stack}\n`);
  process.exit(1);
});
