'use strict';
// Finds and loads the native files of this package: the prebuilt binary for
// the running platform and architecture, or, in a checkout of the project,
// the build folder of the CMake preset that matches the running Node.js
// (KORRIN_BINARY_DIR names another folder: a sanitizer build, say). Failures
// become Errors that say what is missing and where it was looked for.
const fs = require('node:fs');
const path = require('node:path');

// Where this file sits in the package: korrin/js/native.js. A bundler that
// copies it into a bundle moves it away from the package's native files, and
// an ES module bundle has no __dirname at all.
const HERE = path.join('korrin', 'js', 'native.js');
const bundled = typeof __filename !== 'string' || !__filename.endsWith(path.sep + HERE);
const packageRoot = bundled ? null : path.join(__dirname, '..', '..');

// The name the package was installed under, which its messages give for the
// entries to type: an organisation may publish it under a scope
// (@your-org/korrin). A bundler that copies this file takes the manifest in
// with it.
const PACKAGE_NAME = (() => {
  try {
    return require('../../package.json').name || 'korrin';
  } catch {
    return 'korrin';
  }
})();

// The platforms and architectures that the package carries binaries for.
const SUPPORTED_TARGETS = ['linux-x64', 'win32-ia32', 'win32-x64'];

// The device library that korrin.node is linked against, as the system names
// it, and what to tell a reader about where the system looks for it.
const DEVICE_LIBRARY = process.platform === 'win32'
  ? {
      file: 'SiUSBXp.dll',
      searched: (moduleDir) =>
        `beside korrin.node (${moduleDir}), beside the application's executable ` +
        `(${path.dirname(process.execPath)}), in the Windows system folders and on PATH`,
    }
  : {
      file: 'libSiUSBXp.so',
      searched: () =>
        'on LD_LIBRARY_PATH and in the system\'s library folders (ld.so.conf)',
    };

let loadedFrom = null;

function target() {
  return `${process.platform}-${process.arch}`;
}

function checkoutPreset() {
  if (process.platform === 'win32') return process.arch === 'ia32' ? 'windows-x86' : 'windows-x64';
  return 'linux';
}

// An Error with a `code` for programs and the failure it stands for as `cause`.
function loadError(code, message, cause) {
  const error = new Error(message, cause === undefined ? undefined : { cause });
  error.code = code;
  return error;
}

// The error for a copy of korrin inside an application's bundle, which cannot
// reach the native files that stay in the installed package.
function bundledError() {
  const where = typeof __filename === 'string' ? ` (${__filename})` : '';
  return loadError('ERR_KORRIN_BUNDLED',
    `korrin was bundled into the application's code${where}, away from its native files, ` +
    'which stay in the installed package. Keep korrin external to the bundle, so that it is ' +
    `loaded from node_modules at run time: esbuild --external:${PACKAGE_NAME}, ` +
    "webpack's externals, Rollup's and Vite's external (see \"Bundlers\" in korrin's README).");
}

// Whether this is a checkout of the project (or a build folder named by
// KORRIN_BINARY_DIR) rather than an installed package.
function inCheckout() {
  return Boolean(process.env.KORRIN_BINARY_DIR) ||
    fs.existsSync(path.join(packageRoot, 'CMakeLists.txt'));
}

// Whether the simulated device library can be loaded here: a checkout builds
// it, and an installed package carries it unless the application's build left
// simulator/ out.
function simulatorInstalled() {
  return inCheckout() || fs.existsSync(path.join(packageRoot, 'simulator', 'prebuilds', target()));
}

// How to make korrin/simulator load before korrin, whatever order the
// application's imports are in.
const SIMULATOR_FIRST =
  `Run the tests with node --require ${PACKAGE_NAME}/simulator ` +
  `(or --import ${PACKAGE_NAME}/simulator), which loads it before any module of the application`;

// Returns the full path of the native file `name`: from KORRIN_BINARY_DIR,
// else from this checkout's build folder, else from `prebuilds` (a folder of
// <platform>-<arch> folders). Throws when there is none for this platform.
function nativeFile(name, prebuilds) {
  const built = path.join(checkoutBinaryDir(), name);
  if (process.env.KORRIN_BINARY_DIR || fs.existsSync(built)) return built;
  const prebuilt = path.join(prebuilds, target(), name);
  if (!SUPPORTED_TARGETS.includes(target())) {
    throw loadError('ERR_KORRIN_UNSUPPORTED_PLATFORM',
      `korrin has no ${name} for ${target()}: it ships binaries for ` +
      `${SUPPORTED_TARGETS.join(', ')} (looked for ${prebuilt})`);
  }
  if (!fs.existsSync(prebuilt) && fs.existsSync(path.join(packageRoot, 'CMakeLists.txt'))) {
    throw loadError('ERR_KORRIN_BINARY_MISSING',
      `korrin's ${name} is not built in this checkout (looked for ${built}): ` +
      `run ./scripts/build ${checkoutPreset()}`);
  }
  if (!fs.existsSync(prebuilt)) {
    throw loadError('ERR_KORRIN_BINARY_MISSING',
      `korrin's ${name} for ${target()} is missing from the installed package ` +
      `(looked for ${prebuilt}); reinstall the package`);
  }
  return prebuilt;
}

// Explains a failed load of korrin.node when the cause is its device library:
// missing, of the other bitness, or not exporting what korrin needs.
function deviceLibraryError(file, cause) {
  const text = String(cause && cause.message);
  const library = DEVICE_LIBRARY.file;
  const bits = process.arch === 'ia32' ? '32-bit' : '64-bit';
  const where = DEVICE_LIBRARY.searched(path.dirname(file));
  const remedy = simulatorInstalled()
    ? `Install the vendor's ${bits} ${library} there. To run against the simulated device ` +
      `library in tests, ${PACKAGE_NAME}/simulator must load before ${PACKAGE_NAME}. ` +
      `${SIMULATOR_FIRST}.`
    : `Install the vendor's ${bits} ${library} there.`;
  if (process.platform === 'win32') {
    // korrin.node itself was found, and every other library it needs at load
    // is part of Windows: a module that "could not be found" is SiUSBXp.dll.
    if (/procedure could not be found/i.test(text)) {
      return loadError('ERR_KORRIN_DEVICE_LIBRARY',
        `korrin: the ${library} that Windows found lacks functions that korrin imports ` +
        `by ordinal; it is not the vendor's device library. Looked ${where}. ${remedy}`, cause);
    }
    if (/not a valid Win32 application|bad exe format/i.test(text)) {
      return loadError('ERR_KORRIN_DEVICE_LIBRARY',
        `korrin: the ${library} that Windows found is not a ${bits} library, as ` +
        `${process.arch} korrin.node needs. Looked ${where}. ${remedy}`, cause);
    }
    if (/could not be found|not found/i.test(text)) {
      return loadError('ERR_KORRIN_DEVICE_LIBRARY',
        `korrin: the device library ${library} was not found. Looked ${where}. ${remedy}`, cause);
    }
    return null;
  }
  if (!text.includes(library)) return null;
  if (/cannot open shared object file/.test(text)) {
    return loadError('ERR_KORRIN_DEVICE_LIBRARY',
      `korrin: the device library ${library} was not found. Looked ${where}. ${remedy}`, cause);
  }
  return loadError('ERR_KORRIN_DEVICE_LIBRARY',
    `korrin: the device library ${library} could not be loaded (${text}). ${remedy}`, cause);
}

// Loads korrin.node, the module's native exports.
function loadKorrin() {
  if (bundled) throw bundledError();
  const file = nativeFile('korrin.node', path.join(packageRoot, 'prebuilds'));
  let exports;
  try {
    exports = require(file);
  } catch (error) {
    throw deviceLibraryError(file, error) || error;
  }
  loadedFrom = file;
  return exports;
}

// Loads the simulated device library with its test control add-on. On
// Windows the library is then loaded under its module name SiUSBXp.dll, on
// Linux under its SONAME libSiUSBXp.so, and either way it satisfies korrin's
// import of the device library when korrin.node is loaded afterwards.
function loadSimulatorControl() {
  if (bundled) throw bundledError();
  if (SUPPORTED_TARGETS.includes(target()) && !simulatorInstalled()) {
    throw loadError('ERR_KORRIN_BINARY_MISSING',
      `korrin's simulator for ${target()} is not installed here (looked for ` +
      `${path.join(packageRoot, 'simulator', 'prebuilds', target())}): this build of the ` +
      'application left it out. Install the package in full to test against the simulator.');
  }
  const file = nativeFile('siusbxp_control.node', path.join(packageRoot, 'simulator', 'prebuilds'));
  const fromPackage = path.dirname(file) !== checkoutBinaryDir();
  if (loadedFrom !== null && fromPackage) {
    throw loadError('ERR_KORRIN_SIMULATOR_TOO_LATE',
      `${PACKAGE_NAME}/simulator must be loaded before ${PACKAGE_NAME}: korrin.node is ` +
      `already bound to the device library that the system supplied. ${SIMULATOR_FIRST}.`);
  }
  return require(file);
}

// The folder of this checkout's native build (benchmarks and tools of the project).
function checkoutBinaryDir() {
  if (bundled) throw bundledError();
  return process.env.KORRIN_BINARY_DIR || path.join(packageRoot, 'build', checkoutPreset(), 'bin');
}

module.exports = { loadKorrin, loadSimulatorControl, checkoutBinaryDir };
