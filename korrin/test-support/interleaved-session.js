'use strict';
// Two threads whose calls reach the library in one order and whose results
// reach script in the other: the main thread asks for product string (0, 0),
// a worker thread then asks for (1, 1), and the main thread is busy for
// 300 ms before it takes its result. Prints both results as JSON.
//
//   node interleaved-session.js live FILE     records into FILE
//   node interleaved-session.js replay FILE   replays FILE, then verifies
const { Worker, isMainThread, parentPort } = require('node:worker_threads');

if (!isMainThread) {
  const korrin = require('../../index.js');
  const product = korrin.getProductString(1, 1);
  parentPort.postMessage('queued');
  product.then((text) => parentPort.postMessage(text));
} else {
  const sim = require('../../simulator/control');
  const korrin = require('../../index.js');
  const [mode, file] = process.argv.slice(2);
  let replay = null;
  if (mode === 'live') {
    korrin.record(file);
  } else {
    sim.setDeviceCount(0);
    replay = sim.replay(file);
  }
  const first = korrin.getProductString(0, 0);
  const worker = new Worker(__filename);
  const messages = [];
  worker.on('message', async (message) => {
    messages.push(message);
    if (message === 'queued') {
      const until = Date.now() + 300;
      while (Date.now() < until);
      return;
    }
    const results = [await first, message];
    await worker.terminate();
    if (replay) replay.verify();
    if (mode === 'live') await korrin.stop();
    process.stdout.write(JSON.stringify(results));
  });
  worker.on('error', (error) => {
    process.stderr.write(`${error.stack}\n`);
    process.exitCode = 1;
  });
}
