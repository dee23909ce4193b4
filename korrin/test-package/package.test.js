'use strict';
// The packed tarball as an application gets it: installed into a fresh
// application folder outside the checkout, offline, and used from there.
// KORRIN_PACKAGE names the tarball (scripts/test-package makes it);
// KORRIN_PACKAGE_WINDOWS lists the Windows architectures to run under wine
// ("x64", "ia32"), none by default; KORRIN_PACKAGE_NODES lists further Linux
// node executables, separated by commas, that run the consumers too (the
// oldest Node.js that "engines" admits, say).
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { before, after, test } = require('node:test');

const root = path.join(__dirname, '..', '..');
const tarball = process.env.KORRIN_PACKAGE;
const windows = (process.env.KORRIN_PACKAGE_WINDOWS || '').split(',').filter(Boolean);
const otherNodes = (process.env.KORRIN_PACKAGE_NODES || '').split(',').filter(Boolean);

// How each Windows architecture's node.exe runs a script here.
const WINDOWS_NODE = {
  x64: [path.join(root, 'scripts', 'windows', 'node'), 'x64'],
  ia32: [path.join(root, 'scripts', 'windows', 'node'), 'x86'],
};

let app;
let installed;
let compiled;
let compiledLegacy;

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { cwd: app, encoding: 'utf8', timeout: 300000, ...options });
  if (result.error) throw result.error;
  return result;
}

function succeeded(result) {
  assert.equal(result.signal, null, `ended by ${result.signal}: ${result.stderr}`);
  assert.equal(result.status, 0, result.stderr);
  return result.stdout;
}

before(() => {
  assert.ok(tarball && fs.existsSync(tarball), `KORRIN_PACKAGE must name the packed tarball, not ${tarball}`);
  app = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-app-'));
  fs.writeFileSync(path.join(app, 'package.json'),
    JSON.stringify({ name: 'korrin-app', version: '1.0.0', private: true }));
  for (const file of fs.readdirSync(path.join(__dirname, 'app'))) {
    fs.copyFileSync(path.join(__dirname, 'app', file), path.join(app, file));
  }
  succeeded(run('npm', ['install', '--offline', '--no-audit', '--no-fund', tarball]));
  installed = path.join(app, 'node_modules', 'korrin');

  // The consumers are TypeScript; every run below uses what tsc emits.
  fs.writeFileSync(path.join(app, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      strict: true,
      module: 'nodenext',
      moduleResolution: 'nodenext',
      target: 'es2022',
      // Node's own types come from the checkout: the application installs nothing else.
      typeRoots: [path.join(root, 'node_modules', '@types')],
      types: ['node'],
    },
    files: ['session.cts', 'consumer.cts', 'consumer.mts'],
  }));
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  compiled = run(process.execPath, [tsc, '-p', app]);
  // The older resolution that --module commonjs implies, which ignores "exports".
  fs.writeFileSync(path.join(app, 'tsconfig.legacy.json'), JSON.stringify({
    compilerOptions: {
      strict: true,
      module: 'commonjs',
      target: 'es2022',
      noEmit: true,
      typeRoots: [path.join(root, 'node_modules', '@types')],
      types: ['node'],
    },
    files: ['legacy-consumer.ts'],
  }));
  compiledLegacy = run(process.execPath, [tsc, '-p', path.join(app, 'tsconfig.legacy.json')]);
});

after(() => {
  if (app) fs.rmSync(app, { recursive: true, force: true });
});

// The kind of a binary from its headers: "ELF x86-64", "PE32+ x86-64",
// "PE32 i386", or what was found instead.
function binaryKind(file) {
  const bytes = fs.readFileSync(file);
  if (bytes.subarray(0, 4).equals(Buffer.from([0x7f, 0x45, 0x4c, 0x46]))) {
    const elfClass = bytes[4] === 2 ? 'ELF' : `ELF class ${bytes[4]}`;
    const machine = bytes.readUInt16LE(18);
    return `${elfClass} ${machine === 0x3e ? 'x86-64' : `machine ${machine}`}`;
  }
  if (bytes.subarray(0, 2).toString('latin1') === 'MZ') {
    const pe = bytes.readUInt32LE(0x3c);
    assert.equal(bytes.subarray(pe, pe + 4).toString('latin1'), 'PE\0\0', `${file}: PE signature`);
    const machine = bytes.readUInt16LE(pe + 4);
    const magic = bytes.readUInt16LE(pe + 24);
    const format = magic === 0x20b ? 'PE32+' : magic === 0x10b ? 'PE32' : `PE magic ${magic}`;
    const cpu = { 0x8664: 'x86-64', 0x14c: 'i386' }[machine] || `machine ${machine}`;
    return `${format} ${cpu}`;
  }
  return 'unknown';
}

test('the tarball holds the loader, the types, the README and the binaries of three targets', () => {
  const listing = run('tar', ['-tzf', tarball]).stdout.trim().split('\n')
    .map((entry) => entry.replace(/^package\//, '')).filter((entry) => !entry.endsWith('/')).sort();
  assert.deepEqual(listing, [
    'CHANGELOG.md',
    'README.md',
    'bin/korrin-list.js',
    'bin/korrin-replay.js',
    'index.d.mts',
    'index.d.ts',
    'index.js',
    'index.mjs',
    'korrin/js/native.js',
    'korrin/js/recording-format.js',
    'korrin/js/recording.js',
    'package.json',
    'prebuilds/linux-x64/korrin.node',
    'prebuilds/win32-ia32/korrin.node',
    'prebuilds/win32-ia32/korrin_preload.node',
    'prebuilds/win32-x64/korrin.node',
    'prebuilds/win32-x64/korrin_preload.node',
    'simulator/README.md',
    'simulator/control.d.mts',
    'simulator/control.d.ts',
    'simulator/control.js',
    'simulator/control.mjs',
    'simulator/package.json',
    'simulator/prebuilds/linux-x64/libSiUSBXp.so',
    'simulator/prebuilds/linux-x64/siusbxp_control.node',
    'simulator/prebuilds/win32-ia32/SiUSBXp.dll',
    'simulator/prebuilds/win32-ia32/siusbxp_control.node',
    'simulator/prebuilds/win32-x64/SiUSBXp.dll',
    'simulator/prebuilds/win32-x64/siusbxp_control.node',
    'simulator/replay.js',
  ]);
  const kinds = {
    'linux-x64': 'ELF x86-64',
    'win32-x64': 'PE32+ x86-64',
    'win32-ia32': 'PE32 i386',
  };
  for (const [target, kind] of Object.entries(kinds)) {
    for (const file of fs.readdirSync(path.join(installed, 'prebuilds', target))) {
      assert.equal(binaryKind(path.join(installed, 'prebuilds', target, file)), kind,
        `${target}/${file}`);
    }
    for (const file of fs.readdirSync(path.join(installed, 'simulator', 'prebuilds', target))) {
      assert.equal(binaryKind(path.join(installed, 'simulator', 'prebuilds', target, file)), kind,
        `simulator ${target}/${file}`);
    }
  }
  const manifest = JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8'));
  assert.deepEqual(manifest.binary, { napi_versions: [8] });
  assert.equal(manifest.scripts.install, undefined, 'nothing is built at install time');

  // Publishable, and a publish would send exactly these files.
  const published = JSON.parse(succeeded(run('npm', ['publish', '--dry-run', '--json', tarball])));
  const files = (published.korrin || published).files.map((file) => file.path).sort();
  assert.deepEqual(files, listing);
});

test('without the simulator, require("korrin") says which device library is missing and where it looked', () => {
  const result = run(process.execPath, ['-e', `
    try { require('korrin'); console.log('loaded'); }
    catch (error) { console.log(JSON.stringify({ code: error.code, message: error.message })); }`]);
  const failure = JSON.parse(succeeded(result));
  assert.equal(failure.code, 'ERR_KORRIN_DEVICE_LIBRARY');
  assert.match(failure.message, /the device library libSiUSBXp\.so was not found/);
  assert.match(failure.message, /LD_LIBRARY_PATH/);
  assert.match(failure.message, /node --require korrin\/simulator \(or --import korrin\/simulator\)/);
  assert.doesNotMatch(failure.message, /build\//);
});

test('an application build that left the simulator out says so, and is not told to use it', () => {
  const folder = path.join(installed, 'simulator', 'prebuilds', 'linux-x64');
  const aside = `${folder}.aside`;
  fs.renameSync(folder, aside);
  try {
    const result = run(process.execPath, ['-e', `
      const failures = [];
      for (const entry of ['korrin', 'korrin/simulator']) {
        try { require(entry); } catch (error) { failures.push({ code: error.code, message: error.message }); }
      }
      console.log(JSON.stringify(failures));`]);
    const [korrin, simulator] = JSON.parse(succeeded(result));
    assert.equal(korrin.code, 'ERR_KORRIN_DEVICE_LIBRARY');
    assert.doesNotMatch(korrin.message, /simulator/);
    assert.equal(simulator.code, 'ERR_KORRIN_BINARY_MISSING');
    assert.match(simulator.message, /simulator for linux-x64 is not installed here .*left it out/);
  } finally {
    fs.renameSync(aside, folder);
  }
});

test('korrin/simulator after korrin bound to a real library throws instead of simulating nothing', () => {
  // A stand-in "real" library: the simulator's own, found through LD_LIBRARY_PATH.
  const env = { ...process.env,
    LD_LIBRARY_PATH: path.join(installed, 'simulator', 'prebuilds', 'linux-x64') };
  const result = run(process.execPath, ['-e', `
    require('korrin');
    try { require('korrin/simulator'); console.log('loaded'); }
    catch (error) { console.log(JSON.stringify({ code: error.code, message: error.message })); }`],
  { env });
  const failure = JSON.parse(succeeded(result));
  assert.equal(failure.code, 'ERR_KORRIN_SIMULATOR_TOO_LATE');
  assert.match(failure.message, /node --require korrin\/simulator \(or --import korrin\/simulator\)/);
});

test('an unsupported platform gets an Error naming what the package ships', () => {
  const result = run(process.execPath, ['-e', `
    Object.defineProperty(process, 'arch', { value: 'riscv64' });
    try { require('korrin'); } catch (error) { console.log(JSON.stringify({ code: error.code, message: error.message })); }`]);
  const failure = JSON.parse(succeeded(result));
  assert.equal(failure.code, 'ERR_KORRIN_UNSUPPORTED_PLATFORM');
  assert.match(failure.message, /no korrin\.node for linux-riscv64: it ships binaries for linux-x64, win32-ia32, win32-x64/);
});

test('the TypeScript consumer type-checks under --strict', () => {
  succeeded(compiled);
  for (const file of ['session.cjs', 'consumer.cjs', 'consumer.mjs']) {
    assert.ok(fs.existsSync(path.join(app, file)), `${file} was emitted`);
  }
});

test('both entries type-check under --module commonjs, the older resolution', () => {
  assert.equal(compiledLegacy.status, 0, compiledLegacy.stdout + compiledLegacy.stderr);
});

// What the session reports against the simulator, wherever it runs.
const EXPECTED_SESSION = {
  count: 2,
  product: 'Korrin Simulated Device 1',
  timeouts: true,
  written: 4,
  readBack: 'ping',
  flushed: true,
  part: 42,
  closed: true,
  rejection: { message: 'Failed to open: device not found', status: 255 },
  calls: ['count_devices', 'get_product_string', 'set_timeouts', 'get_library_version', 'open',
    'write', 'read', 'flush_buffers', 'get_part_number', 'close', 'open'],
  workerThread: true,
};

function assertSession(stdout) {
  const report = JSON.parse(stdout);
  assert.equal(typeof report.version.high, 'number');
  assert.equal(typeof report.version.low, 'number');
  delete report.version;
  assert.deepEqual(report, EXPECTED_SESSION);
}

for (const node of [process.execPath, ...otherNodes]) {
  const version = spawnSync(node, ['--version'], { encoding: 'utf8' }).stdout.trim();
  for (const consumer of ['consumer.cjs', 'consumer.mjs']) {
    test(`node ${version}: with korrin/simulator first, a session through ${consumer} works`, () => {
      assertSession(succeeded(run(node, [consumer])));
    });
  }

  test(`node ${version}: a worker loads the module, ends, and a second worker loads it again`, () => {
    assert.deepEqual(JSON.parse(succeeded(run(node, ['reload.cjs']))), [2, 2]);
  });
}

test('an application test run under --require korrin/simulator awaits a held read and ends', () => {
  // A test run of its own, not a part of this one's.
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  const testRun = (file) => run(process.execPath,
    ['--require', 'korrin/simulator', '--test', '--test-reporter=tap', file], { env, timeout: 60000 });
  assert.match(succeeded(testRun('device.test.cjs')), /^# pass 1$/m);
  // The held read is never let go; the run still ends, by the read timeout.
  assert.match(succeeded(testRun('held-read.test.cjs')), /^# pass 1$/m);
});

test('bundled with esbuild: korrin kept external works, korrin inside gets the bundler error', () => {
  const esbuild = require(path.join(root, 'node_modules', 'esbuild'));
  const bundle = (folder, external) => {
    const outfile = path.join(app, folder, 'main.js');
    esbuild.buildSync({
      entryPoints: [path.join(app, 'bundle-main.cjs')],
      bundle: true,
      platform: 'node',
      outfile,
      external,
      logLevel: 'silent',
    });
    return outfile;
  };
  const external = bundle('external', ['korrin']);
  assert.deepEqual(JSON.parse(succeeded(run(process.execPath, [external]))),
    { count: 2, echo: 'bundled' });

  const inside = bundle('inside', []);
  const result = run(process.execPath, [inside]);
  assert.equal(result.status, 1, result.stderr);
  const failure = JSON.parse(result.stdout);
  assert.equal(failure.code, 'ERR_KORRIN_BUNDLED');
  assert.ok(failure.message.includes(inside), failure.message);
  assert.match(failure.message, /Keep korrin external to the bundle/);
});

// The README's examples marked ```js test, each run as it stands in an ES
// module of the application, with the simulator loaded first; an example
// followed by a ```text output block must print exactly that.
test('the README\'s examples run against the simulator as they stand', () => {
  const readme = fs.readFileSync(path.join(installed, 'README.md'), 'utf8');
  const blocks = [...readme.matchAll(/^```([^\n]*)\n([\s\S]*?)^```$/gm)]
    .map(([, info, body]) => ({ info: info.trim(), body }));
  const examples = [];
  blocks.forEach((block, i) => {
    if (block.info !== 'js test') return;
    const next = blocks[i + 1];
    examples.push({ code: block.body, output: next && next.info === 'text output' ? next.body : null });
  });
  assert.ok(examples.length >= 3, `found ${examples.length} examples`);
  examples.forEach(({ code, output }, i) => {
    const file = path.join(app, `readme-example-${i + 1}.mjs`);
    fs.writeFileSync(file, code);
    const result = run(process.execPath, ['--require', 'korrin/simulator', file]);
    const stdout = succeeded(result);
    if (output !== null) assert.equal(stdout, output, `example ${i + 1}:\n${code}`);
  });
});

test('korrin-list prints the simulated devices as a table and as JSON, and fails in one line', () => {
  const list = path.join(app, 'node_modules', '.bin', 'korrin-list');
  const manifest = JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8'));
  assert.equal(succeeded(run(list, ['--version'])), `${manifest.version}\n`);
  assert.equal(succeeded(run(list, ['--simulator'])),
    'index  serial number  description\n' +
    '0      KS0000         Korrin Simulated Device 0\n' +
    '1      KS0001         Korrin Simulated Device 1\n');
  assert.deepEqual(JSON.parse(succeeded(run(list, ['--simulator', '--json']))), [
    { index: 0, serialNumber: 'KS0000', description: 'Korrin Simulated Device 0' },
    { index: 1, serialNumber: 'KS0001', description: 'Korrin Simulated Device 1' },
  ]);
  assert.equal(succeeded(run(list, ['--simulator'], { env: { ...process.env, SIUSBXP_SIM_DEVICES: '0' } })),
    'no devices\n');
  const failed = run(list, []);
  assert.equal(failed.status, 1);
  assert.equal(failed.stdout, '');
  assert.match(failed.stderr, /^korrin-list: korrin: the device library libSiUSBXp\.so was not found\. [^\n]*\n$/);
});

for (const arch of windows) {
  test(`under wine, win32-${arch}: the consumers and a reload in a second worker`, () => {
    const node = WINDOWS_NODE[arch];
    assert.ok(node, `no way to run the ${arch} node.exe`);
    for (const consumer of ['consumer.cjs', 'consumer.mjs']) {
      assertSession(succeeded(run(node[0], [...node.slice(1), consumer])));
    }
    assert.deepEqual(JSON.parse(succeeded(run(node[0], [...node.slice(1), 'reload.cjs']))), [2, 2]);
    const missing = run(node[0], [...node.slice(1), '-e', `
      try { require('korrin'); console.log('loaded'); }
      catch (error) { console.log(JSON.stringify({ code: error.code, message: error.message })); }`]);
    const failure = JSON.parse(succeeded(missing));
    assert.equal(failure.code, 'ERR_KORRIN_DEVICE_LIBRARY');
    assert.match(failure.message, /the device library SiUSBXp\.dll was not found\. Looked, in this order: beside korrin\.node/);
  });
}
