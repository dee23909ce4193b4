'use strict';
// Loads korrin in a worker thread alone, lets the worker end (and with it the
// only environment that had loaded the module), then loads it again in a
// second worker. Prints the device count that each worker saw.
const { Worker } = require('node:worker_threads');
const path = require('node:path');

require('korrin/simulator');

function countInWorker() {
  return new Promise((resolve, reject) => {
    const worker = new Worker(path.join(__dirname, 'reload-worker.cjs'));
    let count;
    worker.once('message', (message) => { count = message; });
    worker.once('error', reject);
    worker.once('exit', (code) =>
      code === 0 ? resolve(count) : reject(new Error(`worker exited with ${code}`)));
  });
}

(async () => {
  const counts = [await countInWorker(), await countInWorker()];
  process.stdout.write(JSON.stringify(counts));
})();
