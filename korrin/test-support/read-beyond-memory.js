'use strict';
// Run under a small address-space limit: asks to read 4294967295 bytes,
// which cannot be allocated, then makes one more request. Prints the outcome.
const korrin = require('../../index.js');
const sim = require('../../simulator/control');

async function main() {
  sim.reset();
  const connection = await korrin.open(0);
  sim.clearJournal();
  const result = {};
  try {
    await connection.read(-1);
  } catch (error) {
    result.message = error.message;
    result.hasStatus = 'status' in error;
  }
  result.libraryReadCalls = sim.journal().filter((entry) => entry.fn === 'read').length;
  result.nextRequest = await korrin.getNumDevices();
  process.stdout.write(JSON.stringify(result));
}

main();
