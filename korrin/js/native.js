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
// it, and the places where it is looked for when korrin.node is loaded, in
// the order of the search.
const DEVICE_LIBRARY = process.platform === 'win32'
  ? {
      file: 'SiUSBXp.dll',
      // Node.js loads an add-on with LoadLibraryExW and
      // LOAD_WITH_ALTERED_SEARCH_PATH: with safe DLL search mode (the
      // default) Windows looks for its imports in the add-on's folder, the
      // system folders, the current directory and on PATH. The executable's
      // folder is not among them; preloadBesideExecutable puts it right
      // after korrin.node's, where Windows' ordinary order has it first.
      searched: (moduleDir) => [
        `beside korrin.node (${moduleDir})`,
        `beside the application's executable (${path.dirname(process.execPath)})`,
        'in the Windows system folders (System32, or SysWOW64 for a 32-bit process on ' +
          '64-bit Windows; System; the Windows folder)',
        `in the current directory (${process.cwd()})`,
        'in the folders on PATH',
      ],
    }
  : {
      file: 'libSiUSBXp.so',
      // The dynamic linker's order for a library that korrin.node needs,
      // which names its own folder in its RUNPATH ($ORIGIN).
      searched: (moduleDir) => [
        'in the folders on LD_LIBRARY_PATH',
        `beside korrin.node (${moduleDir})`,
        "in the system's library folders (those of ld.so.conf, then /lib and /usr/lib)",
      ],
    };

// The PE machine of each Windows architecture that Node.js runs on.
const PE_MACHINES = { ia32: 0x14c, x64: 0x8664, arm64: 0xaa64 };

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

// Returns the machine that the PE image `file` is built for (PE_MACHINES), or
// null when the file is no PE image or cannot be read.
function peMachine(file) {
  const header = Buffer.alloc(4096);
  let length = 0;
  try {
    const fd = fs.openSync(file, 'r');
    try {
      length = fs.readSync(fd, header, 0, header.length, 0);
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return null;
  }
  if (length < 0x40 || header.toString('latin1', 0, 2) !== 'MZ') return null;
  const pe = header.readUInt32LE(0x3c);
  if (pe + 6 > length || header.toString('latin1', pe, pe + 4) !== 'PE\0\0') return null;
  return header.readUInt16LE(pe + 4);
}

// The text for a reader of the places searched, in order.
function searchedText(moduleDir) {
  return `Looked, in this order: ${DEVICE_LIBRARY.searched(moduleDir).join('; ')}.`;
}

// What to do about a device library that is missing or wrong.
function deviceLibraryRemedy() {
  const library = DEVICE_LIBRARY.file;
  const bits = process.arch === 'ia32' ? '32-bit' : '64-bit';
  return simulatorInstalled()
    ? `Install the vendor's ${bits} ${library} in one of these places. To run against the ` +
      `simulated device library in tests, ${PACKAGE_NAME}/simulator must load before ${PACKAGE_NAME}. ` +
      `${SIMULATOR_FIRST}.`
    : `Install the vendor's ${bits} ${library} in one of these places.`;
}

// Windows looks for korrin.node's imports beside korrin.node, never beside the
// host executable (see DEVICE_LIBRARY). A library that is already loaded
// serves them, whatever its folder, so when korrin.node's folder has no
// SiUSBXp.dll and the executable's folder has one, that one is loaded first,
// through korrin_preload.node (src/preload/preload_win32.cc), which ships
// beside korrin.node. Returns the path it loaded, or null when it loaded
// nothing (not Windows, the library is beside korrin.node or not beside the
// executable, or one of that name is loaded already). Throws when the
// executable's library cannot be loaded.
function preloadBesideExecutable(moduleFile) {
  if (process.platform !== 'win32') return null;
  const moduleDir = path.dirname(moduleFile);
  if (fs.existsSync(path.join(moduleDir, DEVICE_LIBRARY.file))) return null;
  const candidate = path.join(path.dirname(process.execPath), DEVICE_LIBRARY.file);
  if (!fs.existsSync(candidate)) return null;
  const helper = path.join(moduleDir, 'korrin_preload.node');
  if (!fs.existsSync(helper)) {
    throw loadError('ERR_KORRIN_BINARY_MISSING',
      `korrin's korrin_preload.node, which loads the ${DEVICE_LIBRARY.file} beside the ` +
      `application's executable (${candidate}), is missing beside korrin.node ` +
      `(looked for ${helper}); reinstall the package`);
  }
  try {
    return require(helper).load(candidate) ? candidate : null;
  } catch (error) {
    const machine = peMachine(candidate);
    const bits = process.arch === 'ia32' ? '32-bit' : '64-bit';
    const what = machine === null
      ? 'is not a library at all'
      : machine !== PE_MACHINES[process.arch]
        ? `is not a ${bits} library, as ${process.arch} korrin.node needs`
        : `could not be loaded (${error.message})`;
    throw loadError('ERR_KORRIN_DEVICE_LIBRARY',
      `korrin: the ${DEVICE_LIBRARY.file} beside the application's executable (${candidate}) ` +
      `${what}. ${deviceLibraryRemedy()}`, error);
  }
}

// Explains a failed load of korrin.node when the cause is its device library:
// missing, of the other bitness, or not exporting what korrin needs. Returns
// null for any other cause (korrin.node itself not loadable, say), whose
// error then stands as the system gave it. `preloaded` is the library that
// preloadBesideExecutable loaded, if any.
function deviceLibraryError(file, cause, preloaded) {
  const text = String(cause && cause.message);
  const library = DEVICE_LIBRARY.file;
  const bits = process.arch === 'ia32' ? '32-bit' : '64-bit';
  const where = searchedText(path.dirname(file));
  const remedy = deviceLibraryRemedy();
  if (process.platform === 'win32') {
    // Windows names korrin.node in its message whichever file failed, so
    // korrin.node is checked first: one that is no image of this process's
    // machine fails by itself. Beyond it, every library that korrin.node
    // needs at load is part of Windows but SiUSBXp.dll.
    if (peMachine(file) !== PE_MACHINES[process.arch]) return null;
    const found = preloaded
      ? `the ${library} beside the application's executable (${preloaded})`
      : `the ${library} that Windows found`;
    if (/procedure could not be found/i.test(text)) {
      return loadError('ERR_KORRIN_DEVICE_LIBRARY',
        `korrin: ${found} lacks functions that korrin imports by ordinal; it is not the ` +
        `vendor's device library. ${where} ${remedy}`, cause);
    }
    if (/not a valid Win32 application|bad exe format/i.test(text)) {
      return loadError('ERR_KORRIN_DEVICE_LIBRARY',
        `korrin: ${found} is not a ${bits} library, as ${process.arch} korrin.node needs. ` +
        `${where} ${remedy}`, cause);
    }
    if (/could not be found|not found/i.test(text)) {
      return loadError('ERR_KORRIN_DEVICE_LIBRARY',
        `korrin: the device library ${library} was not found. ${where} ${remedy}`, cause);
    }
    return null;
  }
  if (!text.includes(library)) return null;
  if (/cannot open shared object file/.test(text)) {
    return loadError('ERR_KORRIN_DEVICE_LIBRARY',
      `korrin: the device library ${library} was not found. ${where} ${remedy}`, cause);
  }
  return loadError('ERR_KORRIN_DEVICE_LIBRARY',
    `korrin: the device library ${library} could not be loaded (${text}). ${remedy}`, cause);
}

// Loads korrin.node, the module's native exports.
function loadKorrin() {
  if (bundled) throw bundledError();
  const file = nativeFile('korrin.node', path.join(packageRoot, 'prebuilds'));
  const preloaded = preloadBesideExecutable(file);
  let exports;
  try {
    exports = require(file);
  } catch (error) {
    throw deviceLibraryError(file, error, preloaded) || error;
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
