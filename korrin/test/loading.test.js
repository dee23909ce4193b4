'use strict';
// Loading the package entry, each time in a child process: the places where
// the device library may stand (on Windows), and the settings that cannot
// work: korrin.node without its device library, a korrin.node that is no
// loadable library, and an architecture that the package ships no binary
// for.
const { test, describe, before, after } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runChild } = require('../test-support/harness');
const { checkoutBinaryDir } = require('../js/native');

const root = path.join(__dirname, '..', '..');
const library = process.platform === 'win32' ? 'SiUSBXp.dll' : 'libSiUSBXp.so';

// Runs load-failure.js on `entry` and returns what it printed.
function loadInChild(entry, { arch, env, cwd, node }) {
  const child = runChild('load-failure.js', arch === undefined ? [entry] : [entry, arch],
    { env, cwd, node });
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout);
}

// The environment without KORRIN_BINARY_DIR, plus `extra`.
function environment(extra = {}) {
  const env = { ...process.env, ...extra };
  if (!('KORRIN_BINARY_DIR' in extra)) delete env.KORRIN_BINARY_DIR;
  return env;
}

describe('loading korrin', () => {
  let scratch;
  before(() => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-loading-'));
  });
  after(() => {
    fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 5 });
  });

  // Makes an empty folder `name` in the scratch folder and returns its path.
  function emptyFolder(name) {
    const folder = path.join(scratch, name);
    fs.mkdirSync(folder);
    return folder;
  }

  // Makes a folder for KORRIN_BINARY_DIR with korrin.node (and on Windows the
  // loader's korrin_preload.node), and with `library` the device library too.
  function moduleFolder(name, { library: withLibrary = false } = {}) {
    const folder = emptyFolder(name);
    const files = ['korrin.node'];
    if (process.platform === 'win32') files.push('korrin_preload.node');
    if (withLibrary) files.push(library);
    for (const file of files) {
      fs.copyFileSync(path.join(checkoutBinaryDir(), file), path.join(folder, file));
    }
    return folder;
  }

  // The places where Windows finds SiUSBXp.dll for korrin.node: each row puts
  // the library there (and nowhere else) and loads the package entry, from a
  // current directory of its own. The host executable's folder is a copy of
  // this process's executable, of the same name (node.exe, or the renamed
  // host of the test stage), beside the library.
  if (process.platform === 'win32') {
    const device = path.join(checkoutBinaryDir(), library);
    const pathKey = Object.keys(process.env).find((key) => key.toUpperCase() === 'PATH') || 'PATH';
    // Copies this executable into `folder` under its own name; returns its
    // path. (Not a hard link: that would be this running executable's own
    // file, which cannot be deleted afterwards.)
    const hostIn = (folder) => {
      const host = path.join(folder, path.basename(process.execPath));
      fs.copyFileSync(process.execPath, host);
      return host;
    };
    const places = {
      'beside korrin.node': (modules) => {
        fs.copyFileSync(device, path.join(modules, library));
        return {};
      },
      "beside the host executable, run from another folder": (modules, place) => {
        fs.copyFileSync(device, path.join(place, library));
        return { node: hostIn(place) };
      },
      'in the current directory': (modules, place) => {
        fs.copyFileSync(device, path.join(place, library));
        return { cwd: place };
      },
      'in a folder on PATH': (modules, place) => {
        fs.copyFileSync(device, path.join(place, library));
        return { env: { [pathKey]: `${place};${process.env[pathKey]}` } };
      },
    };
    for (const [where, put] of Object.entries(places)) {
      test(`SiUSBXp.dll ${where} is found`, () => {
        const name = where.replace(/[^a-z]+/gi, '-');
        const modules = moduleFolder(`modules-${name}`);
        const setting = put(modules, emptyFolder(`place-${name}`));
        const loaded = loadInChild(path.join(root, 'index.js'), {
          env: environment({ KORRIN_BINARY_DIR: modules, ...setting.env }),
          cwd: setting.cwd || emptyFolder(`cwd-${name}`),
          node: setting.node,
        });
        assert.deepEqual(loaded, { loaded: true });
      });
    }

    // A DLL that imports one of a DLL that exists nowhere.
    const unloadable = path.join(checkoutBinaryDir(), 'missing_dependency.dll');

    test('a SiUSBXp.dll beside the host executable that cannot load is reported as found, ' +
      'and a later require with a good one there works', () => {
      const modules = moduleFolder('modules-unloadable-beside-host');
      const place = emptyFolder('place-unloadable-beside-host');
      const target = path.join(place, library);
      const child = runChild('load-after-failure.js',
        [path.join(root, 'index.js'), unloadable, target, device], {
          env: environment({ KORRIN_BINARY_DIR: modules }),
          cwd: emptyFolder('cwd-unloadable-beside-host'),
          node: hostIn(place),
        });
      assert.equal(child.status, 0, child.stderr);
      const { first, second } = JSON.parse(child.stdout);
      assert.equal(first.code, 'ERR_KORRIN_DEVICE_LIBRARY', first.message);
      assert.match(first.message, new RegExp(`^korrin: the ${library} beside the application's ` +
        `executable \\(${target.replace(/\\/g, '\\\\')}\\) could not be loaded, a library ` +
        'that it needs is missing: .+ \\(Windows error 126\\)\\. '), first.message);
      assert.deepEqual(second, { loaded: true, devices: 2 });
    });

    test('korrin_preload.node unloads the library that it loaded, and only that', () => {
      // The build's own file: once loaded, this process keeps it.
      const preload = require(path.join(checkoutBinaryDir(), 'korrin_preload.node'));
      // Under a name of its own: this process has the simulator's SiUSBXp.dll loaded.
      const copy = path.join(emptyFolder('unload'), 'unload-me.dll');
      fs.copyFileSync(device, copy);
      assert.equal(preload.load(copy), true);
      // Windows keeps a loaded library's file.
      assert.throws(() => fs.rmSync(copy), /EPERM|EBUSY/);
      assert.equal(preload.unload(), true);
      fs.rmSync(copy);
      assert.equal(preload.unload(), false, 'nothing left to unload');
      assert.throws(() => preload.load(unloadable), (error) => {
        assert.equal(error.errno, 126);
        assert.ok(error.message.length > 0 && !/\r|\n|\.$/.test(error.message), error.message);
        return true;
      });
      assert.throws(() => preload.load(42), { name: 'TypeError', message: 'load: the argument must be a path' });
    });

    test('a SiUSBXp.dll beside the host executable that is no library is named in the error', () => {
      const modules = moduleFolder('modules-bad-beside-host');
      const place = emptyFolder('place-bad-beside-host');
      fs.writeFileSync(path.join(place, library), 'not a library\n');
      const failure = loadInChild(path.join(root, 'index.js'), {
        env: environment({ KORRIN_BINARY_DIR: modules }),
        cwd: emptyFolder('cwd-bad-beside-host'),
        node: hostIn(place),
      });
      assert.equal(failure.code, 'ERR_KORRIN_DEVICE_LIBRARY', failure.message);
      assert.ok(failure.message.includes(
        `the ${library} beside the application's executable (${path.join(place, library)}) ` +
        'is not a library at all'), failure.message);
    });
  }

  test('korrin.node alone in its folder fails with ERR_KORRIN_DEVICE_LIBRARY', () => {
    // Nothing else there: the device library, which the system looks for
    // beside korrin.node, is missing.
    const alone = moduleFolder('alone');
    const elsewhere = emptyFolder('elsewhere');
    const failure = loadInChild(path.join(root, 'index.js'),
      { env: environment({ KORRIN_BINARY_DIR: alone }), cwd: elsewhere });
    assert.equal(failure.code, 'ERR_KORRIN_DEVICE_LIBRARY', failure.message);
    assert.ok(failure.message.includes(`the device library ${library} was not found`),
      failure.message);
    assert.match(failure.message, /--require korrin\/simulator/);
    // Every place searched, in the order of the search.
    const places = process.platform === 'win32'
      ? [`beside korrin.node (${alone})`,
        `beside the application's executable (${path.dirname(process.execPath)})`,
        'in the Windows system folders', `in the current directory (${elsewhere})`,
        'in the folders on PATH']
      : ['in the folders on LD_LIBRARY_PATH', `beside korrin.node (${alone})`,
        "in the system's library folders"];
    let from = failure.message.indexOf('Looked, in this order: ');
    assert.ok(from >= 0, failure.message);
    for (const place of places) {
      const at = failure.message.indexOf(place, from);
      assert.ok(at > from, `"${place}" after what comes before it in: ${failure.message}`);
      from = at;
    }
  });

  // Images that no system loads; the last one has a PE header of a machine
  // that no Node.js runs on.
  const notLibraries = {
    'a text file': Buffer.from('not a library\n'),
    'a PE header of another machine': (() => {
      const image = Buffer.alloc(512);
      image.write('MZ', 0, 'latin1');
      image.writeUInt32LE(0x80, 0x3c);
      image.write('PE\0\0', 0x80, 'latin1');
      image.writeUInt16LE(0x1c4, 0x84);
      return image;
    })(),
  };
  for (const [what, bytes] of Object.entries(notLibraries)) {
    test(`a korrin.node that is ${what} fails with the system's error, not the device library's`,
      () => {
        // The device library stands beside it, so only korrin.node can be at fault.
        const folder = moduleFolder(`not-a-library-${what.replace(/ /g, '-')}`, { library: true });
        fs.writeFileSync(path.join(folder, 'korrin.node'), bytes);
        const failure = loadInChild(path.join(root, 'index.js'),
          { env: environment({ KORRIN_BINARY_DIR: folder }), cwd: emptyFolder(`cwd-${what}`) });
        assert.equal(failure.code, 'ERR_DLOPEN_FAILED', failure.message);
        assert.doesNotMatch(failure.message, /device library|SiUSBXp/);
      });
  }

  test('an architecture without a binary fails with ERR_KORRIN_UNSUPPORTED_PLATFORM', () => {
    // The package's JavaScript alone, as installed, so that no build folder
    // of the checkout stands in for the missing binary.
    const installed = path.join(scratch, 'installed');
    fs.mkdirSync(path.join(installed, 'korrin', 'js'), { recursive: true });
    const modules = ['native.js', 'recording.js', 'recording-format.js'];
    for (const file of ['index.js', ...modules.map((name) => path.join('korrin', 'js', name))]) {
      fs.copyFileSync(path.join(root, file), path.join(installed, file));
    }
    const failure = loadInChild(path.join(installed, 'index.js'),
      { arch: 'riscv64', env: environment() });
    assert.equal(failure.code, 'ERR_KORRIN_UNSUPPORTED_PLATFORM', failure.message);
    assert.ok(failure.message.includes(`no korrin.node for ${process.platform}-riscv64: ` +
      'it ships binaries for linux-x64, win32-ia32, win32-x64'), failure.message);
  });
});
