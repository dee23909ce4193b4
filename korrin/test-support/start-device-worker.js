'use strict';
// Starts a worker thread running device-worker.js in `mode` and resolves once
// it has queued its requests.
const { Worker } = require('node:worker_threads');
const path = require('node:path');

const script = path.join(__dirname, 'device-worker.js');

module.exports = function startDeviceWorker(mode, extra = {}) {
  const worker = new Worker(script, { workerData: { mode, ...extra } });
  return new Promise((resolve, reject) => {
    worker.once('message', () => resolve(worker));
    worker.once('error', reject);
  });
};
module.exports.script = script;
