'use strict';
// The cost of an AbortSignal on a call: getNumDevices issued at once without
// a signal, with one signal for all of them (a batch under one
// AbortSignal.timeout), and with a signal of its own for each call, the three
// interleaved within each repetition.
const { summarize, summarizeRatios } = require('./stats');
const { now, microseconds, expectEqual } = require('./requests');

async function measureSignals(options, emit, progress) {
  const korrin = require('../../index.js');
  const devices = await korrin.getNumDevices();
  const calls = options.calls;
  const kinds = {
    'no signal': () => korrin.getNumDevices(),
    'one signal for all': (signal) => korrin.getNumDevices({ signal }),
    'a signal each': () => korrin.getNumDevices({ signal: new AbortController().signal }),
  };
  const names = Object.keys(kinds);
  const series = Object.fromEntries(names.map((n) => [n, []]));
  const burst = async (call) => {
    const shared = new AbortController().signal;
    let results = new Array(calls);
    const start = now();
    for (let i = 0; i < calls; i++) results[i] = call(shared);
    results = await Promise.all(results);
    const elapsed = microseconds(start, now());
    for (const count of results) expectEqual(count, devices, 'getNumDevices');
    return elapsed / calls;
  };
  for (const name of names) await burst(kinds[name]);
  for (let r = 0; r < options.repetitions; r++) {
    progress(`signals, repetition ${r + 1} of ${options.repetitions}`);
    const shift = r % names.length;
    for (const name of [...names.slice(shift), ...names.slice(0, shift)]) {
      global.gc();
      series[name].push(await burst(kinds[name]));
    }
  }
  emit({
    type: 'section', id: 'S', title: `Cancellable calls, getNumDevices, ${calls.toLocaleString('en-US')} issued at once`,
    columns: names,
  });
  emit({
    type: 'row', section: 'S', label: 'issued at once', unit: 'µs/call',
    cells: Object.fromEntries(names.map((n) => [n, summarize(series[n])])),
  });
  const shared = summarizeRatios(series['one signal for all'], series['no signal']);
  emit({
    type: 'ratio', section: 'S', label: 'one signal for all ÷ no signal', summary: shared,
    target: { text: '≤ 1.2', held: shared.median <= 1.2 },
  });
  emit({
    type: 'ratio', section: 'S', label: 'a signal each ÷ no signal',
    summary: summarizeRatios(series['a signal each'], series['no signal']),
  });
  emit({
    type: 'note', section: 'S',
    text: 'korrin puts one listener on a signal, whatever the number of calls waiting on it, and ' +
      'takes it off when the last settles; a signal each costs a new AbortController and ' +
      "Node.js's addEventListener and removeEventListener on it for every call.",
  });
}

module.exports = { measureSignals };
