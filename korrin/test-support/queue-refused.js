'use strict';
// The first request of a process whose worker thread cannot be started: the
// address space is limited (through koffi's setrlimit) to what the process
// uses, so that the thread's stack cannot be mapped, while getNumDevices()
// makes its request; then the limit is lifted again. Prints the error that
// the call threw as JSON, and ends by itself: a request that was refused
// holds nothing that keeps the process alive. Linux only.
const fs = require('node:fs');
const koffi = require('koffi');
const korrin = require('../../index.js');

const libc = koffi.load('libc.so.6');
const rlimit = koffi.struct('rlimit', { cur: 'uint64', max: 'uint64' });
const getrlimit = libc.func('getrlimit', 'int', ['int', koffi.out(koffi.pointer(rlimit))]);
const setrlimit = libc.func('setrlimit', 'int', ['int', koffi.pointer(rlimit)]);
const RLIMIT_AS = 9;

const before = {};
if (getrlimit(RLIMIT_AS, before) !== 0) throw new Error('getrlimit failed');
const kib = Number(/^VmSize:\s*(\d+) kB$/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
// A MiB to spare: a thread's stack takes several.
const limit = { cur: (kib + 1024) * 1024, max: before.max };
let outcome;
if (setrlimit(RLIMIT_AS, limit) !== 0) throw new Error('setrlimit failed');
try {
  korrin.getNumDevices();
  outcome = { threw: false };
} catch (error) {
  outcome = { threw: true, message: error.message };
} finally {
  setrlimit(RLIMIT_AS, before);
}
process.stdout.write(`${JSON.stringify(outcome)}\n`);
