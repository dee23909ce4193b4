#!/usr/bin/env node
'use strict';
// korrin-replay FILE: summarises a recording that korrin's record() or
// KORRIN_RECORD made: each recorder (its id, which replay()'s `recorder`
// option takes, its calls and how long they spanned), the calls per
// operation, the failures by status, the bytes read and written and the
// lines left out. --json prints the same as JSON; --version the package's
// version. A line that is not a whole JSON object is left out with a warning
// on stderr. The file is read a line at a time, whatever its size.
//
// korrin-replay --scrub FILE OUT writes a copy of FILE to OUT whose product
// strings and bytes read are replaced by stand-ins of the same length: the
// n-th distinct value gets the n-th stand-in, so equal values stay equal and
// two runs give the same copy. The bytes written are kept, since a replay
// checks them against what the program writes.
//
// Exits 1 when the file cannot be read or is not a recording (or OUT cannot
// be written), 2 on wrong usage.
const { OPERATIONS, readRecording } = require('../korrin/js/recording-format');
const { scrubRecording } = require('../korrin/js/scrub');

const USAGE = 'usage: korrin-replay [--json] FILE | --scrub FILE OUT | --version';

function parseOptions(args) {
  const options = { json: false, file: null, scrub: false, out: null };
  for (const arg of args) {
    if (arg === '--json') options.json = true;
    else if (arg === '--scrub') options.scrub = true;
    else if (arg === '--help' || arg === '-h') options.help = true;
    else if (arg === '--version') options.version = true;
    else if (arg.startsWith('-') && arg !== '-') throw new Error(`unknown option ${arg}\n${USAGE}`);
    else if (options.file === null) options.file = arg;
    else if (options.scrub && options.out === null) options.out = arg;
    else throw new Error(`${options.scrub ? 'one FILE and one OUT' : 'one FILE'} only\n${USAGE}`);
  }
  if (options.help || options.version) return options;
  if (options.file === null) throw new Error(`no FILE given\n${USAGE}`);
  if (options.scrub && options.out === null) throw new Error(`--scrub: no OUT given\n${USAGE}`);
  if (options.scrub && options.json) throw new Error(`--scrub and --json do not go together\n${USAGE}`);
  return options;
}

// The status message of a failure: its message after the operation's prefix.
const statusText = (message) => String(message ?? '').replace(/^Failed to [^:]*: /, '');

// Reads `file` a line at a time and sums it up.
function summarise(file, onWarning) {
  const operations = {};
  for (const op of Object.keys(OPERATIONS)) operations[op] = { calls: 0, failed: 0 };
  const failures = new Map();
  const perRecorder = new Map();
  let calls = 0;
  let bytesRead = 0;
  let bytesWritten = 0;
  const { headers, warnings, skipped } = readRecording(file, (call) => {
    calls++;
    operations[call.op].calls++;
    // Each recorder's times count from its own start.
    const recorder = perRecorder.get(call.rec) ?? { calls: 0, milliseconds: 0 };
    perRecorder.set(call.rec, recorder);
    recorder.calls++;
    recorder.milliseconds = Math.max(recorder.milliseconds, Math.round((call.t + call.ms) * 1000) / 1000);
    if (call.op === 'write') bytesWritten += call.status === 0 ? call.written : 0;
    if (call.op === 'read' && call.status === 0) bytesRead += call.tooLarge?.data ?? call.data.length / 2;
    if (call.status !== 0) {
      operations[call.op].failed++;
      const seen = failures.get(call.status) ?? { status: call.status, message: statusText(call.message), calls: 0 };
      seen.calls++;
      failures.set(call.status, seen);
    }
  });
  warnings.forEach(onWarning);
  const recorders = headers.map(({ recorder, platform, package: version, node, library, started }) => ({
    recorder, platform, package: version, node, library, started,
    ...(perRecorder.get(recorder) ?? { calls: 0, milliseconds: 0 }),
  }));
  for (const recorder of recorders) {
    if (recorder.library === undefined) delete recorder.library;
  }
  return {
    recorders,
    calls,
    operations: Object.fromEntries(Object.entries(operations).filter(([, counts]) => counts.calls > 0)),
    failures: [...failures.values()].sort((a, b) => a.status - b.status),
    bytesRead,
    bytesWritten,
    skippedLines: skipped,
  };
}

const number = (value) => value.toLocaleString('en-US');

// What a header of the first format version says of the library's version.
function libraryText(library) {
  if (library === undefined) return '';
  if (library === null) return ', library version unknown';
  if ('status' in library) return `, library version refused (status ${library.status})`;
  const hex = (word) => `0x${word.toString(16).padStart(8, '0')}`;
  return `, library version ${hex(library.high)} ${hex(library.low)}`;
}

function formatText(file, summary) {
  const lines = [`${file}: ${number(summary.calls)} calls by ${number(summary.recorders.length)} ` +
    `recorder${summary.recorders.length === 1 ? '' : 's'}`];
  for (const r of summary.recorders) {
    lines.push(`  recorder ${r.recorder}: ${number(r.calls)} calls over ${r.milliseconds} ms, ` +
      `korrin ${r.package} on ${r.platform} (Node.js ${r.node})${libraryText(r.library)}, ` +
      `started ${r.started}`);
  }
  const rows = [['operation', 'calls', 'failed'],
    ...Object.entries(summary.operations).map(([op, c]) => [op, number(c.calls), number(c.failed)])];
  const width = Math.max(...rows.map((row) => row[0].length));
  const countWidth = (column) => Math.max(...rows.map((row) => row[column].length));
  lines.push('');
  for (const row of rows) {
    lines.push(`  ${row[0].padEnd(width)}  ${row[1].padStart(countWidth(1))}  ${row[2].padStart(countWidth(2))}`);
  }
  lines.push('', summary.failures.length === 0 ? 'no failures' : 'failures by status:');
  for (const f of summary.failures) lines.push(`  ${f.status} ${f.message}: ${number(f.calls)}`);
  lines.push('', `bytes read: ${number(summary.bytesRead)}, bytes written: ${number(summary.bytesWritten)}`);
  if (summary.skippedLines > 0) {
    lines.push(`lines left out: ${number(summary.skippedLines)} (see the warnings on stderr)`);
  }
  return `${lines.join('\n')}\n`;
}

function firstLine(error) {
  return String(error && error.message ? error.message : error).split(/\r?\n/)[0];
}

function main() {
  let options;
  try {
    options = parseOptions(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`korrin-replay: ${error.message}\n`);
    return 2;
  }
  if (options.help) {
    process.stdout.write(`${USAGE}\n`);
    return 0;
  }
  if (options.version) {
    process.stdout.write(`${require('../package.json').version}\n`);
    return 0;
  }
  const warn = (warning) => process.stderr.write(`korrin-replay: warning: ${warning}\n`);
  try {
    if (options.scrub) {
      const { strings, reads, skipped } = scrubRecording(options.file, options.out, warn);
      process.stdout.write(`${options.out}: ${number(strings)} product string${strings === 1 ? '' : 's'} and ` +
        `${number(reads)} read${reads === 1 ? '' : 's'} of ${options.file} replaced by stand-ins of the ` +
        `same length${skipped > 0 ? `, ${number(skipped)} line${skipped === 1 ? '' : 's'} left out` : ''}; ` +
        'the bytes written are kept. It replays against the same program as long as the program does ' +
        'not depend on the values replaced.\n');
      return 0;
    }
    const summary = summarise(options.file, warn);
    process.stdout.write(options.json ? `${JSON.stringify(summary, null, 2)}\n` : formatText(options.file, summary));
    return 0;
  } catch (error) {
    process.stderr.write(`korrin-replay: ${firstLine(error)}\n`);
    return 1;
  }
}

// Output closed by its reader (korrin-replay FILE | head): nothing more to say.
process.stdout.on('error', (error) => {
  if (error.code !== 'EPIPE') throw error;
  process.exit(0);
});

process.exitCode = main();
