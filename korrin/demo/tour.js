'use strict';
// A short tour of korrin for a newcomer. It runs against whatever SiUSBXp
// library sits beside korrin.node; in this checkout that is the simulator
// (simulator/), whose devices echo back what is written to them.
//
//   node korrin/demo/tour.js
const korrin = require('../../index.js');

// getProductString's selector picks which text: in the vendor library's
// numbering 0 is the serial number and 1 the description (2 to 4 give the
// link name and the vendor and product ids).
const SERIAL_NUMBER = 0;
const DESCRIPTION = 1;

const hex = (value, width) => `0x${value.toString(16).padStart(width, '0')}`;

async function tour() {
  console.log('korrin: every call returns a promise; one background thread talks to the library.\n');

  const count = await korrin.getNumDevices();
  console.log(`getNumDevices()          -> ${count} device(s) attached`);
  for (let index = 0; index < count; ++index) {
    const description = await korrin.getProductString(index, DESCRIPTION);
    const serial = await korrin.getProductString(index, SERIAL_NUMBER);
    console.log(`  getProductString(${index}, ${DESCRIPTION}) -> "${description}" (serial number ${serial})`);
  }

  const version = await korrin.getDLLVersion();
  console.log(`getDLLVersion()          -> high ${hex(version.high, 8)}, low ${hex(version.low, 8)}`);

  await korrin.setTimeouts(500, 500);
  console.log('setTimeouts(500, 500)    -> reads and writes now give up after 500 ms');

  console.log('\nOpening device 0 gives a Connection, the handle for everything else:');
  const connection = await korrin.open(0);
  const part = await connection.getPartNumber();
  console.log(`  getPartNumber()        -> ${part} (${hex(part, 2)})`);

  const message = Buffer.from('hello, device');
  const written = await connection.write(message);
  console.log(`  write("${message}") -> ${written} bytes written`);
  const echoed = await connection.read(64);
  console.log(`  read(64)               -> ${echoed.length} bytes back: "${echoed}"`);

  console.log(`  flush(1, 1)            -> ${await connection.flush(1, 1)}`);
  console.log(`  close()                -> ${await connection.close()}`);

  console.log('\nA call the library refuses rejects with an Error that carries its status:');
  try {
    await korrin.open(count);
  } catch (error) {
    console.log(`  open(${count}) rejected`);
    console.log(`    message: ${error.message}`);
    console.log(`    status:  ${error.status}`);
  }
  console.log('\nArguments are checked before anything is queued; a wrong one throws at once:');
  try {
    korrin.open('zero');
  } catch (error) {
    console.log(`  open('zero') threw ${error.name}: ${error.message}`);
  }
}

tour().catch((error) => {
  console.error(`The tour stopped: ${error.message}`);
  process.exitCode = 1;
});
