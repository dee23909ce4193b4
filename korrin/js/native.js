'use strict';
// Finds and loads the native files of this package: the prebuilt binary for
// the running platform and architecture, or, in a checkout of the project,
// the build folder of the CMake preset that matches the running Node.js
// (KORRIN_BINARY_DIR names another folder: a sanitizer build, say). Failures
// become Errors that say what is missing and where it was looked for.
//
// The loader acts on a `system`, the facts and actions of the running process
// (its platform, folders and files, and require), so that the suite drives it
// on any platform with a system of its own; what a failed load means is a
// pure function of facts (deviceLibraryError), never of the system's message
// text, which is in the user's language.

// Where this file sits in the package: korrin/js/native.js. A bundler that
// copies it into a bundle moves it away from the package's native files, and
// an ES module bundle has no __filename at all (nor a require that loads
// Node.js' own modules, so none is required there).
const bundled = typeof __filename !== 'string' || !/[\\/]korrin[\\/]js[\\/]native\.js$/.test(__filename);
const fs = bundled ? null : require('node:fs');
const path = bundled ? null : require('node:path');

// The path functions of `platform`, whichever platform this runs on.
function pathsOf(platform) {
  return platform === 'win32' ? path.win32 : path.posix;
}

// The platforms and architectures that the package carries binaries for.
const SUPPORTED_TARGETS = ['linux-x64', 'win32-ia32', 'win32-x64'];

// The PE machine of each Windows architecture that Node.js runs on, and how a
// message names a file's machine.
const PE_MACHINES = { ia32: 0x14c, x64: 0x8664, arm64: 0xaa64 };
const MACHINE_NAMES = {
  0x14c: 'ia32 (PE32 i386)',
  0x8664: 'x64 (PE32+ x86-64)',
  0xaa64: 'arm64 (PE32+ ARM64)',
};

// Windows error codes that a load of a library gives (winerror.h).
const ERROR_MOD_NOT_FOUND = 126;
const ERROR_BAD_EXE_FORMAT = 193;

// An Error with a `code` for programs and the failure it stands for as `cause`.
function loadError(code, message, cause) {
  const error = new Error(message, cause === undefined ? undefined : { cause });
  error.code = code;
  return error;
}

// The error for a copy of korrin inside an application's bundle, which cannot
// reach the native files that stay in the installed package.
function bundledError(filename, packageName) {
  const where = typeof filename === 'string' ? ` (${filename})` : '';
  return loadError('ERR_KORRIN_BUNDLED',
    `korrin was bundled into the application's code${where}, away from its native files, ` +
    'which stay in the installed package. Keep korrin external to the bundle, so that it is ' +
    `loaded from node_modules at run time: esbuild --external:${packageName}, ` +
    "webpack's externals, Rollup's and Vite's external (see \"Bundlers\" in korrin's README).");
}

// Returns the machine that the PE image in `header` (the file's first bytes)
// is built for (PE_MACHINES), or null when it is no PE image.
function peMachineOf(header) {
  if (header.length < 0x40 || header.toString('latin1', 0, 2) !== 'MZ') return null;
  const pe = header.readUInt32LE(0x3c);
  if (pe + 6 > header.length || header.toString('latin1', pe, pe + 4) !== 'PE\0\0') return null;
  return header.readUInt16LE(pe + 4);
}

// Returns the machine of the PE image `file`, or null when the file is no PE
// image or cannot be read.
function peMachine(file) {
  const header = Buffer.alloc(4096);
  let length;
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    length = fs.readSync(fd, header, 0, header.length, 0);
  } catch {
    return null;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
  return peMachineOf(header.subarray(0, length));
}

// How a message names the machine of a file: an architecture, or what the
// file is instead.
function machineName(machine) {
  if (machine === null) return 'no library at all';
  return MACHINE_NAMES[machine] || `a library of machine 0x${machine.toString(16)}`;
}

// The places where the system looks for the device library when korrin.node
// is loaded, in the order of the search: each with its text for a reader and
// the folders it stands for (those that the loader can look into).
function searchedPlaces(system, moduleDir) {
  const p = pathsOf(system.platform);
  if (system.platform === 'win32') {
    // Node.js loads an add-on with LoadLibraryExW and
    // LOAD_WITH_ALTERED_SEARCH_PATH: with safe DLL search mode (the
    // default) Windows looks for its imports in the add-on's folder, the
    // system folders, the current directory and on PATH. The executable's
    // folder is not among them; preloadBesideExecutable puts it right after
    // korrin.node's, where Windows' ordinary order has it first. (A 32-bit
    // process on 64-bit Windows that names System32 is shown SysWOW64.)
    const windows = system.env.SystemRoot || system.env.windir || 'C:\\Windows';
    const pathKey = Object.keys(system.env).find((key) => key.toUpperCase() === 'PATH');
    const onPath = String((pathKey && system.env[pathKey]) || '').split(';').filter(Boolean);
    const executableDir = p.dirname(system.execPath);
    return [
      { text: `beside korrin.node (${moduleDir})`, dirs: [moduleDir] },
      { text: `beside the application's executable (${executableDir})`, dirs: [executableDir] },
      {
        text: 'in the Windows system folders (System32, or SysWOW64 for a 32-bit process on ' +
          '64-bit Windows; System; the Windows folder)',
        dirs: [p.join(windows, 'System32'), p.join(windows, 'System'), windows],
      },
      { text: `in the current directory (${system.cwd()})`, dirs: [system.cwd()] },
      { text: 'in the folders on PATH', dirs: onPath },
    ];
  }
  // The dynamic linker's order for a library that korrin.node needs, which
  // names its own folder in its RUNPATH ($ORIGIN).
  return [
    {
      text: 'in the folders on LD_LIBRARY_PATH',
      dirs: String(system.env.LD_LIBRARY_PATH || '').split(':').filter(Boolean),
    },
    { text: `beside korrin.node (${moduleDir})`, dirs: [moduleDir] },
    {
      text: "in the system's library folders (those of ld.so.conf, then /lib and /usr/lib)",
      dirs: ['/lib', '/usr/lib'],
    },
  ];
}

// The device library's file name on `platform`.
function deviceLibraryFile(platform) {
  return platform === 'win32' ? 'SiUSBXp.dll' : 'libSiUSBXp.so';
}

// How to make korrin/simulator load before korrin, whatever order the
// application's imports are in.
function simulatorFirst(packageName) {
  return `Run the tests with node --require ${packageName}/simulator ` +
    `(or --import ${packageName}/simulator), which loads it before any module of the application`;
}

// What to do about a device library that is missing or wrong.
function deviceLibraryRemedy(facts) {
  const library = deviceLibraryFile(facts.platform);
  const bits = facts.arch === 'ia32' ? '32-bit' : '64-bit';
  const install = `Install the vendor's ${bits} ${library} in one of these places.`;
  if (!facts.simulatorInstalled) return install;
  return `${install} To run against the simulated device library in tests, ` +
    `${facts.packageName}/simulator must load before ${facts.packageName}. ` +
    `${simulatorFirst(facts.packageName)}.`;
}

// What a load of a library by itself gave, for a message: the system's text
// and the Windows error code.
function systemText(outcome) {
  return `${outcome.message} (Windows error ${outcome.errno})`;
}

// Explains a failed load of korrin.node when the cause is its device library,
// from facts alone: returns the Error to throw, or null when the cause is not
// the device library (korrin.node itself not loadable, say), whose error then
// stands as the system gave it. `facts`:
//   platform, arch       the process's
//   moduleFile           korrin.node's path; moduleMachine its PE machine
//                        (Windows)
//   places               searchedPlaces(), each with `found`: the device
//                        library files there, as { file, machine } (machine:
//                        PE machine or null, Windows only)
//   preloaded            the path of the library that preloadBesideExecutable
//                        loaded, or null
//   probe                on Windows, what loading the first library of this
//                        process's machine by itself gave: { loaded: true },
//                        { loadedBefore: true } when one of its name was
//                        loaded already, { errno, message } (the system's
//                        code and text), or null when it could not be tried
//   cause                the error that loading korrin.node threw
//   simulatorInstalled, packageName   for the remedy
// Node.js' error for a failed add-on load carries the system's text only (in
// the user's language), no code; the text is quoted, never matched, but on
// Linux, where the dynamic linker names the library that failed, by its file
// name.
function deviceLibraryError(facts) {
  const library = deviceLibraryFile(facts.platform);
  const where = `Looked, in this order: ${facts.places.map((place) => place.text).join('; ')}.`;
  const remedy = deviceLibraryRemedy(facts);
  const found = facts.places.flatMap((place) => place.found);
  const fail = (what) => loadError('ERR_KORRIN_DEVICE_LIBRARY', `korrin: ${what}`, facts.cause);
  const notFound = `the device library ${library} was not found. ${where} ${remedy}`;
  const text = String(facts.cause && facts.cause.message);
  if (facts.platform !== 'win32') {
    if (!text.includes(library)) return null;
    if (found.length === 0) return fail(notFound);
    return fail(`the device library ${library} was found (${found[0].file}) but could not be ` +
      `loaded: ${text}. ${remedy}`);
  }
  // Every library that korrin.node needs at load is part of Windows but
  // SiUSBXp.dll; Windows names korrin.node in its message whichever file
  // failed, so one that is no image of this process's machine fails by itself.
  const machine = PE_MACHINES[facts.arch];
  if (facts.moduleMachine !== machine) return null;
  // Windows passes over a library of another machine and searches on.
  const usable = facts.preloaded ? { file: facts.preloaded } :
    found.find((candidate) => candidate.machine === machine);
  if (usable === undefined) {
    if (found.length === 0) return fail(notFound);
    const others = found.map((candidate) => `${machineName(candidate.machine)} in ${candidate.file}`);
    return fail(`no ${library} for this process was found: ${others.join('; ')}, but this ` +
      `process is ${facts.arch}. ${where} ${remedy}`);
  }
  const probe = facts.preloaded ? { loaded: true } : facts.probe;
  const foundText = `the ${library} that Windows found (${usable.file})`;
  if (probe === null) {
    return fail(`${foundText} could not be loaded: ${text}. ${remedy}`);
  }
  if (probe.loadedBefore) {
    return fail(`the ${library} that was loaded in this process before korrin (Windows takes ` +
      'a loaded library of that name for every import of it, whatever its folder) lacks ' +
      `functions that korrin imports by ordinal. ${remedy}`);
  }
  if (probe.loaded) {
    return fail(`${foundText} loads, but lacks functions that korrin imports by ordinal: ` +
      `it is not the vendor's device library. ${remedy}`);
  }
  const why = probe.errno === ERROR_MOD_NOT_FOUND
    ? 'a library that it needs is missing'
    : 'the system refused it';
  return fail(`${foundText} could not be loaded, ${why}: ${systemText(probe)}. ${remedy}`);
}

// Explains a failed load, by the preload add-on, of the library beside the
// application's executable (`candidate`, of PE machine `machine`), from the
// system's `outcome` ({ errno, message }).
function preloadError(facts, candidate, machine, outcome, cause) {
  const library = deviceLibraryFile(facts.platform);
  const bits = facts.arch === 'ia32' ? '32-bit' : '64-bit';
  let what;
  if (machine === null) {
    what = 'is not a library at all';
  } else if (machine !== PE_MACHINES[facts.arch]) {
    what = `is ${machineName(machine)}, not a ${bits} library, as ${facts.arch} korrin.node needs`;
  } else if (outcome.errno === ERROR_MOD_NOT_FOUND) {
    what = `could not be loaded, a library that it needs is missing: ${systemText(outcome)}`;
  } else if (outcome.errno === ERROR_BAD_EXE_FORMAT) {
    what = `could not be loaded, it is no valid image: ${systemText(outcome)}`;
  } else {
    what = `could not be loaded: ${systemText(outcome)}`;
  }
  return loadError('ERR_KORRIN_DEVICE_LIBRARY',
    `korrin: the ${library} beside the application's executable (${candidate}) ${what}. ` +
    `${deviceLibraryRemedy(facts)}`, cause);
}

// What loading `file` through the preload add-on `helper` gave: { loaded },
// or the system's { errno, message }.
function tryLoad(helper, file) {
  try {
    return { loaded: helper.load(file) };
  } catch (error) {
    return { errno: error.errno, message: error.message, error };
  }
}

// Makes the loader for `system`: { loadKorrin, loadSimulatorControl,
// checkoutBinaryDir } (see realSystem for what a system holds).
function createLoader(system) {
  const packageName = system.packageName;
  if (system.bundled) {
    const refuse = () => {
      throw bundledError(system.filename, packageName);
    };
    return { loadKorrin: refuse, loadSimulatorControl: refuse, checkoutBinaryDir: refuse };
  }
  const p = pathsOf(system.platform);
  const target = `${system.platform}-${system.arch}`;
  const preset = system.platform !== 'win32' ? 'linux'
    : system.arch === 'ia32' ? 'windows-x86' : 'windows-x64';
  let loadedFrom = null;

  // The folder of this checkout's native build (benchmarks and tools of the project).
  function checkoutBinaryDir() {
    return system.env.KORRIN_BINARY_DIR || p.join(system.packageRoot, 'build', preset, 'bin');
  }

  // Whether this is a checkout of the project (or a build folder named by
  // KORRIN_BINARY_DIR) rather than an installed package.
  function inCheckout() {
    return Boolean(system.env.KORRIN_BINARY_DIR) ||
      system.exists(p.join(system.packageRoot, 'CMakeLists.txt'));
  }

  // Whether the simulated device library can be loaded here: a checkout
  // builds it, and an installed package carries it unless the application's
  // build left simulator/ out.
  function simulatorInstalled() {
    return inCheckout() || system.exists(p.join(system.packageRoot, 'simulator', 'prebuilds', target));
  }

  // Returns the full path of the native file `name`: from KORRIN_BINARY_DIR,
  // else from this checkout's build folder, else from `prebuilds` (a folder
  // of <platform>-<arch> folders). Throws when there is none for this platform.
  function nativeFile(name, prebuilds) {
    const built = p.join(checkoutBinaryDir(), name);
    if (system.env.KORRIN_BINARY_DIR || system.exists(built)) return built;
    const prebuilt = p.join(prebuilds, target, name);
    if (!SUPPORTED_TARGETS.includes(target)) {
      throw loadError('ERR_KORRIN_UNSUPPORTED_PLATFORM',
        `korrin has no ${name} for ${target}: it ships binaries for ` +
        `${SUPPORTED_TARGETS.join(', ')} (looked for ${prebuilt})`);
    }
    if (system.exists(prebuilt)) return prebuilt;
    if (system.exists(p.join(system.packageRoot, 'CMakeLists.txt'))) {
      throw loadError('ERR_KORRIN_BINARY_MISSING',
        `korrin's ${name} is not built in this checkout (looked for ${built}): ` +
        `run ./scripts/build ${preset}`);
    }
    throw loadError('ERR_KORRIN_BINARY_MISSING',
      `korrin's ${name} for ${target} is missing from the installed package ` +
      `(looked for ${prebuilt}); reinstall the package`);
  }

  // The facts about the device library that deviceLibraryError decides on.
  function facts(moduleFile, preloaded, cause) {
    const library = deviceLibraryFile(system.platform);
    const windows = system.platform === 'win32';
    const places = searchedPlaces(system, p.dirname(moduleFile)).map((place) => ({
      text: place.text,
      found: place.dirs.map((dir) => p.join(dir, library)).filter((file) => system.exists(file))
        .map((file) => ({ file, machine: windows ? system.peMachine(file) : null })),
    }));
    // The executable's folder is searched only through the preload, which
    // passes it over when korrin.node's folder has a library of that name.
    if (windows && places[0].found.length > 0) places[1].found = [];
    return {
      platform: system.platform,
      arch: system.arch,
      moduleFile,
      moduleMachine: windows ? system.peMachine(moduleFile) : null,
      places,
      preloaded,
      probe: null,
      cause,
      simulatorInstalled: simulatorInstalled(),
      packageName,
    };
  }

  // Windows looks for korrin.node's imports beside korrin.node, never beside
  // the host executable (see searchedPlaces). A library that is already
  // loaded serves them, whatever its folder, so when korrin.node's folder has
  // no SiUSBXp.dll and the executable's folder has one, that one is loaded
  // first, through korrin_preload.node (src/preload/preload_win32.c), which
  // ships beside korrin.node. Returns the path it loaded, or null when it
  // loaded nothing (not Windows, the library is beside korrin.node or not
  // beside the executable, or one of that name is loaded already). Throws
  // when the executable's library cannot be loaded.
  function preloadBesideExecutable(moduleFile) {
    if (system.platform !== 'win32') return null;
    const library = deviceLibraryFile(system.platform);
    const moduleDir = p.dirname(moduleFile);
    if (system.exists(p.join(moduleDir, library))) return null;
    const candidate = p.join(p.dirname(system.execPath), library);
    if (!system.exists(candidate)) return null;
    const helperFile = p.join(moduleDir, 'korrin_preload.node');
    if (!system.exists(helperFile)) {
      throw loadError('ERR_KORRIN_BINARY_MISSING',
        `korrin's korrin_preload.node, which loads the ${library} beside the ` +
        `application's executable (${candidate}), is missing beside korrin.node ` +
        `(looked for ${helperFile}); reinstall the package`);
    }
    const outcome = tryLoad(system.require(helperFile), candidate);
    if (outcome.error === undefined) return outcome.loaded ? candidate : null;
    throw preloadError(facts(moduleFile, null), candidate, system.peMachine(candidate), outcome,
      outcome.error);
  }

  // On Windows, what loading the first device library of this process's
  // machine by itself gives (see deviceLibraryError), through the preload
  // add-on, which unloads it again.
  function probe(described) {
    const usable = described.places.flatMap((place) => place.found)
      .find((candidate) => candidate.machine === PE_MACHINES[system.arch]);
    const helperFile = p.join(p.dirname(described.moduleFile), 'korrin_preload.node');
    if (usable === undefined || !system.exists(helperFile)) return null;
    const helper = system.require(helperFile);
    const outcome = tryLoad(helper, usable.file);
    if (outcome.error !== undefined) return outcome;
    if (!outcome.loaded) return { loadedBefore: true };
    helper.unload();
    return { loaded: true };
  }

  // Loads korrin.node, the module's native exports. When it fails, the
  // library that the preload add-on loaded for it is unloaded again: Windows
  // would take that loaded module for every later import of its name, so a
  // later require, with a good library in place, could not work.
  function loadKorrin() {
    const file = nativeFile('korrin.node', p.join(system.packageRoot, 'prebuilds'));
    const preloaded = preloadBesideExecutable(file);
    try {
      const exports = system.require(file);
      loadedFrom = file;
      return exports;
    } catch (error) {
      if (preloaded !== null) system.require(p.join(p.dirname(file), 'korrin_preload.node')).unload();
      const described = facts(file, preloaded, error);
      if (system.platform === 'win32' && preloaded === null) described.probe = probe(described);
      throw deviceLibraryError(described) || error;
    }
  }

  // Loads the simulated device library with its test control add-on. On
  // Windows the library is then loaded under its module name SiUSBXp.dll, on
  // Linux under its SONAME libSiUSBXp.so, and either way it satisfies korrin's
  // import of the device library when korrin.node is loaded afterwards.
  function loadSimulatorControl() {
    if (SUPPORTED_TARGETS.includes(target) && !simulatorInstalled()) {
      throw loadError('ERR_KORRIN_BINARY_MISSING',
        `korrin's simulator for ${target} is not installed here (looked for ` +
        `${p.join(system.packageRoot, 'simulator', 'prebuilds', target)}): this build of the ` +
        'application left it out. Install the package in full to test against the simulator.');
    }
    const file = nativeFile('siusbxp_control.node',
      p.join(system.packageRoot, 'simulator', 'prebuilds'));
    if (loadedFrom !== null && p.dirname(file) !== checkoutBinaryDir()) {
      throw loadError('ERR_KORRIN_SIMULATOR_TOO_LATE',
        `${packageName}/simulator must be loaded before ${packageName}: korrin.node is ` +
        `already bound to the device library that the system supplied. ` +
        `${simulatorFirst(packageName)}.`);
    }
    return system.require(file);
  }

  return { loadKorrin, loadSimulatorControl, checkoutBinaryDir };
}

// The running process as createLoader sees it.
function realSystem() {
  const system = {
    platform: process.platform,
    arch: process.arch,
    execPath: process.execPath,
    cwd: () => process.cwd(),
    env: process.env,
    bundled,
    filename: typeof __filename === 'string' ? __filename : undefined,
    packageName: 'korrin',
    packageRoot: null,
    exists: (file) => fs.existsSync(file),
    peMachine,
    require,
  };
  // The name the package was installed under, which its messages give for
  // the entries to type: an organisation may publish it under a scope
  // (@your-org/korrin). A bundler that copies this file takes the manifest in
  // with it.
  try {
    system.packageName = require('../../package.json').name || 'korrin';
  } catch {
    // A copy of this file without the manifest beside it.
  }
  if (!bundled) system.packageRoot = path.join(__dirname, '..', '..');
  return system;
}

module.exports = {
  ...createLoader(realSystem()),
  createLoader,
  deviceLibraryError,
  peMachine,
};
