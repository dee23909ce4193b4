'use strict';
// Leaves one read waiting in the library as the script's only work, and
// prints how it settled: the process must stay alive until it has.
const korrin = require('../../index.js');
const sim = require('../../simulator/control');

sim.reset();
korrin.setTimeouts(300, 300);
korrin.open(0).then((connection) => {
  connection.read(4).then(
    (bytes) => console.log(`resolved with ${bytes.length} bytes`),
    (error) => console.log(`rejected: ${error.message}`));
});
