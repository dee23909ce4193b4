'use strict';
// The recording of a device session: JSON Lines, each line one object.
//
// A recorder's first line is its header:
//   {"format":"korrin-recording","version":2,"recorder":"4711-9c0e5a1f2b3d",
//    "platform":"linux-x64","package":"3.1.0","node":"v22.20.0",
//    "started":"2026-12-17T10:00:00.000Z"}
// A recorder is one record() (or KORRIN_RECORD) of one process; its id is
// the process id and a random part. Every later line of that recorder is one
// library call, written by korrin's worker thread right after the call
// returned, so in the order in which the library ran them:
//   {"rec":"4711-9c0e5a1f2b3d","t":12.5,"ms":0.04,"op":"read","conn":1,
//    "args":{"size":64},"status":0,"data":"68656c6c6f"}
// `t` is when the library call began, in milliseconds since the recording
// started, `ms` how long the call took, `conn` the connection a method was
// called on (a device opened while recording, numbered by the recorder from
// 1; calls on other devices are not recorded), and `args` the arguments as
// the library received them. On success (status 0) the line holds what the
// call gave; on failure the message of the Error. Bytes are written in hex;
// bytes beyond what a line takes (16 MiB) are left out and their count given
// under "tooLarge" instead ({"tooLarge":{"data":270000000}}). Several
// recorders (processes, or one process recording more than once) may append
// to one file; each line carries its recorder's id.
//
// Version 1 (korrin 3.0) wrote a recorder per thread, whose header held the
// library's version (`library`), and took `ms` from when the call could start
// to when it settled; it is read as well.
const fs = require('node:fs');

const FORMAT = 'korrin-recording';
const VERSION = 2;
const READS = [1, 2];

// Every operation: the library function it calls, whether it is a method of
// a Connection, its arguments and what a success gives, by field and kind
// (u32 unsigned 32-bit, u8 its low byte, i32 signed 32-bit, hex bytes, text).
const OPERATIONS = {
  getNumDevices: { fn: 'count_devices', method: false, args: {}, result: { count: 'u32' } },
  getProductString: {
    fn: 'get_product_string', method: false,
    args: { index: 'u32', selector: 'u32' }, result: { text: 'text' },
  },
  setTimeouts: { fn: 'set_timeouts', method: false, args: { first: 'u32', second: 'u32' }, result: {} },
  open: { fn: 'open', method: false, args: { index: 'u32' }, result: { opened: 'u32' } },
  getDLLVersion: { fn: 'get_library_version', method: false, args: {}, result: { high: 'u32', low: 'u32' } },
  read: { fn: 'read', method: true, args: { size: 'u32' }, result: { data: 'hex' } },
  write: { fn: 'write', method: true, args: { data: 'hex' }, result: { written: 'u32' } },
  flush: { fn: 'flush_buffers', method: true, args: { first: 'u8', second: 'u8' }, result: {} },
  close: { fn: 'close', method: true, args: {}, result: {} },
  getPartNumber: { fn: 'get_part_number', method: true, args: {}, result: { part: 'u8' } },
};

const KINDS = {
  u32: (value) => Number.isInteger(value) && value >= 0 && value <= 0xffffffff,
  u8: (value) => Number.isInteger(value) && value >= 0 && value <= 0xff,
  i32: (value) => Number.isInteger(value) && value >= -0x80000000 && value <= 0x7fffffff,
  hex: (value) => typeof value === 'string' && value.length % 2 === 0 && /^[0-9a-f]*$/.test(value),
  text: (value) => typeof value === 'string',
};

// A short description of bytes given in hex: "5 bytes 68656c6c6f", the first
// 16 bytes followed by "…" when there are more.
function describeBytes(hexText, length = hexText.length / 2) {
  const shown = hexText.slice(0, 32);
  return `${length} byte${length === 1 ? '' : 's'}${length > 0 ? ` ${shown}` : ''}` +
    `${length > 16 ? '…' : ''}`;
}

// A call as a reader would write it: read(connection 1, size 64).
function describeCall(op, conn, args = {}) {
  const parts = [];
  if (conn !== undefined && conn !== null) parts.push(`connection ${conn}`);
  for (const [name, value] of Object.entries(args)) {
    parts.push(name === 'data' ? describeBytes(value) : `${name} ${value}`);
  }
  return `${op}(${parts.join(', ')})`;
}

// Reads a recording line by line. Each header and call keeps the line number
// it came from (`line`, from 1). A byte-order mark, blank lines and line
// breaks of either kind are accepted. A line that is not a whole JSON object
// (a writer stopped in the middle of it: the disk filled up, the process was
// killed) is left out with a warning naming it; when another writer's whole
// line follows such a fragment on the same line, that whole line is used.
// Throws an Error naming the file and line for anything else that is not a
// recording of a version it reads.
class RecordingReader {
  constructor(file) {
    this.file = file;
    this.headers = new Map();
    this.warnings = [];
    this.skipped = 0;
  }

  fail(number, message) {
    throw new Error(`${this.file} line ${number}: ${message}`);
  }

  // The object that the line holds, or, after a fragment, the whole line
  // that starts later on it; undefined when it holds none.
  entryOf(source, number) {
    const parse = (text) => {
      try {
        const value = JSON.parse(text);
        return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : undefined;
      } catch {
        return undefined;
      }
    };
    const entry = parse(source);
    if (entry !== undefined) return entry;
    for (let at = source.indexOf('{"', 1); at > 0; at = source.indexOf('{"', at + 1)) {
      const whole = parse(source.slice(at));
      if (whole !== undefined) {
        this.skipped++;
        this.warnings.push(`${this.file} line ${number}: an incomplete line (its writer stopped in the ` +
          `middle of it) that another line continues; its first ${at} characters are left out`);
        return whole;
      }
    }
    this.skipped++;
    this.warnings.push(`${this.file} line ${number}: an incomplete line (its writer stopped in the ` +
      'middle of it), or not a JSON object; it is left out');
    return undefined;
  }

  // Takes one line, without its line break. Returns the call it holds, or
  // undefined for a header or a line left out.
  line(text, number) {
    const source = number === 1 && text.startsWith('\ufeff') ? text.slice(1) : text;
    if (source.trim() === '') return undefined;
    const entry = this.entryOf(source.endsWith('\r') ? source.slice(0, -1) : source, number);
    if (entry === undefined) return undefined;
    if ('format' in entry) {
      this.header(entry, number);
      return undefined;
    }
    return this.call(entry, number);
  }

  header(entry, number) {
    if (entry.format !== FORMAT) {
      this.fail(number, `the format is ${JSON.stringify(entry.format)}, not "${FORMAT}"`);
    }
    if (!READS.includes(entry.version)) {
      this.fail(number, `the recording's format version is ${JSON.stringify(entry.version)}; ` +
        `this korrin reads versions ${READS.join(' and ')} (the recording was made by korrin ` +
        `${entry.package ?? 'of an unknown version'})`);
    }
    if (typeof entry.recorder !== 'string') this.fail(number, 'the header names no recorder');
    if (this.headers.has(entry.recorder)) {
      this.fail(number, `a second header of recorder ${JSON.stringify(entry.recorder)} ` +
        `(the first is at line ${this.headers.get(entry.recorder).line})`);
    }
    this.headers.set(entry.recorder, { ...entry, line: number });
  }

  call(entry, number) {
    const fail = (message) => this.fail(number, message);
    if (!this.headers.has(entry.rec)) {
      fail(`a call of recorder ${JSON.stringify(entry.rec)}, whose header ` +
        `(the line with "format": "${FORMAT}") does not come before it`);
    }
    if (typeof entry.op !== 'string' || !Object.hasOwn(OPERATIONS, entry.op)) {
      fail(`unknown operation ${JSON.stringify(entry.op)}`);
    }
    const operation = OPERATIONS[entry.op];
    const check = (where, kind, value) => {
      if (!KINDS[kind](value)) fail(`${where} is ${JSON.stringify(value)}, not ${kind}`);
    };
    // Bytes too many for a line are given by their count alone.
    const tooLarge = entry.tooLarge ?? {};
    if (tooLarge === null || typeof tooLarge !== 'object' || Array.isArray(tooLarge)) {
      fail(`tooLarge is ${JSON.stringify(tooLarge)}, not an object`);
    }
    for (const [name, count] of Object.entries(tooLarge)) check(`tooLarge.${name}`, 'u32', count);
    const checkField = (where, name, kind, value) => {
      if (kind === 'hex' && Object.hasOwn(tooLarge, name)) return;
      check(where, kind, value);
    };
    if (operation.method) check('conn', 'u32', entry.conn);
    const args = entry.args ?? {};
    for (const [name, kind] of Object.entries(operation.args)) checkField(`args.${name}`, name, kind, args[name]);
    check('status', 'i32', entry.status);
    if (entry.status === 0) {
      for (const [name, kind] of Object.entries(operation.result)) checkField(name, name, kind, entry[name]);
    }
    for (const name of ['t', 'ms']) {
      if (typeof entry[name] !== 'number' || !(entry[name] >= 0)) {
        fail(`${name} must be a number of milliseconds, not ${JSON.stringify(entry[name])}`);
      }
    }
    return { ...entry, args, line: number };
  }

  // What was read: {headers, warnings, skipped}. Throws for a file without a header.
  finish() {
    if (this.headers.size === 0) this.fail(1, `no header line: the file is not a ${FORMAT}`);
    return { headers: [...this.headers.values()], warnings: this.warnings, skipped: this.skipped };
  }
}

// Calls onLine(text, number) for each line of `file`, without its line
// break, reading a piece at a time: no more than a line is held at once. A
// line break is the byte 0x0a, which no other UTF-8 character holds.
function forEachLine(file, onLine) {
  const fd = fs.openSync(file, 'r');
  try {
    let pieces = [];
    let number = 0;
    const text = () => (pieces.length === 1 ? pieces[0] : Buffer.concat(pieces)).toString('utf8');
    for (;;) {
      const chunk = Buffer.allocUnsafe(4 << 20);
      const read = fs.readSync(fd, chunk, 0, chunk.length, null);
      if (read === 0) break;
      let from = 0;
      for (let end = chunk.indexOf(10, 0); end >= 0 && end < read; end = chunk.indexOf(10, from)) {
        pieces.push(chunk.subarray(from, end));
        onLine(text(), ++number);
        pieces = [];
        from = end + 1;
      }
      if (from < read) pieces.push(chunk.subarray(from, read));
    }
    if (pieces.length > 0) onLine(text(), ++number);
  } finally {
    fs.closeSync(fd);
  }
}

// Reads the recording in `file`, handing each call to onCall(call) as it
// comes. Returns {headers, warnings, skipped} (RecordingReader).
function readRecording(file, onCall) {
  const reader = new RecordingReader(file);
  forEachLine(file, (text, number) => {
    const call = reader.line(text, number);
    if (call !== undefined) onCall(call);
  });
  return reader.finish();
}

// Reads the text of a recording: {headers, calls, warnings, skipped}.
function parseRecording(text, file) {
  const reader = new RecordingReader(file);
  const calls = [];
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  lines.forEach((line, i) => {
    const call = reader.line(line, i + 1);
    if (call !== undefined) calls.push(call);
  });
  return { ...reader.finish(), calls };
}

module.exports = {
  FORMAT, VERSION, OPERATIONS, RecordingReader, describeBytes, describeCall, forEachLine, parseRecording,
  readRecording,
};
