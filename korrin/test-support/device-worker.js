'use strict';
// A worker thread's use of korrin. workerData.mode says what it does:
//   echo  - opens device `index`, writes and reads back `text` `rounds` times,
//           then posts the texts it read
//   block - opens device 0, sets a read timeout long enough for any hold,
//           starts a read (held in the library by the main thread) and
//           queues more requests behind it, then posts 'queued'
//   flood - opens device 0, queues `rounds` requests and posts 'queued'
//   exit  - as block, then ends its own thread with process.exit
//   fill  - opens device `index`, writes `rounds` times `size` bytes of value
//           `fill`, one write after the other, then posts the total written
//   open  - asks to open device `index` and posts 'queued' without waiting
//   open-busy - as open, then keeps its thread busy in script for good, so
//           that the open's result waits for it until it is terminated
const { parentPort, workerData } = require('node:worker_threads');
const korrin = require('../../index.js');
const { HELD_READ_TIMEOUT_MS } = require('./held-reads');

const { mode, index = 0, text = '', rounds = 1, size = 0, fill = 0 } = workerData;

// Queues `count` assorted requests on `connection` without waiting for them.
function queueMore(connection, count) {
  for (let i = 0; i < count; ++i) {
    connection.write(Buffer.from([i & 0xff]));
    korrin.getProductString(0);
    connection.getPartNumber();
  }
}

async function main() {
  if (mode === 'open' || mode === 'open-busy') {
    korrin.open(index);
    parentPort.postMessage('queued');
    // eslint-disable-next-line no-empty
    if (mode === 'open-busy') for (;;) {}
    return;
  }
  const connection = await korrin.open(index);
  if (mode === 'echo') {
    const read = [];
    for (let i = 0; i < rounds; ++i) {
      await connection.write(Buffer.from(`${text}${i}`));
      read.push((await connection.read(64)).toString());
    }
    await connection.close();
    parentPort.postMessage(read);
    return;
  }
  if (mode === 'fill') {
    const bytes = Buffer.alloc(size, fill);
    let total = 0;
    for (let i = 0; i < rounds; ++i) total += await connection.write(bytes);
    parentPort.postMessage(total);
    return;
  }
  if (mode === 'flood') {
    queueMore(connection, rounds);
    parentPort.postMessage('queued');
    return;
  }
  await korrin.setTimeouts(HELD_READ_TIMEOUT_MS, 1000);
  connection.read(8);
  queueMore(connection, 5);
  parentPort.postMessage('queued');
  if (mode === 'exit') process.exit(0);
}

main();
