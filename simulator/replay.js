'use strict';
// Replays a recording made by korrin's record() or KORRIN_RECORD through the
// simulated library: each later library call is answered from the recording
// (same status, bytes, counts, texts and Connections), provided a recorded
// call whose turn has come is that call (the order of turns is in
// simulator/include/siusbxp_sim_replay.h). The checks of each call happen
// inside the library (simulator/src/replay.cc); this part reads the file and
// explains the result.
const { OPERATIONS, describeBytes, describeCall, readRecording } =
  require('../korrin/js/recording-format');

// The longest replayed operation time the library takes, in microseconds.
const MAX_DURATION_US = 0xffffffff;

// The recorded call as verify() describes it: its line, operation,
// connection and arguments, with no more of a write's bytes than a
// description shows.
function describable(call) {
  const args = { ...call.args };
  if (call.op === 'write' && typeof args.data === 'string') {
    args.data = { start: args.data.slice(0, 32), length: args.data.length / 2 };
  }
  const opened = call.op === 'open' && call.status === 0 ? call.opened : undefined;
  return { line: call.line, op: call.op, conn: call.conn, args, opened };
}

function describeRecorded({ op, conn, args }) {
  if (op === 'write') return `write(connection ${conn}, ${describeBytes(args.data.start, args.data.length)})`;
  return describeCall(op, conn, args);
}

function makeReplay(addon) {
  const operationOf = new Map(Object.entries(OPERATIONS).map(([op, { fn }]) => [fn, op]));
  const fnIndex = (op) => addon.functionNames.indexOf(OPERATIONS[op].fn);

  // Turns recorded calls into the form that the add-on takes, with
  // connections numbered across the whole file (several recorders may share
  // it) and recorders numbered by their first call.
  function libraryCalls(file) {
    const numbers = new Map();
    const recorders = new Map();
    const fail = (call, message) => {
      throw new Error(`${file} line ${call.line}: ${message}`);
    };
    return (call) => {
      const { op, args } = call;
      if (!recorders.has(call.rec)) recorders.set(call.rec, recorders.size + 1);
      const out = { fn: fnIndex(op), status: call.status, recorder: recorders.get(call.rec) };
      out.durationUs = Math.min(MAX_DURATION_US, Math.round(call.ms * 1000));
      if (OPERATIONS[op].method) {
        out.connection = numbers.get(`${call.rec}/${call.conn}`);
        if (out.connection === undefined) {
          fail(call, `connection ${call.conn} was not opened earlier in the recording ` +
            '(a Connection opened before recording started is not recorded)');
        }
      }
      Object.assign(out, {
        getProductString: () => ({ index: args.index, selector: args.selector }),
        open: () => ({ index: args.index }),
        read: () => ({ wanted: args.size }),
        write: () => ({ data: Buffer.from(args.data, 'hex') }),
        flush: () => ({ first: args.first, second: args.second }),
        setTimeouts: () => ({ first: args.first, second: args.second }),
      }[op]?.() ?? {});
      if (call.status !== 0) return out;
      switch (op) {
        case 'getNumDevices': out.count = call.count; break;
        case 'write': out.count = call.written; break;
        case 'getPartNumber': out.part = call.part; break;
        case 'getDLLVersion': Object.assign(out, { high: call.high, low: call.low }); break;
        case 'getProductString':
          out.text = Buffer.from(`${call.text}\0`, 'utf8');
          if (out.text.length > addon.textCapacity) {
            fail(call, `the text takes ${out.text.length} bytes with its terminating zero; ` +
              `the library's buffer holds ${addon.textCapacity}`);
          }
          break;
        case 'read':
          out.readData = Buffer.from(call.data, 'hex');
          if (out.readData.length > args.size) {
            fail(call, `${out.readData.length} bytes read where ${args.size} were asked for`);
          }
          break;
        case 'open': {
          const key = `${call.rec}/${call.opened}`;
          if (numbers.has(key)) fail(call, `connection ${call.opened} is opened a second time`);
          out.opened = numbers.size + 1;
          numbers.set(key, out.opened);
          break;
        }
        default:
          break;
      }
      return out;
    };
  }

  // The refused call as the library saw it, described like a recorded one.
  function describeGot(got, connectionNames) {
    const op = operationOf.get(addon.functionNames[got.fn]);
    let conn;
    if (OPERATIONS[op].method) {
      conn = got.connection === 0
        ? `none (handle 0x${got.handle.toString(16)})`
        : connectionNames.get(got.connection);
    }
    const args = {
      getProductString: { index: got.index, selector: got.selector },
      open: { index: got.index },
      read: { size: got.wanted },
      flush: { first: got.first, second: got.second },
      setTimeouts: { first: got.first, second: got.second },
    }[op];
    if (op === 'write') {
      return `write(connection ${conn}, ${describeBytes(got.dataStart.toString('hex'), got.dataLength)})`;
    }
    return describeCall(op, conn, args);
  }

  class ReplaySession {
    constructor(file, calls, id, cut) {
      this.file = file;
      this.id = id;
      this.calls = calls;
      this.cut = cut;
      // The file's own connection numbers, by the numbers the library uses.
      this.connectionNames = new Map();
      let next = 0;
      for (const call of calls) {
        if (call.op === 'open' && call.opened !== undefined) this.connectionNames.set(++next, call.opened);
      }
    }

    // Throws an Error naming the first call that no recorded call answered,
    // or the recorded calls that never came.
    verify() {
      const report = addon.replayReport();
      const where = `replay of ${this.file}`;
      if (report.id !== this.id) {
        throw new Error(`${where}: the replay was ended (by reset() or another replay()) before verify()`);
      }
      const cut = this.cut && `the recording cannot be replayed from line ${this.cut.line} on, where ` +
        `the ${this.cut.count} bytes of ${this.cut.op}'s ${this.cut.name} were too many to record`;
      if (report.refused) {
        const got = describeGot(report.got, this.connectionNames);
        const position = report.answered + 1;
        if (report.early) {
          const matched = this.calls[report.matched];
          const first = this.calls[report.expected];
          throw new Error(`${where}: call ${position} came before its turn: got ${got}, recorded at ` +
            `line ${matched.line}, after line ${first.line}: ${describeRecorded(first)}, which has not come`);
        }
        if (report.expected >= this.calls.length) {
          if (cut) throw new Error(`${where}: call ${position} was not replayed (${cut}): got ${got}`);
          const last = this.calls.length === 0 ? 'the recording holds no calls'
            : `the last recorded call is at line ${this.calls[this.calls.length - 1].line}`;
          throw new Error(`${where}: call ${position} was not recorded (${last}): got ${got}`);
        }
        const expected = this.calls[report.expected];
        const bytes = report.got.difference >= 0 && expected.op === 'write' && report.got.fn === fnIndex('write')
          ? ` (the bytes differ from byte ${report.got.difference})` : '';
        throw new Error(`${where}: call ${position} differs from line ${expected.line}: ` +
          `expected ${describeRecorded(expected)}, got ${got}${bytes}`);
      }
      if (report.answered < report.total) {
        const missing = report.total - report.answered;
        const first = this.calls[report.firstUnanswered];
        throw new Error(`${where}: ${missing} recorded call${missing === 1 ? '' : 's'} never came, ` +
          `from line ${first.line}: ${describeRecorded(first)}`);
      }
      if (cut) throw new Error(`${where}: ${cut}`);
    }
  }

  // Loads the recording in `file`; with `timing`, calls recorded as taking
  // 1 ms or more take as long again; with `recorder`, only that recorder's
  // calls are replayed (a file that several processes appended to).
  return function replay(file, options = {}) {
    if (typeof file !== 'string' || file === '') {
      throw new TypeError('replay: file must be a non-empty string');
    }
    if (options === null || typeof options !== 'object') {
      throw new TypeError('replay: options must be an object');
    }
    const timing = options.timing ?? false;
    if (typeof timing !== 'boolean') throw new TypeError('replay: options.timing must be a boolean');
    const { recorder } = options;
    if (recorder !== undefined && typeof recorder !== 'string') {
      throw new TypeError('replay: options.recorder must be a string');
    }
    const calls = [];
    const loaded = [];
    const toLibrary = libraryCalls(file);
    // The first call whose bytes were too many to record: the replay stops there.
    let cut;
    const { headers, warnings } = readRecording(file, (call) => {
      if (cut !== undefined || (recorder !== undefined && call.rec !== recorder)) return;
      const missing = Object.keys(call.tooLarge ?? {});
      if (missing.length > 0) {
        cut = { line: call.line, op: call.op, name: missing[0], count: call.tooLarge[missing[0]] };
        return;
      }
      loaded.push(toLibrary(call));
      calls.push(describable(call));
    });
    if (recorder !== undefined && !headers.some((header) => header.recorder === recorder)) {
      throw new Error(`replay: ${file} holds no recorder ${JSON.stringify(recorder)} ` +
        `(it holds ${headers.map((header) => JSON.stringify(header.recorder)).join(', ')})`);
    }
    for (const warning of warnings) process.emitWarning(warning, 'KorrinRecordingWarning');
    if (cut !== undefined) {
      process.emitWarning(`replay of ${file}: the ${cut.count} bytes of ${cut.op}'s ${cut.name} at line ` +
        `${cut.line} were too many to record; the calls before it are replayed, and it and later calls refused`,
      'KorrinRecordingWarning');
    }
    const id = addon.loadReplay(loaded, timing);
    if (id === 0) throw new Error(`replay: the simulator could not load ${file} (out of memory)`);
    return new ReplaySession(file, calls, id, cut);
  };
}

module.exports = { makeReplay };
