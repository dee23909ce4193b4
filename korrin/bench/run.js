'use strict';
// The module's benchmark: korrin against koffi (asynchronous and synchronous
// calls) on the same simulated device library, every contender run the same
// number of times, interleaved, in one run. Prints the table, or with --json
// the records that stats.js describes (scripts/bench joins them with the
// launcher's). Progress goes to stderr. It fails only when a call gives a
// wrong answer or a child process fails, never because of a figure.
//
//   node korrin/bench/run.js [--json] [--repetitions N] [--calls N] [--pending N]
//                            [--windows [--windows-calls N] [--windows-pending N] [--count-calls N]]
//
// --windows adds section W: the same requests and pending reads in the
// Windows node.exe (x64) under wine, and the wine server requests per call
// (windows.js), beside the Linux figures. It needs the windows-x64 build,
// which scripts/bench makes when given --windows, and the x64 wine prefix
// (scripts/setup).
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { makeContender } = require('./contenders');
const { measureRecording } = require('./recording');
const { measureSignals } = require('./signals');
const { summarize, summarizeRatios, renderTable } = require('./stats');
const { now, expectEqual, rotated, measureRequestSeries } = require('./requests');

const HOLD_TIMEOUT_MS = 10000;

// Reads the command line; every count must be a positive whole number.
function parseOptions(args) {
  const options = {
    json: false, windows: false, repetitions: 5, calls: 100000, pending: 100000,
    windowsCalls: 20000, windowsPending: 20000, countCalls: 2000,
  };
  const flags = { '--json': 'json', '--windows': 'windows' };
  const counts = {
    '--repetitions': 'repetitions', '--calls': 'calls', '--pending': 'pending',
    '--windows-calls': 'windowsCalls', '--windows-pending': 'windowsPending', '--count-calls': 'countCalls',
  };
  for (let i = 0; i < args.length; i++) {
    const name = args[i];
    if (flags[name] !== undefined) {
      options[flags[name]] = true;
      continue;
    }
    const key = counts[name];
    const value = Number(args[i + 1]);
    if (key === undefined || !Number.isInteger(value) || value < 1) {
      throw new Error(`usage: run.js [--json] [--windows] [${Object.keys(counts).join(' N] [')} N] ` +
        `(each N a positive whole number); got "${args.slice(i).join(' ')}"`);
    }
    options[key] = value;
    i++;
  }
  return options;
}

function progress(text) {
  process.stderr.write(`bench: ${text}\n`);
}

// Section 1: the cost of one request.
async function measureRequests(options, emit) {
  const names = ['korrin', 'koffi async', 'koffi sync'];
  const contenders = names.map(makeContender);
  const devices = await contenders[2].getNumDevices();
  const { latency, burst } =
    await measureRequestSeries(contenders, options.repetitions, options.calls, devices, progress);

  const perSecond = (series) => series.map((us) => 1e6 / us);
  const cells = (table, transform = (s) => s) =>
    Object.fromEntries(names.map((n) => [n, summarize(transform(table[n]))]));
  const calls = options.calls.toLocaleString('en-US');
  emit({ type: 'section', id: '1', title: `getNumDevices, ${calls} calls`, columns: names });
  emit({ type: 'row', section: '1', label: 'awaited one by one', unit: 'µs/call', cells: cells(latency) });
  emit({ type: 'row', section: '1', label: 'awaited one by one', unit: 'calls/s', cells: cells(latency, perSecond) });
  emit({ type: 'row', section: '1', label: 'issued at once', unit: 'µs/call', cells: cells(burst) });
  emit({ type: 'row', section: '1', label: 'issued at once', unit: 'calls/s', cells: cells(burst, perSecond) });
  const throughput = summarizeRatios(burst['koffi async'], burst.korrin);
  emit({
    type: 'ratio', section: '1', label: 'issued at once, koffi async time ÷ korrin time',
    summary: throughput, target: { text: '≥ 20', held: throughput.median >= 20 },
  });
  const lag = summarizeRatios(latency.korrin, latency['koffi async']);
  emit({
    type: 'ratio', section: '1', label: 'one by one, korrin time ÷ koffi async time',
    summary: lag, target: { text: '≤ 1', held: lag.median <= 1 },
  });
  emit({
    type: 'ratio', section: '1', label: 'issued at once, korrin time ÷ koffi sync time (the floor)',
    summary: summarizeRatios(burst.korrin, burst['koffi sync']),
  });
  emit({
    type: 'note', section: '1',
    text: `koffi async takes at most ${contenders[1].maxPending.toLocaleString('en-US')} calls ` +
      'in flight (max_async_calls at its maximum); the rest are issued as earlier ones end.',
  });
  return { latency, burst };
}

// Runs child.js in a fresh Node.js process and returns what it reports.
function runChild(args) {
  const child = spawnSync(process.execPath, ['--expose-gc', path.join(__dirname, 'child.js'), ...args], {
    encoding: 'utf8', maxBuffer: 1 << 20,
  });
  if (child.error) throw child.error;
  if (child.status !== 0) {
    throw new Error(`child.js ${args.join(' ')} failed (${child.signal ?? `exit ${child.status}`}):\n` +
      child.stderr);
  }
  return JSON.parse(child.stdout);
}

// Section 2: resident memory per pending request, each sample in a fresh
// process so that one contender's garbage does not count for the other.
function measurePending(options, emit) {
  const names = ['korrin', 'koffi async'];
  const counts = { korrin: options.pending, 'koffi async': Math.min(options.pending, 4096) };
  const samples = Object.fromEntries(names.map((n) => [n, []]));
  for (let r = 0; r < options.repetitions; r++) {
    progress(`pending requests, repetition ${r + 1} of ${options.repetitions}`);
    for (const name of rotated(names, r)) {
      samples[name].push(runChild(['pending', name, String(counts[name]), String(HOLD_TIMEOUT_MS)]));
    }
  }
  const cells = (field) =>
    Object.fromEntries(names.map((n) => [n, summarize(samples[n].map((s) => s[field]))]));
  const resident = cells('residentPerRequest');
  const limit = 1500;
  emit({
    type: 'section', id: '2',
    title: 'Memory per pending request, the simulator holding the reads',
    columns: names.map((n) => `${n} (${counts[n].toLocaleString('en-US')})`),
  });
  const relabel = (table) =>
    Object.fromEntries(names.map((n) => [`${n} (${counts[n].toLocaleString('en-US')})`, table[n]]));
  emit({
    type: 'row', section: '2', label: 'resident memory', unit: 'bytes', cells: relabel(resident),
    target: { column: 'korrin', text: `≤ ${limit.toLocaleString('en-US')} bytes`, held: resident.korrin.median <= limit },
  });
  emit({ type: 'row', section: '2', label: 'of which V8 heap', unit: 'bytes', cells: relabel(cells('heapPerRequest')) });
  emit({ type: 'row', section: '2', label: 'of which malloc', unit: 'bytes', cells: relabel(cells('mallocPerRequest')) });
  emit({
    type: 'note', section: '2',
    text: 'Each request is a read(64) of an open device; growth after a full GC, divided by the ' +
      'count in brackets (koffi refuses more than 4,096 calls in flight).',
  });
  return { resident };
}

// Fills a buffer with a pattern that a dropped or moved byte would break.
function pattern(size) {
  const bytes = Buffer.allocUnsafe(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 8)) & 0xff;
  return bytes;
}

// MB/s of writes and of reads for `rounds` write-then-read pairs of `size`
// bytes through the device's loopback.
async function transferRates(contender, handle, bytes, rounds) {
  let writing = 0n;
  let reading = 0n;
  for (let i = 0; i < rounds; i++) {
    const t0 = now();
    const written = await contender.write(handle, bytes);
    const t1 = now();
    const read = await contender.read(handle, bytes.length);
    const t2 = now();
    writing += t1 - t0;
    reading += t2 - t1;
    expectEqual(written, bytes.length, `${contender.name} write count`);
    expectEqual(read.length, bytes.length, `${contender.name} read length`);
    if (i === 0 && !read.equals(bytes)) throw new Error(`${contender.name}: read back other bytes`);
  }
  const total = bytes.length * rounds;
  // bytes per nanosecond × 1000 = MB/s
  return { write: (total * 1e3) / Number(writing), read: (total * 1e3) / Number(reading) };
}

// Section 3: data through the simulator's loopback.
async function measureTransfers(options, emit) {
  const names = ['korrin', 'koffi async'];
  const contenders = names.map(makeContender);
  const handles = new Map();
  for (const contender of contenders) handles.set(contender, await contender.open(0));
  const sizes = [
    { label: '64 B', size: 64, rounds: 2000 },
    { label: '4 KiB', size: 4096, rounds: 2000 },
    { label: '64 KiB', size: 65536, rounds: 1000 },
    { label: '1 MiB', size: 1 << 20, rounds: 200 },
  ];
  const results = new Map(sizes.map((s) => [s, { write: {}, read: {} }]));
  for (const s of sizes) {
    s.bytes = pattern(s.size);
    for (const op of ['write', 'read']) for (const n of names) results.get(s)[op][n] = [];
    for (const contender of contenders) await transferRates(contender, handles.get(contender), s.bytes, 20);
  }
  for (let r = 0; r < options.repetitions; r++) {
    progress(`transfers, repetition ${r + 1} of ${options.repetitions}`);
    for (const s of sizes) {
      for (const contender of rotated(contenders, r)) {
        global.gc();
        const rates = await transferRates(contender, handles.get(contender), s.bytes, s.rounds);
        results.get(s).write[contender.name].push(rates.write);
        results.get(s).read[contender.name].push(rates.read);
      }
    }
  }
  for (const contender of contenders) await contender.close(handles.get(contender));

  emit({ type: 'section', id: '3', title: 'Data through the loopback, one request at a time', columns: names });
  const floors = { write: 5000, read: 1000 };
  for (const op of ['write', 'read']) {
    for (const s of sizes) {
      const cells = Object.fromEntries(names.map((n) => [n, summarize(results.get(s)[op][n])]));
      const row = { type: 'row', section: '3', label: `${op} ${s.label}`, unit: 'MB/s', cells };
      if (s.size === 1 << 20) {
        row.target = {
          column: 'korrin', text: `≥ ${floors[op].toLocaleString('en-US')} MB/s`,
          held: cells.korrin.median >= floors[op],
        };
      }
      emit(row);
    }
  }
  emit({
    type: 'note', section: '3',
    text: 'Each round writes the bytes, waits, then reads them back; MB/s = bytes ÷ time from call to settled promise.',
  });
}

// Section 4: read(4294967295) that the device answers with ten bytes.
function measureHugeRead(options, emit) {
  const names = ['korrin', 'koffi async'];
  const samples = Object.fromEntries(names.map((n) => [n, []]));
  for (let r = 0; r < options.repetitions; r++) {
    progress(`read(4294967295), repetition ${r + 1} of ${options.repetitions}`);
    for (const name of rotated(names, r)) samples[name].push(runChild(['huge-read', name]));
  }
  const cells = (field) =>
    Object.fromEntries(names.map((n) => [n, summarize(samples[n].map((s) => s[field]))]));
  const time = cells('milliseconds');
  const growth = cells('residentGrowthKiB');
  emit({ type: 'section', id: '4', title: 'read(4294967295) answered with 10 bytes', columns: names });
  emit({
    type: 'row', section: '4', label: 'time', unit: 'ms', cells: time,
    target: { column: 'korrin', text: '< 1 ms', held: time.korrin.median < 1 },
  });
  // The target is for the peak; where the kernel would not reset the peak
  // (see child.js) the row shows the growth after the read, without it.
  const peakMeasured = names.every((n) => samples[n].every((s) => s.measured === 'peak'));
  const growthRow = { type: 'row', section: '4', unit: 'KiB', cells: growth };
  if (peakMeasured) {
    growthRow.label = 'resident growth, peak';
    growthRow.target = { column: 'korrin', text: '< 1,024 KiB', held: growth.korrin.median < 1024 };
  } else {
    growthRow.label = 'resident growth, after the read (peak not measured)';
  }
  emit(growthRow);
  emit({
    type: 'note', section: '4',
    text: 'One read per fresh process; koffi reads into Buffer.allocUnsafe(4294967295).' +
      (peakMeasured ? '' : ' The peak resident size could not be reset here (/proc/self/clear_refs), ' +
        'so the growth is taken after the read and the peak target (< 1,024 KiB) is not judged.'),
  });
}

async function main() {
  const options = parseOptions(process.argv.slice(2));
  const records = [];
  const emit = (record) => {
    if (options.json) process.stdout.write(`${JSON.stringify(record)}\n`);
    else records.push(record);
  };
  const sim = require('../../simulator/control');
  sim.reset();
  // The journal would keep every call of the burst.
  sim.setJournal(false);

  const requests = await measureRequests(options, emit);
  await measureSignals(options, emit, progress);
  const pending = measurePending(options, emit);
  if (options.windows) {
    require('./windows').measureWindows(options, emit, { ...requests, ...pending }, progress);
  }
  await measureTransfers(options, emit);
  measureHugeRead(options, emit);
  await measureRecording(options, emit, progress);
  if (!options.json) process.stdout.write(`${renderTable(records)}\n`);
}

if (typeof global.gc !== 'function') {
  // The runs call gc() between measurements: start again with it exposed.
  const again = spawnSync(process.execPath, ['--expose-gc', __filename, ...process.argv.slice(2)], {
    stdio: 'inherit',
  });
  process.exit(again.status ?? 1);
} else {
  main().catch((error) => {
    process.stderr.write(`bench: ${error.stack ?? error}\n`);
    process.exit(1);
  });
}
