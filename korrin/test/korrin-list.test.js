'use strict';
// The korrin-list command's exit statuses and messages that no other test
// reaches.
const { test } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { checkoutBinaryDir } = require('../js/native');

const command = path.join(__dirname, '..', '..', 'bin', 'korrin-list.js');

function korrinList(args, env = process.env) {
  const result = spawnSync(process.execPath, [command, ...args],
    { encoding: 'utf8', timeout: 30000, env });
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

test('--help exits 0 with the usage', () => {
  const result = korrinList(['--help']);
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout, 'usage: korrin-list [--json] [--simulator] [--version]\n');
});

test('a missing device library exits 1 in one line that points at --simulator', () => {
  // korrin.node alone in its folder: the device library beside it is missing.
  const alone = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-list-'));
  try {
    fs.copyFileSync(path.join(checkoutBinaryDir(), 'korrin.node'), path.join(alone, 'korrin.node'));
    const result = korrinList([], { ...process.env, KORRIN_BINARY_DIR: alone });
    assert.equal(result.status, 1, result.stderr);
    assert.equal(result.stdout, '');
    assert.match(result.stderr, /^korrin-list: korrin: the device library \S+ was not found\. [^\n]*\n$/);
    assert.match(result.stderr, / korrin-list --simulator lists the simulated devices\.\n$/);
    assert.doesNotMatch(result.stderr, /--require/);
  } finally {
    fs.rmSync(alone, { recursive: true, force: true });
  }
});
