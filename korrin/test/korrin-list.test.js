'use strict';
// The korrin-list command: its table and JSON of the simulated devices, its
// options, and its exit statuses, each failure in one line on stderr.
const { test, describe, before, after } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const { spawnSyncRetrying } = require('../test-support/spawn-retry');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { checkoutBinaryDir } = require('../js/native');

const root = path.join(__dirname, '..', '..');
const command = path.join(root, 'bin', 'korrin-list.js');
const scriptedOutcomes = path.join(__dirname, '..', 'test-support', 'scripted-outcomes.js');

// Runs korrin-list with `args`; `outcomes` ([function, outcome] pairs) and
// `devices` are scripted into its simulator before it starts, and `env` adds
// to its environment.
function korrinList(args, { outcomes, devices, env } = {}) {
  const flags = outcomes || devices !== undefined ? ['--require', scriptedOutcomes] : [];
  const childEnv = { ...process.env, ...env, KORRIN_TEST_OUTCOMES: JSON.stringify(outcomes || []) };
  if (devices !== undefined) childEnv.KORRIN_TEST_DEVICES = String(devices);
  const result = spawnSyncRetrying(spawnSync, process.execPath, [...flags, command, ...args],
    { encoding: 'utf8', timeout: 30000, env: childEnv });
  if (result.error) throw result.error;
  assert.equal(result.signal, null, result.stderr);
  return result;
}

test('an unknown option exits 2 with the usage on stderr and nothing on stdout', () => {
  for (const args of [['--bogus'], ['--json', '-x'], ['--simulator', 'list']]) {
    const result = korrinList(args);
    assert.equal(result.status, 2, `${args.join(' ')}: ${result.stderr}`);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr,
      `korrin-list: unknown option ${args.at(-1)}\nusage: korrin-list [--json] [--simulator] [--version]\n`);
  }
});

test('--help and -h exit 0 with the usage', () => {
  for (const option of ['--help', '-h']) {
    const result = korrinList([option]);
    assert.equal(result.status, 0, `${option}: ${result.stderr}`);
    assert.equal(result.stdout, 'usage: korrin-list [--json] [--simulator] [--version]\n');
  }
});

test('--version prints the package\'s version', () => {
  const result = korrinList(['--version']);
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout, `${require('../../package.json').version}\n`);
});

describe('listing the simulated devices', () => {
  test('a table with a column per field, each as wide as its widest cell', () => {
    const result = korrinList(['--simulator']);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stderr, '');
    assert.equal(result.stdout,
      'index  serial number  description\n' +
      '0      KS0000         Korrin Simulated Device 0\n' +
      '1      KS0001         Korrin Simulated Device 1\n');
  });

  test('a cell wider than its heading widens the column; the last column is not padded', () => {
    const result = korrinList(['--simulator'], {
      devices: 1,
      outcomes: [['get_product_string', { text: 'SERIAL-NUMBER-0001' }],
        ['get_product_string', { text: 'd' }]],
    });
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout,
      'index  serial number       description\n' +
      '0      SERIAL-NUMBER-0001  d\n');
  });

  test('--json gives the same devices as a list of objects', () => {
    const result = korrinList(['--json', '--simulator'], { devices: 1 });
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout,
      `${JSON.stringify([{ index: 0, serialNumber: 'KS0000', description: 'Korrin Simulated Device 0' }],
        null, 2)}\n`);
  });

  test('without devices: "no devices", or an empty JSON list', () => {
    assert.equal(korrinList(['--simulator'], { devices: 0 }).stdout, 'no devices\n');
    assert.equal(korrinList(['--simulator', '--json'], { devices: 0 }).stdout, '[]\n');
  });

  test('a failed library call exits 1 with its message', () => {
    const result = korrinList(['--simulator'],
      { outcomes: [['get_product_string', { status: 2 }]] });
    assert.equal(result.status, 1);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, 'korrin-list: Failed to get product string: read error\n');
  });
});

test('an output closed by its reader (korrin-list | head) ends it quietly with 0', async () => {
  const child = spawn(process.execPath, [command, '--simulator'], { stdio: ['ignore', 'pipe', 'pipe'] });
  // Closed before the command writes, so that its write finds no reader.
  child.stdout.destroy();
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const [status, signal] = await once(child, 'close');
  assert.equal(signal, null, stderr);
  assert.equal(stderr, '');
  assert.equal(status, 0);
});

describe('korrin-list without its native files', () => {
  let scratch;
  before(() => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-list-'));
  });
  after(() => {
    fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 5 });
  });

  test('exits 1 with the first line of the load error', () => {
    // Node's "Cannot find module" error goes on with its require stack.
    const result = korrinList([], { env: { KORRIN_BINARY_DIR: scratch } });
    assert.equal(result.status, 1);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr,
      `korrin-list: Cannot find module '${path.join(scratch, 'korrin.node')}'\n`);
  });

  test('without the device library the message says so', () => {
    fs.copyFileSync(path.join(checkoutBinaryDir(), 'korrin.node'), path.join(scratch, 'korrin.node'));
    const result = korrinList([], { env: { KORRIN_BINARY_DIR: scratch } });
    assert.equal(result.status, 1);
    // Its own option, not node's --require, runs it against the simulator.
    const bits = process.arch === 'ia32' ? '32-bit' : '64-bit';
    const library = process.platform === 'win32' ? 'SiUSBXp.dll' : 'libSiUSBXp.so';
    const advice = `Install the vendor's ${bits} ${library} in one of these places. ` +
      'korrin-list --simulator lists the simulated devices.\n';
    if (process.platform === 'linux') {
      assert.equal(result.stderr, `korrin-list: korrin: the device library ${library} was not found. ` +
        `Looked, in this order: in the folders on LD_LIBRARY_PATH; beside korrin.node (${scratch}); ` +
        'in the system\'s library folders (those of ld.so.conf, then /lib and /usr/lib). ' + advice);
    } else {
      assert.match(result.stderr, new RegExp(`^korrin-list: korrin: the device library ${library} ` +
        'was not found\\. Looked, in this order: [^\\n]*\\. '));
      assert.ok(result.stderr.endsWith(`. ${advice}`), result.stderr);
    }
  });
});
