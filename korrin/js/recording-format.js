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

// Reads the text of a recording. Returns {headers, calls, warnings}, each
// header and call with the line number it came from (`line`, from 1). A line
// that a writer left incomplete (the disk filled up, the process was killed)
// is left out with a warning: the last line when the text does not end with
// a line break, or a line that a later recording's header follows. Throws an
// Error naming the file and line for anything else that is not a recording
// of a version it reads.
function parseRecording(text, file) {
  const headers = new Map();
  const calls = [];
  const warnings = [];
  const lines = text.split('\n');
  const complete = lines[lines.length - 1] === '';
  if (complete) lines.pop();
  const fail = (number, message) => {
    throw new Error(`${file} line ${number}: ${message}`);
  };
  const parse = (source) => {
    try {
      return JSON.parse(source);
    } catch {
      return undefined;
    }
  };
  lines.forEach((source, i) => {
    const number = i + 1;
    const entry = parse(source);
    if (entry === undefined) {
      const last = i === lines.length - 1;
      const next = last ? undefined : parse(lines[i + 1]);
      if ((last && !complete) || (next !== null && typeof next === 'object' && 'format' in next)) {
        warnings.push(`${file} line ${number}: an incomplete line (its writer stopped in the ` +
          'middle of it); the lines before it are used');
        return;
      }
      fail(number, 'not a JSON line of a recording');
    }
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) {
      fail(number, 'not an object');
    }
    if ('format' in entry) {
      if (entry.format !== FORMAT) {
        fail(number, `the format is ${JSON.stringify(entry.format)}, not "${FORMAT}"`);
      }
      if (!READS.includes(entry.version)) {
        fail(number, `the recording's format version is ${JSON.stringify(entry.version)}; ` +
          `this korrin reads versions ${READS.join(' and ')} (the recording was made by korrin ` +
          `${entry.package ?? 'of an unknown version'})`);
      }
      if (typeof entry.recorder !== 'string') fail(number, 'the header names no recorder');
      if (headers.has(entry.recorder)) {
        fail(number, `a second header of recorder ${JSON.stringify(entry.recorder)} ` +
          `(the first is at line ${headers.get(entry.recorder).line})`);
      }
      headers.set(entry.recorder, { ...entry, line: number });
      return;
    }
    if (!headers.has(entry.rec)) {
      fail(number, `a call of recorder ${JSON.stringify(entry.rec)}, whose header ` +
        `(the line with "format": "${FORMAT}") does not come before it`);
    }
    if (typeof entry.op !== 'string' || !Object.hasOwn(OPERATIONS, entry.op)) {
      fail(number, `unknown operation ${JSON.stringify(entry.op)}`);
    }
    const operation = OPERATIONS[entry.op];
    const check = (where, kind, value) => {
      if (!KINDS[kind](value)) fail(number, `${where} is ${JSON.stringify(value)}, not ${kind}`);
    };
    // Bytes too many for a line are given by their count alone.
    const tooLarge = entry.tooLarge ?? {};
    if (tooLarge === null || typeof tooLarge !== 'object' || Array.isArray(tooLarge)) {
      fail(number, `tooLarge is ${JSON.stringify(tooLarge)}, not an object`);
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
        fail(number, `${name} must be a number of milliseconds, not ${JSON.stringify(entry[name])}`);
      }
    }
    calls.push({ ...entry, args, line: number });
  });
  if (headers.size === 0) fail(1, `no header line: the file is not a ${FORMAT}`);
  return { headers: [...headers.values()], calls, warnings };
}

module.exports = { FORMAT, VERSION, OPERATIONS, describeBytes, describeCall, parseRecording };
