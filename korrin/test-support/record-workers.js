'use strict';
// Two worker threads that write `rounds` times `size` bytes of their own
// value each, while the process records (KORRIN_RECORD).
// Prints the totals written, as JSON.
require('../../simulator/control');
const { startDeviceWorker } = require('./start-device-worker');

const [rounds, size] = process.argv.slice(2).map(Number);

Promise.all([0x11, 0x22].map((fill, index) =>
  startDeviceWorker('fill', { index, fill, size, rounds }).then(({ worker, message }) => {
    worker.terminate();
    return message;
  })))
  .then((totals) => process.stdout.write(JSON.stringify(totals)));
