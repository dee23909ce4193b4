'use strict';
// Counts the devices from a worker thread and ends.
const { parentPort } = require('node:worker_threads');

require('korrin').getNumDevices().then((count) => parentPort.postMessage(count));
