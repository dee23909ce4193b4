'use strict';
// Loads korrin.node and reports, as JSON, how many threads the load and the
// first two requests started and how many library calls the load made.
const sim = require('../../simulator/control');

const threads = () => sim.threadCount();

async function main() {
  sim.reset();
  const before = threads();
  const korrin = require('../../index.js');
  const threadsAfterLoad = threads() - before;
  const callsAfterLoad = sim.journal().length;
  await korrin.getNumDevices();
  const threadsAfterFirstCall = threads() - before;
  await korrin.getDLLVersion();
  const threadsAfterSecondCall = threads() - before;
  process.stdout.write(JSON.stringify(
    { threadsAfterLoad, callsAfterLoad, threadsAfterFirstCall, threadsAfterSecondCall }));
}

main();
