'use strict';
// The loader (korrin/js/native.js) on systems of the test's making: where it
// finds the native files of an installed package or a checkout, and what a
// failed load of korrin.node means, decided from the facts (the places
// searched, what each holds, the PE machine of each file, what the system
// answered when the library was loaded by itself), never from message text.
// Every Windows case runs here on any platform; loading.test.js loads the
// real files.
const { test, describe } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createLoader, peMachine } = require('../js/native');

const X64 = 0x8664;
const IA32 = 0x14c;

const WINDOWS_ROOT = 'C:\\app\\node_modules\\korrin';
const WINDOWS_PREBUILT = `${WINDOWS_ROOT}\\prebuilds\\win32-x64`;
const WINDOWS_PLACES = `Looked, in this order: beside korrin.node (${WINDOWS_PREBUILT}); ` +
  "beside the application's executable (C:\\app); in the Windows system folders (System32, " +
  'or SysWOW64 for a 32-bit process on 64-bit Windows; System; the Windows folder); in the ' +
  'current directory (C:\\work); in the folders on PATH.';
const REMEDY = "Install the vendor's 64-bit SiUSBXp.dll in one of these places. To run against " +
  'the simulated device library in tests, korrin/simulator must load before korrin. Run the ' +
  'tests with node --require korrin/simulator (or --import korrin/simulator), which loads it ' +
  'before any module of the application.';

// The error that Node.js throws for an add-on that cannot be loaded: its text
// is in the user's language, so the loader must not read it.
function dlopenError(message = 'Le module spécifié est introuvable.') {
  const error = new Error(message);
  error.code = 'ERR_DLOPEN_FAILED';
  return error;
}

// A system of the test's making: `files` maps each path that exists to its
// PE machine (null: no PE image); `modules` maps a path to what requiring it
// gives (a function is called, and may throw). Records what it required as
// `required`.
function fakeSystem({ platform = 'win32', arch = 'x64', files = {}, modules = {}, env = {},
  packageRoot = WINDOWS_ROOT, execPath = 'C:\\app\\electron.exe', cwd = 'C:\\work' } = {}) {
  const required = [];
  return {
    platform,
    arch,
    execPath,
    cwd: () => cwd,
    // Without the variables that `env` sets to undefined.
    env: Object.fromEntries(Object.entries(platform === 'win32'
      ? { SystemRoot: 'C:\\Windows', Path: 'C:\\tools;;C:\\bin', ...env } : env)
      .filter(([, value]) => value !== undefined)),
    bundled: false,
    filename: undefined,
    packageName: 'korrin',
    packageRoot,
    exists: (file) => Object.hasOwn(files, file),
    peMachine: (file) => (Object.hasOwn(files, file) ? files[file] : null),
    require: (file) => {
      required.push(file);
      assert.ok(Object.hasOwn(modules, file), `requires nothing unknown: ${file}`);
      return typeof modules[file] === 'function' ? modules[file]() : modules[file];
    },
    required,
  };
}

// A preload add-on whose load() gives `outcome` (true, false, or an Error
// with an errno to throw); records its calls as `calls`.
function fakePreload(outcome = true) {
  const calls = [];
  return {
    calls,
    load: (file) => {
      calls.push(['load', file]);
      if (outcome instanceof Error) throw outcome;
      return outcome;
    },
    unload: () => {
      calls.push(['unload']);
      return true;
    },
  };
}

// The Error that the preload add-on throws for the Windows error `errno`.
function systemError(errno, message) {
  return Object.assign(new Error(message), { errno });
}

// Asserts that `load` throws an Error with `code` and exactly `message`
// (a RegExp: matching it) whose cause is `cause`, when given.
function assertLoadError(load, code, message, cause) {
  assert.throws(load, (error) => {
    assert.equal(error.code, code);
    if (message instanceof RegExp) assert.match(error.message, message);
    else assert.equal(error.message, message);
    if (cause !== undefined) assert.equal(error.cause, cause);
    return true;
  });
}

describe('the device library on Windows, by the facts', () => {
  const korrinNode = `${WINDOWS_PREBUILT}\\korrin.node`;
  const preloadNode = `${WINDOWS_PREBUILT}\\korrin_preload.node`;
  // An installed package of korrin.node (x64) and its preload add-on, with
  // the simulator; `files` adds to it.
  const installed = (files) => ({
    [korrinNode]: X64,
    [preloadNode]: X64,
    [`${WINDOWS_ROOT}\\simulator\\prebuilds\\win32-x64`]: null,
    ...files,
  });

  // Each row: the files there, what the preload add-on answers when it loads
  // the library, and the message (or its pattern) of the load error.
  const cases = [
    {
      name: 'found nowhere: every place searched, in order',
      files: {},
      message: `korrin: the device library SiUSBXp.dll was not found. ${WINDOWS_PLACES} ${REMEDY}`,
    },
    {
      name: 'only of the other architecture: the places and the architecture found there',
      files: {
        [`${WINDOWS_PREBUILT}\\SiUSBXp.dll`]: IA32,
        'C:\\Windows\\System32\\SiUSBXp.dll': 0x1c4,
        'C:\\Windows\\SiUSBXp.dll': 0xaa64,
        'C:\\bin\\SiUSBXp.dll': null,
        // An empty entry of PATH is no folder.
        'SiUSBXp.dll': X64,
      },
      message: 'korrin: no SiUSBXp.dll for this process was found: ia32 (PE32 i386) in ' +
        `${WINDOWS_PREBUILT}\\SiUSBXp.dll; a library of machine 0x1c4 in ` +
        'C:\\Windows\\System32\\SiUSBXp.dll; arm64 (PE32+ ARM64) in C:\\Windows\\SiUSBXp.dll; no ' +
        'library at all in C:\\bin\\SiUSBXp.dll, but ' +
        `this process is x64. ${WINDOWS_PLACES} ${REMEDY}`,
    },
    {
      name: 'of the other architecture first, then one that loads but lacks functions',
      files: { [`${WINDOWS_PREBUILT}\\SiUSBXp.dll`]: IA32, 'C:\\tools\\SiUSBXp.dll': X64 },
      preload: true,
      probed: 'C:\\tools\\SiUSBXp.dll',
      message: 'korrin: the SiUSBXp.dll that Windows found (C:\\tools\\SiUSBXp.dll) loads, but ' +
        "lacks functions that korrin imports by ordinal: it is not the vendor's device library. " +
        REMEDY,
    },
    {
      name: 'of the other architecture beside korrin.node: the executable\'s is not searched',
      files: { [`${WINDOWS_PREBUILT}\\SiUSBXp.dll`]: IA32, 'C:\\app\\SiUSBXp.dll': X64 },
      message: 'korrin: no SiUSBXp.dll for this process was found: ia32 (PE32 i386) in ' +
        `${WINDOWS_PREBUILT}\\SiUSBXp.dll, but this process is x64. ${WINDOWS_PLACES} ${REMEDY}`,
    },
    {
      name: 'found, with a library that it needs missing',
      files: { 'C:\\work\\SiUSBXp.dll': X64 },
      preload: systemError(126, 'Das angegebene Modul wurde nicht gefunden'),
      probed: 'C:\\work\\SiUSBXp.dll',
      message: 'korrin: the SiUSBXp.dll that Windows found (C:\\work\\SiUSBXp.dll) could not be ' +
        'loaded, a library that it needs is missing: Das angegebene Modul wurde nicht gefunden ' +
        `(Windows error 126). ${REMEDY}`,
    },
    {
      name: 'found, and refused for another reason',
      files: { 'C:\\Windows\\SiUSBXp.dll': X64 },
      preload: systemError(1114, 'A DLL initialization routine failed'),
      probed: 'C:\\Windows\\SiUSBXp.dll',
      message: /^korrin: the SiUSBXp.dll that Windows found \(C:\\Windows\\SiUSBXp.dll\) could not be loaded, the system refused it: A DLL initialization routine failed \(Windows error 1114\)\. Install/,
    },
    {
      name: 'one of its name loaded before korrin (another package\'s, say) lacks functions',
      files: { [`${WINDOWS_PREBUILT}\\SiUSBXp.dll`]: X64 },
      preload: false,
      probed: `${WINDOWS_PREBUILT}\\SiUSBXp.dll`,
      message: 'korrin: the SiUSBXp.dll that was loaded in this process before korrin (Windows ' +
        'takes a loaded library of that name for every import of it, whatever its folder) ' +
        `lacks functions that korrin imports by ordinal. ${REMEDY}`,
    },
  ];
  for (const { name, files, preload: outcome, probed, message } of cases) {
    test(name, () => {
      const preload = fakePreload(outcome);
      const cause = dlopenError();
      const system = fakeSystem({
        files: installed(files),
        modules: { [korrinNode]: () => { throw cause; }, [preloadNode]: preload },
      });
      assertLoadError(createLoader(system).loadKorrin, 'ERR_KORRIN_DEVICE_LIBRARY', message, cause);
      // A library that the probe loaded is unloaded again.
      assert.deepEqual(preload.calls, probed === undefined ? []
        : outcome === true ? [['load', probed], ['unload']] : [['load', probed]]);
    });
  }

  test('found, but with no preload add-on to try it: the system\'s text', () => {
    const cause = dlopenError('Le module spécifié est introuvable.');
    const files = installed({ [`${WINDOWS_PREBUILT}\\SiUSBXp.dll`]: X64 });
    delete files[preloadNode];
    const system = fakeSystem({ files, modules: { [korrinNode]: () => { throw cause; } } });
    assertLoadError(createLoader(system).loadKorrin, 'ERR_KORRIN_DEVICE_LIBRARY',
      `korrin: the SiUSBXp.dll that Windows found (${WINDOWS_PREBUILT}\\SiUSBXp.dll) could not ` +
      `be loaded: Le module spécifié est introuvable.. ${REMEDY}`);
  });

  test('a korrin.node of another machine fails with the system\'s own error', () => {
    for (const machine of [IA32, null]) {
      const cause = dlopenError();
      const system = fakeSystem({
        files: installed({ [korrinNode]: machine }),
        modules: { [korrinNode]: () => { throw cause; } },
      });
      assert.throws(createLoader(system).loadKorrin, (error) => error === cause);
    }
  });

  test('an ia32 process names its 32-bit library, and the places of its folders', () => {
    const root = 'C:\\x86\\korrin';
    const cause = dlopenError();
    const system = fakeSystem({
      arch: 'ia32',
      packageRoot: root,
      env: { SystemRoot: undefined, windir: 'D:\\Win', Path: undefined, PATH: 'D:\\only' },
      files: {
        [`${root}\\prebuilds\\win32-ia32\\korrin.node`]: IA32,
        'D:\\only\\SiUSBXp.dll': X64,
        'D:\\Win\\System32\\SiUSBXp.dll': X64,
      },
      modules: { [`${root}\\prebuilds\\win32-ia32\\korrin.node`]: () => { throw cause; } },
    });
    assertLoadError(createLoader(system).loadKorrin, 'ERR_KORRIN_DEVICE_LIBRARY',
      'korrin: no SiUSBXp.dll for this process was found: x64 (PE32+ x86-64) in ' +
      'D:\\Win\\System32\\SiUSBXp.dll; x64 (PE32+ x86-64) in D:\\only\\SiUSBXp.dll, but this ' +
      'process is ia32. Looked, in this order: beside korrin.node ' +
      `(${root}\\prebuilds\\win32-ia32); beside the application's executable (C:\\app); in the ` +
      'Windows system folders (System32, or SysWOW64 for a 32-bit process on 64-bit Windows; ' +
      'System; the Windows folder); in the current directory (C:\\work); in the folders on ' +
      "PATH. Install the vendor's 32-bit SiUSBXp.dll in one of these places.");
  });

  test('with no Windows folder in the environment, C:\\Windows is searched', () => {
    const cause = dlopenError();
    const system = fakeSystem({
      env: { SystemRoot: undefined, Path: undefined },
      files: installed({ 'C:\\Windows\\System\\SiUSBXp.dll': IA32 }),
      modules: { [korrinNode]: () => { throw cause; } },
    });
    assertLoadError(createLoader(system).loadKorrin, 'ERR_KORRIN_DEVICE_LIBRARY',
      /found: ia32 \(PE32 i386\) in C:\\Windows\\System\\SiUSBXp.dll, but this process is x64/);
  });

  describe('beside the application\'s executable', () => {
    const besideHost = 'C:\\app\\SiUSBXp.dll';

    test('it is loaded first, and unloaded when korrin.node then fails, so a later load works',
      () => {
        const preload = fakePreload(true);
        const cause = dlopenError();
        let korrinLoads = 0;
        const system = fakeSystem({
          files: installed({ [besideHost]: X64 }),
          modules: {
            [preloadNode]: preload,
            [korrinNode]: () => {
              korrinLoads += 1;
              if (korrinLoads === 1) throw cause;
              return { loaded: korrinLoads };
            },
          },
        });
        const loader = createLoader(system);
        assertLoadError(loader.loadKorrin, 'ERR_KORRIN_DEVICE_LIBRARY',
          `korrin: the SiUSBXp.dll that Windows found (${besideHost}) loads, but lacks functions ` +
          `that korrin imports by ordinal: it is not the vendor's device library. ${REMEDY}`,
          cause);
        assert.deepEqual(preload.calls, [['load', besideHost], ['unload']]);
        assert.deepEqual(loader.loadKorrin(), { loaded: 2 });
        assert.deepEqual(preload.calls, [['load', besideHost], ['unload'], ['load', besideHost]]);
      });

    test('one of that name loaded already serves korrin.node and is never unloaded', () => {
      const preload = fakePreload(false);
      const cause = dlopenError();
      const system = fakeSystem({
        files: installed({ [besideHost]: X64 }),
        modules: { [preloadNode]: preload, [korrinNode]: () => { throw cause; } },
      });
      assertLoadError(createLoader(system).loadKorrin, 'ERR_KORRIN_DEVICE_LIBRARY',
        /^korrin: the SiUSBXp.dll that was loaded in this process before korrin \(/);
      assert.deepEqual(preload.calls, [['load', besideHost], ['load', besideHost]]);
    });

    test('not loaded when korrin.node\'s folder has its own', () => {
      const system = fakeSystem({
        files: installed({ [besideHost]: X64, [`${WINDOWS_PREBUILT}\\SiUSBXp.dll`]: X64 }),
        modules: { [korrinNode]: { fine: true } },
      });
      assert.deepEqual(createLoader(system).loadKorrin(), { fine: true });
      assert.deepEqual(system.required, [korrinNode]);
    });

    // Each row: the machine of the library there, the system's answer, and
    // what the message says of the library.
    const refusals = [
      [null, systemError(193, 'x'), 'is not a library at all'],
      [IA32, systemError(193, 'x'),
        'is ia32 (PE32 i386), not a 64-bit library, as x64 korrin.node needs'],
      [X64, systemError(126, 'Module introuvable'),
        'could not be loaded, a library that it needs is missing: Module introuvable ' +
        '(Windows error 126)'],
      [X64, systemError(193, 'Image incorrecte'),
        'could not be loaded, it is no valid image: Image incorrecte (Windows error 193)'],
      [X64, systemError(5, 'Accès refusé'), 'could not be loaded: Accès refusé (Windows error 5)'],
    ];
    for (const [machine, refusal, what] of refusals) {
      test(`one that the system refuses: ${what}`, () => {
        const system = fakeSystem({
          files: installed({ [besideHost]: machine }),
          modules: { [preloadNode]: fakePreload(refusal) },
        });
        assertLoadError(createLoader(system).loadKorrin, 'ERR_KORRIN_DEVICE_LIBRARY',
          `korrin: the SiUSBXp.dll beside the application's executable (${besideHost}) ` +
          `${what}. ${REMEDY}`, refusal);
        assert.deepEqual(system.required, [preloadNode]);
      });
    }

    test('an ia32 process names the 32-bit library that it needs', () => {
      const root = 'C:\\x86\\korrin';
      const modules = `${root}\\prebuilds\\win32-ia32`;
      const system = fakeSystem({
        arch: 'ia32', packageRoot: root,
        files: { [`${modules}\\korrin.node`]: IA32, [`${modules}\\korrin_preload.node`]: IA32,
          [besideHost]: X64 },
        modules: { [`${modules}\\korrin_preload.node`]: fakePreload(systemError(193, 'x')) },
      });
      assertLoadError(createLoader(system).loadKorrin, 'ERR_KORRIN_DEVICE_LIBRARY',
        `korrin: the SiUSBXp.dll beside the application's executable (${besideHost}) is x64 ` +
        '(PE32+ x86-64), not a 32-bit library, as ia32 korrin.node needs. Install the vendor\'s ' +
        '32-bit SiUSBXp.dll in one of these places.');
    });

    test('without the preload add-on beside korrin.node, the package is incomplete', () => {
      const files = installed({ [besideHost]: X64 });
      delete files[preloadNode];
      assertLoadError(createLoader(fakeSystem({ files })).loadKorrin, 'ERR_KORRIN_BINARY_MISSING',
        `korrin's korrin_preload.node, which loads the SiUSBXp.dll beside the application's ` +
        `executable (${besideHost}), is missing beside korrin.node (looked for ${preloadNode}); ` +
        'reinstall the package');
    });
  });
});

describe('the device library on Linux', () => {
  const root = '/srv/app/node_modules/korrin';
  const korrinNode = `${root}/prebuilds/linux-x64/korrin.node`;
  const places = 'Looked, in this order: in the folders on LD_LIBRARY_PATH; beside korrin.node ' +
    `(${root}/prebuilds/linux-x64); in the system's library folders (those of ld.so.conf, then ` +
    '/lib and /usr/lib).';
  const remedy = "Install the vendor's 64-bit libSiUSBXp.so in one of these places.";
  const linux = (files, cause, env = {}) => fakeSystem({
    platform: 'linux',
    packageRoot: root,
    execPath: '/usr/bin/node',
    cwd: '/srv',
    env,
    files: { [korrinNode]: null, ...files },
    modules: { [korrinNode]: () => { throw cause; } },
  });
  const missing = new Error('libSiUSBXp.so: cannot open shared object file: No such file');

  const cases = [
    ['found nowhere', {}, missing, {},
      `korrin: the device library libSiUSBXp.so was not found. ${places} ${remedy}`],
    ['found on LD_LIBRARY_PATH, but not loadable',
      // An empty entry of LD_LIBRARY_PATH is no folder.
      { '/opt/b/libSiUSBXp.so': null, 'libSiUSBXp.so': null },
      new Error('libSiUSBXp.so: wrong ELF class: ELFCLASS32'), { LD_LIBRARY_PATH: '/opt/a::/opt/b' },
      'korrin: the device library libSiUSBXp.so was found (/opt/b/libSiUSBXp.so) but could not ' +
      `be loaded: libSiUSBXp.so: wrong ELF class: ELFCLASS32. ${remedy}`],
    ['found in a system folder', { '/usr/lib/libSiUSBXp.so': null }, missing, {},
      /was found \(\/usr\/lib\/libSiUSBXp.so\) but could not be loaded/],
    ['found in the first system folder', { '/lib/libSiUSBXp.so': null }, missing, {},
      /was found \(\/lib\/libSiUSBXp.so\) but could not be loaded/],
    ['found beside korrin.node', { [`${root}/prebuilds/linux-x64/libSiUSBXp.so`]: null }, missing,
      {}, /was found \(\/srv\/app\/node_modules\/korrin\/prebuilds\/linux-x64\/libSiUSBXp.so\)/],
  ];
  for (const [name, files, cause, env, message] of cases) {
    test(name, () => {
      assertLoadError(createLoader(linux(files, cause, env)).loadKorrin,
        'ERR_KORRIN_DEVICE_LIBRARY', message, cause);
    });
  }

  test('a failure that does not name the device library stands as the system gave it', () => {
    const cause = new Error('korrin.node: invalid ELF header');
    assert.throws(createLoader(linux({}, cause)).loadKorrin, (error) => error === cause);
  });
});

describe('the native files of an installed package and of a checkout', () => {
  const root = '/srv/app/node_modules/korrin';
  const simulatorFolder = `${root}/simulator/prebuilds/linux-x64`;

  test('from the installed package\'s prebuilds, the simulator\'s too', () => {
    const files = {
      [`${root}/prebuilds/linux-x64/korrin.node`]: null,
      [simulatorFolder]: null,
      [`${simulatorFolder}/siusbxp_control.node`]: null,
    };
    // Beside the executable: Linux has no preload step.
    files['/usr/bin/libSiUSBXp.so'] = null;
    const system = fakeSystem({
      platform: 'linux', packageRoot: root, files, execPath: '/usr/bin/node',
      modules: {
        [`${root}/prebuilds/linux-x64/korrin.node`]: 'korrin',
        [`${simulatorFolder}/siusbxp_control.node`]: 'control',
      },
    });
    const loader = createLoader(system);
    assert.equal(loader.loadSimulatorControl(), 'control');
    assert.equal(loader.loadKorrin(), 'korrin');
    assert.equal(loader.checkoutBinaryDir(), `${root}/build/linux/bin`);
    // Once korrin.node is bound to a device library, the simulator comes too late.
    assertLoadError(loader.loadSimulatorControl, 'ERR_KORRIN_SIMULATOR_TOO_LATE',
      'korrin/simulator must be loaded before korrin: korrin.node is already bound to the ' +
      'device library that the system supplied. Run the tests with node --require ' +
      'korrin/simulator (or --import korrin/simulator), which loads it before any module of ' +
      'the application.');
  });

  test('a checkout\'s build folder, or KORRIN_BINARY_DIR, comes first', () => {
    const checkout = 'C:\\dev\\korrin';
    const built = `${checkout}\\build\\windows-x86\\bin`;
    const system = fakeSystem({
      arch: 'ia32', packageRoot: checkout,
      files: {
        [`${checkout}\\CMakeLists.txt`]: null,
        [`${built}\\siusbxp_control.node`]: null,
        [`${built}\\korrin.node`]: IA32,
      },
      modules: { [`${built}\\siusbxp_control.node`]: 'control', [`${built}\\korrin.node`]: 'k' },
    });
    const loader = createLoader(system);
    assert.equal(loader.loadKorrin(), 'k');
    // In a checkout the simulator's control may come after korrin.
    assert.equal(loader.loadSimulatorControl(), 'control');

    const elsewhere = createLoader(fakeSystem({
      platform: 'linux', packageRoot: '/home/dev/korrin', env: { KORRIN_BINARY_DIR: '/tmp/asan' },
      modules: { '/tmp/asan/korrin.node': 'asan' },
    }));
    assert.equal(elsewhere.checkoutBinaryDir(), '/tmp/asan');
    assert.equal(elsewhere.loadKorrin(), 'asan');
  });

  const missing = [
    ['an unsupported platform', { arch: 'riscv64' }, {}, 'ERR_KORRIN_UNSUPPORTED_PLATFORM',
      `korrin has no korrin.node for linux-riscv64: it ships binaries for linux-x64, ` +
      `win32-ia32, win32-x64 (looked for ${root}/prebuilds/linux-riscv64/korrin.node)`],
    ['an installed package without the binary', {}, {}, 'ERR_KORRIN_BINARY_MISSING',
      `korrin's korrin.node for linux-x64 is missing from the installed package (looked for ` +
      `${root}/prebuilds/linux-x64/korrin.node); reinstall the package`],
    ['a checkout that is not built', {}, { [`${root}/CMakeLists.txt`]: null },
      'ERR_KORRIN_BINARY_MISSING',
      `korrin's korrin.node is not built in this checkout (looked for ` +
      `${root}/build/linux/bin/korrin.node): run ./scripts/build linux`],
  ];
  for (const [name, settings, files, code, message] of missing) {
    test(`${name} says what is missing and where it looked`, () => {
      const system = fakeSystem({ platform: 'linux', packageRoot: root, files, ...settings });
      assertLoadError(createLoader(system).loadKorrin, code, message);
      assert.throws(createLoader(system).loadKorrin, (error) => !('cause' in error));
    });
  }

  test('a Windows checkout that is not built names its preset', () => {
    const system = fakeSystem({ files: { [`${WINDOWS_ROOT}\\CMakeLists.txt`]: null } });
    assertLoadError(createLoader(system).loadKorrin, 'ERR_KORRIN_BINARY_MISSING',
      `korrin's korrin.node is not built in this checkout (looked for ` +
      `${WINDOWS_ROOT}\\build\\windows-x64\\bin\\korrin.node): run ./scripts/build windows-x64`);
  });

  test('an installed package without its simulator says so, and its remedy leaves it out', () => {
    const korrinNode = `${root}/prebuilds/linux-x64/korrin.node`;
    const cause = new Error('libSiUSBXp.so: cannot open shared object file');
    const system = fakeSystem({
      platform: 'linux', packageRoot: root, files: { [korrinNode]: null },
      modules: { [korrinNode]: () => { throw cause; } },
    });
    const loader = createLoader(system);
    assertLoadError(loader.loadSimulatorControl, 'ERR_KORRIN_BINARY_MISSING',
      `korrin's simulator for linux-x64 is not installed here (looked for ${simulatorFolder}): ` +
      'this build of the application left it out. Install the package in full to test ' +
      'against the simulator.');
    assertLoadError(loader.loadKorrin, 'ERR_KORRIN_DEVICE_LIBRARY',
      /\/lib and \/usr\/lib\)\. Install the vendor's 64-bit libSiUSBXp.so in one of these places\.$/);
  });

  test('a bundled copy refuses every load, naming the bundle and the package\'s name', () => {
    const loader = createLoader({ ...fakeSystem(), bundled: true, filename: '/srv/dist/main.js',
      packageName: '@acme/korrin' });
    for (const load of [loader.loadKorrin, loader.loadSimulatorControl, loader.checkoutBinaryDir]) {
      assertLoadError(load, 'ERR_KORRIN_BUNDLED', "korrin was bundled into the application's " +
        'code (/srv/dist/main.js), away from its native files, which stay in the installed ' +
        'package. Keep korrin external to the bundle, so that it is loaded from node_modules at ' +
        "run time: esbuild --external:@acme/korrin, webpack's externals, Rollup's and Vite's " +
        'external (see "Bundlers" in korrin\'s README).');
    }
    const module = createLoader({ ...fakeSystem(), bundled: true, filename: undefined });
    assertLoadError(module.loadKorrin, 'ERR_KORRIN_BUNDLED',
      /^korrin was bundled into the application's code, away/);
  });
});

describe('the PE machine of a file', () => {
  // A PE header at 0x80 of a file of `size` bytes, for `machine`.
  const image = (machine, size = 512) => {
    const bytes = Buffer.alloc(size);
    bytes.write('MZ', 0, 'latin1');
    bytes.writeUInt32LE(0x80, 0x3c);
    bytes.write('PE\0\0', 0x80, 'latin1');
    if (size >= 0x86) bytes.writeUInt16LE(machine, 0x84);
    return bytes;
  };
  const cases = [
    ['an x64 image', image(X64), X64],
    ['an ia32 image', image(IA32), IA32],
    // The shortest headers that hold what is read: 64 bytes with the PE
    // header inside the DOS header, and a file that ends with the machine.
    ['a 64-byte image', (() => {
      const bytes = Buffer.alloc(0x40);
      bytes.write('MZ', 0, 'latin1');
      bytes.writeUInt32LE(0x30, 0x3c);
      bytes.write('PE\0\0', 0x30, 'latin1');
      bytes.writeUInt16LE(X64, 0x34);
      return bytes;
    })(), X64],
    ['an image that ends with its machine', image(IA32, 0x86), IA32],
    ['a text file', Buffer.from('not a library at all, just words\n'.repeat(4)), null],
    ['an MZ header too short for its PE header', image(X64, 0x84), null],
    ['an MZ header shorter than a DOS header', image(X64).subarray(0, 0x3f), null],
    ['a PE header without the MZ signature that leads to it',
      Buffer.concat([Buffer.from('ZM', 'latin1'), image(X64).subarray(2)]), null],
    ['an MZ header whose PE signature is missing', Buffer.concat([image(X64).subarray(0, 0x80),
      Buffer.from('NE\0\0xxxx')]), null],
  ];
  test('is read from the header, and is null for anything else', () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-pe-'));
    try {
      for (const [name, bytes, machine] of cases) {
        const file = path.join(folder, name.replace(/ /g, '-'));
        fs.writeFileSync(file, bytes);
        assert.equal(peMachine(file), machine, name);
      }
      assert.equal(peMachine(path.join(folder, 'absent')), null, 'a file that is not there');
      assert.equal(peMachine(folder), null, 'a folder');
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
});
