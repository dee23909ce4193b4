'use strict';
// record(), stop() and KORRIN_RECORD: the package's control of the module's
// recorder. The module writes the line of each library call on its worker
// thread right after the call returns, so a recording holds every call of
// the process in the order in which the library ran them, whichever thread
// made them and however the application took the functions
// (recording-format.js describes the file). Recording changes nothing that
// the application or the library sees, and with it off nothing is done.
const crypto = require('node:crypto');
const path = require('node:path');
const { FORMAT, VERSION } = require('./recording-format');

// Where the module keeps its recorder's control, beside its export table.
const CONTROL = Symbol.for('korrin.recording');

// Starts recording into `file`; `fromEnvironment` for KORRIN_RECORD, which
// only the first environment of the process to load korrin acts on; with
// `afresh`, the file is emptied first (by the module, once it knows that the
// process records nothing yet, so a record() that throws leaves it alone).
function start(control, file, fromEnvironment, afresh = false) {
  // Unique across processes too: a pid alone repeats (pid 1 in every
  // container, reused ones on Windows).
  const id = `${process.pid}-${crypto.randomBytes(6).toString('hex')}`;
  const header = JSON.stringify({
    format: FORMAT, version: VERSION, recorder: id,
    platform: `${process.platform}-${process.arch}`,
    package: require('../../package.json').version, node: process.version,
    started: new Date().toISOString(),
  });
  control.record(path.resolve(file), file, id, header, fromEnvironment, afresh);
}

// The package's exports: the module's five functions, then record and stop,
// not enumerable. Records from the start when KORRIN_RECORD names a file.
function attach(native) {
  const control = native[CONTROL];
  const exportsObject = { ...native };

  // Starts recording the process's library calls into `file` (appended to,
  // made when missing; with `overwrite`, emptied first); every call made from
  // now on is recorded. A file that cannot be opened is reported on stderr.
  function record(file, options = {}) {
    if (typeof file !== 'string' || file === '') {
      throw new TypeError('record: file must be a non-empty string');
    }
    if (options === null || typeof options !== 'object') {
      throw new TypeError('record: options must be an object');
    }
    const overwrite = options.overwrite ?? false;
    if (typeof overwrite !== 'boolean') throw new TypeError('record: options.overwrite must be a boolean');
    start(control, file, false, overwrite);
  }

  // Stops recording; resolves once the calls made until now have been
  // recorded and the file is closed.
  function stop() {
    return control.stop();
  }

  Object.defineProperties(exportsObject, {
    record: { value: record, writable: true, configurable: true },
    stop: { value: stop, writable: true, configurable: true },
  });
  if (process.env.KORRIN_RECORD) start(control, process.env.KORRIN_RECORD, true);
  return exportsObject;
}

module.exports = { attach };
