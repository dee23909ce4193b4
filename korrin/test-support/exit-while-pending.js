'use strict';
// Ends the process while requests are outstanding, by the means that the
// first argument names, with the exit code that the second gives:
//   blocked  - process.exit while a read is held in the library and jobs wait
//   waiting  - process.exit right after queueing many jobs
//   throw    - an uncaught exception while a read is held and jobs wait
//   recorded - process.exit right after queueing many jobs, while recording
//              into the file that the third argument names
//   recorded-writes - the same with writes of 64 KiB, whose lines take
//              long to make
const korrin = require('../../index.js');
const sim = require('../../simulator/control');
const { HELD_READ_TIMEOUT_MS } = require('./held-reads');

const [mode, code] = [process.argv[2], Number(process.argv[3] || 0)];

// Queues `count` assorted requests on `connection`.
function queueMore(connection, count) {
  for (let i = 0; i < count; ++i) {
    connection.write(Buffer.from([i & 0xff]));
    korrin.getNumDevices();
    connection.getPartNumber();
  }
}

async function main() {
  sim.reset();
  if (mode.startsWith('recorded')) korrin.record(process.argv[4]);
  const connection = await korrin.open(0);
  if (mode === 'recorded') {
    for (let i = 0; i < 20000; ++i) korrin.getNumDevices();
    for (let i = 0; i < 20000; ++i) connection.flush(1, 1);
    process.exit(code);
  }
  if (mode === 'recorded-writes') {
    const bytes = Buffer.alloc(1 << 16, 0x5a);
    for (let i = 0; i < 600; ++i) connection.write(bytes);
    process.exit(code);
  }
  if (mode === 'waiting') {
    queueMore(connection, 1000);
    process.exit(code);
  }
  await korrin.setTimeouts(HELD_READ_TIMEOUT_MS, 1000);
  sim.holdReads(true);
  connection.read(8);
  if (!(await sim.waitForBlockedRead(5000))) throw new Error('the read never blocked');
  queueMore(connection, 10);
  if (mode === 'blocked') process.exit(code);
  if (mode === 'throw') setImmediate(() => { throw new Error('deliberate'); });
}

main();
