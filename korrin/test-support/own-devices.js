'use strict';
// Worker threads that each talk to their own device at the same time: each
// asks for its device's serial number, opens it, writes and reads back
// `rounds` times and closes it. Records one such session into FILE, then
// replays it `replays` times in this process, each with fresh workers, whose
// calls reach the library in whatever order the threads take. Prints JSON:
// {live, replayed: [results or the verify() message of each replay]}.
//
//   node own-devices.js FILE WORKERS ROUNDS REPLAYS
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

if (!isMainThread) {
  const korrin = require('../../index.js');
  (async () => {
    const { index, rounds } = workerData;
    const results = [await korrin.getProductString(index, 0)];
    const connection = await korrin.open(index);
    for (let round = 0; round < rounds; round++) {
      await connection.write(Buffer.from(`${index}:${round}`));
      results.push((await connection.read(16)).toString());
    }
    await connection.close();
    parentPort.postMessage(results);
  })().catch((error) => parentPort.postMessage(`${error.message} (status ${error.status})`));
} else {
  const sim = require('../../simulator/control');
  const korrin = require('../../index.js');
  const [file, workers, rounds, replays] = process.argv.slice(2).map((arg, i) => (i === 0 ? arg : Number(arg)));

  const session = () => Promise.all(Array.from({ length: workers }, (_, index) => new Promise((resolve, reject) => {
    const worker = new Worker(__filename, { workerData: { index, rounds } });
    worker.once('message', (message) => worker.terminate().then(() => resolve(message)));
    worker.once('error', reject);
  })));

  (async () => {
    sim.setDeviceCount(workers);
    korrin.record(file);
    const live = await session();
    await korrin.stop();
    const replayed = [];
    for (let n = 0; n < replays; n++) {
      sim.reset();
      // No device is there: every answer comes from the recording.
      sim.setDeviceCount(0);
      const replay = sim.replay(file);
      const results = await session();
      try {
        replay.verify();
        replayed.push(results);
      } catch (error) {
        replayed.push(error.message);
      }
    }
    process.stdout.write(JSON.stringify({ live, replayed }));
  })().catch((error) => {
    process.stderr.write(`${error.stack}\n`);
    process.exitCode = 1;
  });
}
