#!/usr/bin/env node
'use strict';
// korrin-replay FILE: summarises a recording that korrin's record() or
// KORRIN_RECORD made: each recorder (its id, which replay()'s `recorder`
// option takes, its calls and how long they spanned), the calls per
// operation, the failures by status and the bytes read and written. --json
// prints the same as JSON; --version the package's version. An incomplete
// line is left out with a warning on stderr. Exits 1 when the file cannot be
// read or is not a recording, 2 on wrong usage.
const fs = require('node:fs');
const { OPERATIONS, parseRecording } = require('../korrin/js/recording-format');

const USAGE = 'usage: korrin-replay [--json] FILE | --version';

function parseOptions(args) {
  const options = { json: false, file: null };
  for (const arg of args) {
    if (arg === '--json') options.json = true;
    else if (arg === '--help' || arg === '-h') options.help = true;
    else if (arg === '--version') options.version = true;
    else if (arg.startsWith('-') && arg !== '-') throw new Error(`unknown option ${arg}\n${USAGE}`);
    else if (options.file !== null) throw new Error(`one FILE only\n${USAGE}`);
    else options.file = arg;
  }
  if (!options.help && !options.version && options.file === null) throw new Error(`no FILE given\n${USAGE}`);
  return options;
}

// The status message of a failure: its message after the operation's prefix.
const statusText = (message) => String(message ?? '').replace(/^Failed to [^:]*: /, '');

function summarise({ headers, calls }) {
  const operations = {};
  for (const op of Object.keys(OPERATIONS)) operations[op] = { calls: 0, failed: 0 };
  const failures = new Map();
  const recorders = new Map(headers.map(({ recorder, platform, package: version, node, library, started }) =>
    [recorder, { recorder, platform, package: version, node, library, started, calls: 0, milliseconds: 0 }]));
  let bytesRead = 0;
  let bytesWritten = 0;
  for (const call of calls) {
    operations[call.op].calls++;
    // Each recorder's times count from its own start.
    const recorder = recorders.get(call.rec);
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
  }
  for (const recorder of recorders.values()) {
    if (recorder.library === undefined) delete recorder.library;
  }
  return {
    recorders: [...recorders.values()],
    calls: calls.length,
    operations: Object.fromEntries(Object.entries(operations).filter(([, counts]) => counts.calls > 0)),
    failures: [...failures.values()].sort((a, b) => a.status - b.status),
    bytesRead,
    bytesWritten,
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
  try {
    const recording = parseRecording(fs.readFileSync(options.file, 'utf8'), options.file);
    for (const warning of recording.warnings) process.stderr.write(`korrin-replay: warning: ${warning}\n`);
    const summary = summarise(recording);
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
