'use strict';
// Where the native artefacts of this checkout live: the build folder of the
// CMake preset that matches the running Node.js, unless KORRIN_BINARY_DIR
// names another (a sanitizer build, an installed copy).
const path = require('path');

function defaultPreset() {
  if (process.platform === 'win32') return process.arch === 'ia32' ? 'windows-x86' : 'windows-x64';
  return 'linux';
}

module.exports = function binaryDir() {
  return process.env.KORRIN_BINARY_DIR ||
    path.join(__dirname, '..', '..', 'build', defaultPreset(), 'bin');
};
