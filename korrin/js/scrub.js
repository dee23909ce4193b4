'use strict';
// A copy of a recording fit to share: the product strings (serial numbers
// among them) and the bytes read are replaced by stand-ins of the same
// length. The n-th distinct value of a kind gets the n-th stand-in of that
// kind, so values that were equal stay equal (a program that writes back
// what it read still replays), nothing of a value is left but its length,
// and the same recording always gives the same copy. The bytes written are
// kept: a replay checks them against the bytes that the program writes.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { RecordingReader, forEachLine } = require('./recording-format');

const LETTERS = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

// `length` bytes of the n-th stand-in of `kind`.
function standInBytes(kind, n, length) {
  const blocks = [];
  for (let block = 0; blocks.length * 32 < length; block++) {
    blocks.push(crypto.createHash('sha256').update(`korrin scrub ${kind} ${n} ${block}`).digest());
  }
  return Buffer.concat(blocks).subarray(0, length);
}

// Gives each distinct value of one kind its stand-in.
function standIns(make) {
  const given = new Map();
  return (value) => {
    if (!given.has(value)) given.set(value, make(given.size + 1, value));
    return given.get(value);
  };
}

// Writes the scrubbed copy of `file` to `out`; returns how many product
// strings and reads it replaced, and how many lines it left out (not whole
// JSON objects; each is passed to onWarning).
function scrubRecording(file, out, onWarning = () => {}) {
  if (path.resolve(file) === path.resolve(out)) {
    throw new Error(`${out} is the recording itself; name another file for the copy`);
  }
  const text = standIns((n, value) => [...standInBytes('text', n, value.length)]
    .map((byte) => LETTERS[byte % LETTERS.length]).join(''));
  const bytes = standIns((n, value) => standInBytes('bytes', n, value.length / 2).toString('hex'));
  const reader = new RecordingReader(file);
  const counts = { strings: 0, reads: 0 };
  const lines = [];
  let fd;
  try {
    fd = fs.openSync(out, 'w');
    const flush = () => {
      fs.writeSync(fd, lines.join(''));
      lines.length = 0;
    };
    forEachLine(file, (source, number) => {
      const call = reader.line(source, number);
      if (call === undefined) {
        const header = [...reader.headers.values()].find((entry) => entry.line === number);
        if (header !== undefined) {
          const { line, ...fields } = header;
          lines.push(`${JSON.stringify(fields)}\n`);
        }
      } else {
        const { line, ...fields } = call;
        if (call.op === 'getProductString' && call.status === 0) {
          fields.text = text(call.text);
          counts.strings++;
        } else if (call.op === 'read' && call.status === 0 && typeof call.data === 'string') {
          fields.data = bytes(call.data);
          counts.reads++;
        }
        lines.push(`${JSON.stringify(fields)}\n`);
      }
      if (lines.length >= 64) flush();
    });
    flush();
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
  const { warnings, skipped } = reader.finish();
  warnings.forEach(onWarning);
  return { ...counts, skipped };
}

module.exports = { scrubRecording };
