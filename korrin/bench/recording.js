'use strict';
// The cost of recording (korrin's record()): the same calls, issued at once
// and awaited one by one, with recording off and on, interleaved within each
// repetition. The recording goes to a file in the system's temporary folder,
// removed after.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { summarize, summarizeRatios } = require('./stats');

const now = () => process.hrtime.bigint();

// Microseconds per round of `round(state)` for `rounds` rounds.
async function perRound(round, state, rounds) {
  const start = now();
  for (let i = 0; i < rounds; i++) await round(state);
  return Number(now() - start) / 1e3 / rounds;
}

async function measureRecording(options, emit, progress) {
  const korrin = require('../../index.js');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-bench-'));
  const file = path.join(folder, 'recording.jsonl');
  // Only a Connection opened while recording is recorded: one of each kind.
  const connections = { off: await korrin.open(0) };
  korrin.record(file);
  connections.on = await korrin.open(0);
  await korrin.stop();
  const bytes = Buffer.alloc(64, 0x5a);
  const burst = Math.max(1000, options.calls / 10);
  const kinds = [
    { label: `getNumDevices, ${burst.toLocaleString('en-US')} issued at once`, calls: burst, rounds: 1,
      target: 2, round: () => Promise.all(Array.from({ length: burst }, () => korrin.getNumDevices())) },
    { label: 'getNumDevices, awaited one by one', calls: 1, rounds: Math.max(1000, options.calls / 10),
      round: () => korrin.getNumDevices() },
    { label: 'write then read, 64 B', calls: 2, rounds: Math.max(1000, options.calls / 20),
      round: async (state) => {
        await connections[state].write(bytes);
        await connections[state].read(64);
      } },
  ];
  const series = kinds.map(() => ({ off: [], on: [] }));
  try {
    for (let r = 0; r < options.repetitions; r++) {
      progress(`recording, repetition ${r + 1} of ${options.repetitions}`);
      for (const [k, kind] of kinds.entries()) {
        const order = r % 2 === 0 ? ['off', 'on'] : ['on', 'off'];
        for (const state of order) {
          global.gc();
          if (state === 'on') korrin.record(file);
          series[k][state].push((await perRound(kind.round, state, kind.rounds)) / kind.calls);
          if (state === 'on') await korrin.stop();
          fs.rmSync(file, { force: true });
        }
      }
    }
  } finally {
    await korrin.stop();
    for (const connection of Object.values(connections)) await connection.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
  emit({ type: 'section', id: 'R', title: 'Recording a session (record())',
    columns: ['off', 'on', 'cost'] });
  kinds.forEach((kind, k) => {
    const { off, on } = series[k];
    emit({
      type: 'row', section: 'R', label: kind.label, unit: 'µs/call',
      cells: { off: summarize(off), on: summarize(on), cost: summarize(on.map((v, i) => v - off[i])) },
    });
    const ratio = summarizeRatios(on, off);
    emit({
      type: 'ratio', section: 'R', label: `${kind.label}, on ÷ off`, summary: ratio,
      ...(kind.target ? { target: { text: `≤ ${kind.target}`, held: ratio.median <= kind.target } } : {}),
    });
  });
  emit({
    type: 'note', section: 'R',
    text: 'cost = on − off within one repetition: one JSON line per call, appended to the file by the ' +
      'worker thread right after the library call.',
  });
}

module.exports = { measureRecording };
