'use strict';
// Keeps a program under test from leaving processes behind, whatever it does
// with process groups and sessions: every process it starts, however far
// down, inherits the variable KORRIN_GUARD_TAG, and the guard (this file run
// as a script, in a process of its own) finds them in /proc and ends them all
// when they run past a time limit, when more of them run than allowed, when
// it is told to end (SIGTERM), or when the test that started it is gone,
// even one killed outright; then it also removes the test's scratch FOLDER,
// if named. Linux only: elsewhere `guarded` is false and a test falls back on
// a kill timer for the program alone.
//
//   node process-guard.js TEST_PID TAG LIMIT_MS MOST_PROCESSES [FOLDER]
//
// prints one line for each reason it ended the tagged processes.
const fs = require('node:fs');

const TAG_VARIABLE = 'KORRIN_GUARD_TAG';
const guarded = process.platform === 'linux' && fs.existsSync('/proc/self/environ');

// The processes that run with KORRIN_GUARD_TAG=tag; a zombie, whose
// environment the system has freed, is not among them.
function taggedProcesses(tag) {
  const entry = Buffer.from(`${TAG_VARIABLE}=${tag}\0`);
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let environment;
    try {
      environment = fs.readFileSync(`/proc/${name}/environ`);
    } catch {
      continue;  // Ended meanwhile, or another user's.
    }
    const at = environment.indexOf(entry);
    if (at === 0 || (at > 0 && environment[at - 1] === 0)) found.push(Number(name));
  }
  return found;
}

function pause(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// Ends every tagged process, round after round, so that those that a process
// started just before its end go too. Returns how many rounds it took.
function endTagged(tag) {
  for (let round = 1; round <= 500; ++round) {
    const pids = taggedProcesses(tag);
    if (pids.length === 0) return round;
    for (const pid of pids) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
    pause(10);
  }
  throw new Error(`process-guard: processes tagged ${tag} still run after 500 rounds`);
}

function runningProcess(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

function guard([testPid, tag, limitMs, mostProcesses, folder]) {
  const say = (line) => {
    try {
      fs.writeSync(1, `${line}\n`);
    } catch {
      // The test is gone; its output with it.
    }
  };
  const end = (reason) => {
    if (taggedProcesses(tag).length > 0) {
      if (reason) say(reason);
      endTagged(tag);
    }
  };
  process.on('SIGTERM', () => {
    end(null);
    process.exit(0);
  });
  const until = Date.now() + Number(limitMs);
  setInterval(() => {
    const count = taggedProcesses(tag).length;
    if (!runningProcess(Number(testPid))) {
      end(null);
      if (folder) fs.rmSync(folder, { recursive: true, force: true });
      process.exit(0);
    } else if (count > Number(mostProcesses)) {
      end(`${count} processes ran at once, more than ${mostProcesses}`);
    } else if (Date.now() > until) {
      end(`still ran after ${limitMs} ms`);
    }
  }, 100);
}

if (require.main === module) guard(process.argv.slice(2));

module.exports = { TAG_VARIABLE, guarded, taggedProcesses, endTagged };
