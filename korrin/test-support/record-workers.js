'use strict';
// Worker threads (two, or as many as the third argument says) that each open
// a device of their own and write `rounds` times `size` bytes of their own
// value, while the process records (KORRIN_RECORD). Only the workers load
// korrin. Prints the totals written, as JSON.
const sim = require('../../simulator/control');
const { startDeviceWorker } = require('./start-device-worker');

const [rounds, size, workers = 2] = process.argv.slice(2).map(Number);
sim.setDeviceCount(Math.max(2, workers));

Promise.all(Array.from({ length: workers }, (_, index) => 0x11 * (index + 1)).map((fill, index) =>
  startDeviceWorker('fill', { index, fill, size, rounds }).then(({ worker, message }) => {
    worker.terminate();
    return message;
  })))
  .then((totals) => process.stdout.write(JSON.stringify(totals)));
