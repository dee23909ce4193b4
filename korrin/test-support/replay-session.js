'use strict';
// An application's device session, run in a process of its own against the
// simulator, and printed as JSON: {results, ms, times}, `ms` the session's
// time and `times` each call's, by label, in milliseconds.
//
//   node replay-session.js live [FILE]    the simulated devices answer; with
//                                         FILE, korrin records into it
//   node replay-session.js replay FILE [timing] [RECORDER]
//                                         the recording in FILE (the calls of
//                                         RECORDER alone, if given) answers,
//                                         with no simulated device to fall
//                                         back on; then the replay is verified
//
// The recording of korrin/test/fixtures/session.jsonl is made with
// `node korrin/test-support/replay-session.js live korrin/test/fixtures/session.jsonl`
// on Linux (after removing the old file).
const sim = require('../../simulator/control');

const korrin = require('../../index.js');

// What the application saw of one call: its value, or its Error's message and status.
async function outcome(promise) {
  try {
    const value = await promise;
    return Buffer.isBuffer(value) ? { bytes: value.toString('hex') } : { value };
  } catch (error) {
    return { message: error.message, status: error.status };
  }
}

// A session that talks to two devices and meets a few failures, among them
// two reads that wait for their timeout.
async function session() {
  const results = [];
  const times = {};
  const note = async (label, call) => {
    const start = performance.now();
    results.push([label, await outcome(call())]);
    times[label] = performance.now() - start;
  };
  await note('version', () => korrin.getDLLVersion());
  await note('count', () => korrin.getNumDevices());
  await note('serial', () => korrin.getProductString(0, 0));
  await note('description', () => korrin.getProductString(1, 1.7));
  await note('no such device', () => korrin.open(7));
  await note('timeouts', () => korrin.setTimeouts(150, 100));
  const first = await korrin.open(0);
  const second = await korrin.open(1);
  await note('part', () => second.getPartNumber());
  await note('request', () => first.write(Buffer.from('ping')));
  await note('response', () => first.read(64));
  await note('nothing to read', () => first.read(16));
  await note('bytes', () => second.write(new Uint8Array([0, 1, 254, 255])));
  await note('flush', () => second.flush(257, 2));
  await note('flushed', () => second.read(64.9));
  await note('close', () => first.close());
  await note('close again', () => first.close());
  await note('read after close', () => first.read(1));
  await note('close second', () => second.close());
  return { results, times };
}

async function main() {
  const [mode, file, timing, recorder] = process.argv.slice(2);
  sim.reset();
  let replay = null;
  if (mode === 'live') {
    if (file) korrin.record(file);
  } else if (mode === 'replay') {
    sim.setDeviceCount(0);
    replay = sim.replay(file, { timing: timing === 'timing', recorder: recorder || undefined });
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
  const start = performance.now();
  const { results, times } = await session();
  const ms = performance.now() - start;
  if (replay) replay.verify();
  if (mode === 'live' && file) await korrin.stop();
  process.stdout.write(JSON.stringify({ results, ms, times }));
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exitCode = 1;
});
