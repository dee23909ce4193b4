'use strict';
// Starts worker threads running device-worker.js: the one place where the
// suite's workers that use korrin are made.
const { Worker } = require('node:worker_threads');
const path = require('node:path');

const script = path.join(__dirname, 'device-worker.js');

// Starts a worker in `mode` (with the rest of its workerData in `extra`) and
// returns it at once.
function spawnDeviceWorker(mode, extra = {}) {
  return new Worker(script, { workerData: { mode, ...extra } });
}

// Starts a worker in `mode` and resolves with { worker, message } once it has
// posted its first message (its requests queued, or its results); rejects if
// it fails first.
function startDeviceWorker(mode, extra = {}) {
  const worker = spawnDeviceWorker(mode, extra);
  return new Promise((resolve, reject) => {
    worker.once('message', (message) => resolve({ worker, message }));
    worker.once('error', reject);
  });
}

module.exports = { startDeviceWorker, spawnDeviceWorker };
