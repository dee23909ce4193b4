'use strict';
// The korrin-replay command: its summary of a recording, as text and as JSON,
// and its usage and failures.
const { test, describe, before, after } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runChild } = require('../test-support/harness');

const command = path.join('..', '..', 'bin', 'korrin-replay.js');
const fixtures = path.join(__dirname, 'fixtures');
// Two recorders (two processes) in one file, with failures, a write, a read
// and a read too large to have been recorded.
const twoRecorders = path.join(fixtures, 'two-recorders.jsonl');
const USAGE = 'usage: korrin-replay [--json] FILE | --scrub FILE OUT | --version';

const korrinReplay = (args) => runChild(command, args);

test('summarises each recorder, the calls per operation, the failures and the bytes, as text', () => {
  const result = korrinReplay([twoRecorders]);
  assert.equal(result.stderr, '');
  assert.equal(result.status, 0);
  assert.equal(result.stdout, `${twoRecorders}: 7 calls by 2 recorders
  recorder 1-aa: 2 calls over 160.25 ms, korrin 4.0.0 on linux-x64 (Node.js v20.0.0), started 2026-12-17T10:00:00.000Z
  recorder 2-bb: 5 calls over 21 ms, korrin 4.0.0 on win32-ia32 (Node.js v22.23.2), started 2026-12-17T10:00:01.000Z

  operation      calls  failed
  getNumDevices      1       0
  open               2       1
  read               3       1
  write              1       0

failures by status:
  13 read timed out: 1
  255 device not found: 1

bytes read: 1,502, bytes written: 2
`);
});

test('gives the same as JSON, each recorder with its own calls and time', () => {
  const result = korrinReplay(['--json', twoRecorders]);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), {
    recorders: [
      { recorder: '1-aa', platform: 'linux-x64', package: '4.0.0', node: 'v20.0.0',
        started: '2026-12-17T10:00:00.000Z', calls: 2, milliseconds: 160.25 },
      { recorder: '2-bb', platform: 'win32-ia32', package: '4.0.0', node: 'v22.23.2',
        started: '2026-12-17T10:00:01.000Z', calls: 5, milliseconds: 21 },
    ],
    calls: 7,
    operations: {
      getNumDevices: { calls: 1, failed: 0 }, open: { calls: 2, failed: 1 },
      read: { calls: 3, failed: 1 }, write: { calls: 1, failed: 0 },
    },
    failures: [
      { status: 13, message: 'read timed out', calls: 1 },
      { status: 255, message: 'device not found', calls: 1 },
    ],
    bytesRead: 1502,
    bytesWritten: 2,
    skippedLines: 0,
  });
});

describe('a recording of the first format version', () => {
  let folder;
  before(() => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-replay-command-'));
  });
  after(() => fs.rmSync(folder, { recursive: true, force: true }));

  // [the header's library, what the summary says of it]
  const CASES = [
    [{ high: 0x00050003, low: 0x00010002 }, ', library version 0x00050003 0x00010002'],
    [{ status: 2 }, ', library version refused (status 2)'],
    [null, ', library version unknown'],
  ];
  for (const [library, text] of CASES) {
    test(`names the library's version it holds: ${JSON.stringify(library)}`, () => {
      const file = path.join(folder, 'v1.jsonl');
      fs.writeFileSync(file, `${JSON.stringify({
        format: 'korrin-recording', version: 1, recorder: '739.0', platform: 'linux-x64',
        package: '2.0.3', node: 'v20.20.2', library, started: '2026-12-17T10:13:06.828Z',
      })}\n`);
      const result = korrinReplay([file]);
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stdout.split('\n').slice(0, 2).join('\n'), `${file}: 0 calls by 1 recorder\n` +
        `  recorder 739.0: 0 calls over 0 ms, korrin 2.0.3 on linux-x64 (Node.js v20.20.2)${text}, ` +
        'started 2026-12-17T10:13:06.828Z');
      assert.match(result.stdout, /\n\nno failures\n\nbytes read: 0, bytes written: 0\n$/);
    });
  }
});

// The message of the error that opening `file` for reading gives.
function openError(file) {
  try {
    fs.closeSync(fs.openSync(file, 'r'));
  } catch (error) {
    return error.message;
  }
  throw new Error(`${file} opened`);
}

test('usage: exit 2 for a wrong command line, 0 for --help, 1 for a file it cannot read', () => {
  const missing = path.join(fixtures, 'no-such-recording.jsonl');
  // [arguments, exit status, stdout, stderr]
  const CASES = [
    [[], 2, '', `korrin-replay: no FILE given\n${USAGE}\n`],
    [['--bogus', twoRecorders], 2, '', `korrin-replay: unknown option --bogus\n${USAGE}\n`],
    [[twoRecorders, twoRecorders], 2, '', `korrin-replay: one FILE only\n${USAGE}\n`],
    [['--scrub', twoRecorders], 2, '', `korrin-replay: --scrub: no OUT given\n${USAGE}\n`],
    [['--scrub', twoRecorders, 'out.jsonl', 'more.jsonl'], 2, '',
      `korrin-replay: one FILE and one OUT only\n${USAGE}\n`],
    [['--scrub', '--json', twoRecorders, 'out.jsonl'], 2, '',
      `korrin-replay: --scrub and --json do not go together\n${USAGE}\n`],
    [['--help'], 0, `${USAGE}\n`, ''],
    [['-h'], 0, `${USAGE}\n`, ''],
    [['--version'], 0, `${require('../../package.json').version}\n`, ''],
    // A lone "-" is a file's name, not an option (Windows names it by its
    // whole path, so the expected message is the one this process gets).
    [['-'], 1, '', `korrin-replay: ${openError('-')}\n`],
    [[missing], 1, '', `korrin-replay: ENOENT: no such file or directory, open '${missing}'\n`],
  ];
  for (const [args, status, stdout, stderr] of CASES) {
    const result = korrinReplay(args);
    assert.deepEqual([result.status, result.stdout, result.stderr], [status, stdout, stderr], args.join(' '));
  }
});

test('an output closed by its reader (korrin-replay FILE | head) ends it quietly with 0', async () => {
  const child = spawn(process.execPath, [path.join(__dirname, command), twoRecorders],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  // Closed before the command writes, so that its write finds no reader.
  child.stdout.destroy();
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const [status, signal] = await once(child, 'close');
  assert.deepEqual([status, signal, stderr], [0, null, '']);
});
