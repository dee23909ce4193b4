'use strict';
// Loads korrin where SharedArrayBuffer is missing (as in an Electron page
// that is not cross-origin isolated), records one call into the file named
// by the first argument and prints "done".
delete globalThis.SharedArrayBuffer;
require('../../simulator/control');
const korrin = require('../../index.js');

korrin.record(process.argv[2]);
korrin.getNumDevices()
  .then(() => korrin.stop())
  .then(() => process.stdout.write('done'));
