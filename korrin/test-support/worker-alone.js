'use strict';
// Uses korrin from a worker thread alone: the worker leaves a read held in the
// library and is terminated, so the module's last environment ends while the
// worker queue's thread is inside a device call. The read is then let go and
// returns into the module's code, which must still be there. Prints, as JSON,
// whether korrin.node is still loaded and how many reads reached the library.
const { Worker } = require('node:worker_threads');
const path = require('node:path');
const sim = require('../../simulator/control');

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const korrinLoaded = () => process.report.getReport().sharedObjects
  .some((file) => path.basename(file) === 'korrin.node');

async function main() {
  sim.reset();
  sim.holdReads(true);
  const worker = new Worker(path.join(__dirname, 'device-worker.js'),
    { workerData: { mode: 'block' } });
  await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  if (!sim.waitForBlockedRead(5000)) throw new Error('the read never blocked');
  await worker.terminate();
  // Node frees an add-on once the last environment that loaded it has ended.
  await delay(100);
  const stillLoaded = korrinLoaded();
  sim.scriptNext('read', { data: Buffer.from('x') });
  sim.holdReads(false);
  // Time for the read to return and for the worker queue's thread to go on.
  await delay(200);
  const reads = sim.journal().filter((entry) => entry.fn === 'read').length;
  process.stdout.write(JSON.stringify({ stillLoaded, reads }));
}

main();
