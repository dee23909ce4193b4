'use strict';
// The C++ mutation runner's own logic: its options, the sample of mutants it
// draws and the score it prints. The builds and test runs are left out.
//   node scripts/mutation/cpp.test.js
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { parseArgs, sample, summarize } = require('./cpp');

const root = path.join(__dirname, '..', '..');
const CONNECTION = 'korrin/src/module/connection.cc';
const REPLAY = 'simulator/src/replay.cc';

test('options: a sample, a seed and the files, resolved from the checkout', () => {
  const CASES = [
    // [arguments, sample, seed, files]
    [[CONNECTION], Infinity, 1, [CONNECTION]],
    [['--sample', '5', CONNECTION], 5, 1, [CONNECTION]],
    [[CONNECTION, '--seed', '0', '--sample', '1', REPLAY], 1, 0, [CONNECTION, REPLAY]],
    [['--seed', '42', '--seed', '7', CONNECTION], Infinity, 7, [CONNECTION]],
    [[path.join(root, CONNECTION)], Infinity, 1, [CONNECTION]],
    [[path.join(root, 'korrin', '..', REPLAY)], Infinity, 1, [REPLAY]],
  ];
  for (const [args, expectedSample, seed, files] of CASES) {
    assert.deepEqual(parseArgs(args), { sample: expectedSample, seed, files }, args.join(' '));
  }
});

test('options: a relative file is taken from the working directory', (t) => {
  const before = process.cwd();
  t.after(() => process.chdir(before));
  process.chdir(path.join(root, 'korrin'));
  assert.deepEqual(parseArgs(['src/module/connection.cc']).files, [CONNECTION]);
  process.chdir(path.join(root, 'simulator', 'src'));
  assert.deepEqual(parseArgs(['replay.cc']).files, [REPLAY]);
});

test('options: bad values, unknown options and files without tests are refused', () => {
  const CASES = [
    // [arguments, message]
    [['--sample', '0', CONNECTION], '--sample takes a whole number above 0'],
    [['--sample', '-3', CONNECTION], '--sample takes a whole number above 0'],
    [['--sample', '2.5', CONNECTION], '--sample takes a whole number above 0'],
    [['--sample', 'ten', CONNECTION], '--sample takes a whole number above 0'],
    [[CONNECTION, '--sample'], '--sample takes a whole number above 0'],
    [['--seed', '-1', CONNECTION], '--seed takes a whole number'],
    [['--seed', '1e-3', CONNECTION], '--seed takes a whole number'],
    [[CONNECTION, '--seed'], '--seed takes a whole number'],
    [['--samples', '3', CONNECTION], 'unknown option --samples'],
    [['-s', '3', CONNECTION], 'unknown option -s'],
    [[], 'no file named'],
    [['--seed', '3'], 'no file named'],
  ];
  for (const [args, message] of CASES) {
    assert.throws(() => parseArgs(args), { message }, args.join(' '));
  }
  // A file without listed tests is named, with the files that have them.
  for (const file of ['korrin/src/module/module.cc', 'connection.cc']) {
    assert.throws(() => parseArgs([CONNECTION, file]), (error) => {
      assert.ok(error.message.startsWith(`no tests are listed for ${file} (` +
        'scripts/mutation/cpp.js knows '), error.message);
      const known = error.message.slice(error.message.indexOf('knows ') + 6, -1).split(', ');
      for (const file of [CONNECTION, REPLAY]) assert.ok(known.includes(file), file);
      return true;
    });
  }
});

test('the command: a refused option or file ends it with its message and the usage', () => {
  // Files without tests, so that nothing is built whatever the options.
  const USAGE = 'usage: node scripts/mutation/cpp.js [--sample N] [--seed S] FILE.cc...';
  const CASES = [
    // [arguments, message]
    [['--sample', '0', 'korrin/src/module/module.cc'], '--sample takes a whole number above 0'],
    [['simulator/src/none.cc'], 'no tests are listed for simulator/src/none.cc ('],
  ];
  for (const [args, message] of CASES) {
    const ran = spawnSync(process.execPath, [path.join(__dirname, 'cpp.js'), ...args],
      { cwd: root, encoding: 'utf8', timeout: 60 * 1000 });
    assert.equal(ran.status, 2, `${args.join(' ')}: ${ran.stderr}`);
    assert.equal(ran.stdout, '');
    const [first, ...rest] = ran.stderr.split('\n');
    assert.ok(first.startsWith(`scripts/mutate: ${message}`), ran.stderr);
    assert.deepEqual(rest, [USAGE, '']);
  }
});

// Mutants as cpp-mutants.js gives them, in file order: several to a line.
const MUTANTS = Array.from({ length: 60 }, (_, i) => ({
  line: 1 + Math.floor(i / 3), operator: 'constant', original: `x = ${i};`,
  replacement: `x = ${i + 1};`,
}));

test('the sample: its size, in file order, without a mutant twice', () => {
  for (const [count, seed] of [[1, 1], [7, 1], [7, 0], [30, 123456], [59, 2 ** 32 + 5]]) {
    const drawn = sample(MUTANTS, count, seed);
    assert.equal(drawn.length, count, `${count} with seed ${seed}`);
    assert.equal(new Set(drawn).size, count, `${count} with seed ${seed}: no duplicates`);
    const positions = drawn.map((m) => MUTANTS.indexOf(m));
    assert.ok(positions.every((p) => p >= 0), 'each is one of the mutants');
    assert.deepEqual(positions, [...positions].sort((a, b) => a - b),
      `${count} with seed ${seed}: in file order`);
  }
});

test('the sample: the same seed draws the same mutants, another seed others', () => {
  const lines = (seed) => sample(MUTANTS, 10, seed).map((m) => m.original);
  assert.deepEqual(lines(1), lines(1));
  assert.deepEqual(lines(99), lines(99));
  const draws = [0, 1, 2, 3, 99].map((seed) => lines(seed).join());
  assert.equal(new Set(draws).size, draws.length, 'five seeds, five draws');
  // A sample named in an earlier report (its size and seed) is drawn again.
  const positions = (seed) => sample(MUTANTS, 8, seed).map((m) => MUTANTS.indexOf(m));
  assert.deepEqual(positions(1), [1, 12, 17, 22, 38, 42, 45, 47]);
  assert.deepEqual(positions(7), [0, 1, 28, 37, 41, 42, 53, 59]);
});

test('the sample: every mutant when as many or more are asked for', () => {
  for (const count of [MUTANTS.length, MUTANTS.length + 1, Infinity]) {
    assert.deepEqual(sample(MUTANTS, count, 5), MUTANTS, String(count));
  }
  assert.deepEqual(sample([], 3, 1), []);
});

const mutant = (file, line, outcome, original = 'x = 1;', replacement = 'x = 0;') =>
  ({ file, line, operator: 'constant', original, replacement, outcome });

test('the summary: killed of counted per file, then the mutants that lived', () => {
  const outcomes = [
    mutant(CONNECTION, 10, 'failed'),
    mutant(CONNECTION, 12, 'timeout'),
    mutant(CONNECTION, 14, 'passed', '    if (a < b) {', '    if (a <= b) {'),
    mutant(CONNECTION, 20, 'not compiled'),
    mutant(REPLAY, 3, 'passed', '  count += 1;  ', '  '),
    mutant(REPLAY, 5, 'not compiled'),
    mutant(REPLAY, 7, 'failed'),
  ];
  assert.deepEqual(summarize([CONNECTION, REPLAY], outcomes), [
    'korrin/src/module/connection.cc  2/3 killed  66.7 %  (1 not compiled)',
    'simulator/src/replay.cc          1/2 killed  50.0 %  (1 not compiled)',
    '',
    '2 mutants lived:',
    'korrin/src/module/connection.cc:14  if (a < b) {  ->  if (a <= b) {',
    'simulator/src/replay.cc:3  count += 1;  ->  (deleted)',
  ]);
});

test('the summary: all killed, none killed and none that compiled', () => {
  const CASES = [
    // [outcomes of one file, its line]
    [[mutant(REPLAY, 1, 'failed'), mutant(REPLAY, 2, 'timeout')],
      'simulator/src/replay.cc  2/2 killed  100.0 %  (0 not compiled)'],
    [[mutant(REPLAY, 1, 'not compiled'), mutant(REPLAY, 2, 'not compiled')],
      'simulator/src/replay.cc  0/0 killed  no mutants  (2 not compiled)'],
    [[], 'simulator/src/replay.cc  0/0 killed  no mutants  (0 not compiled)'],
  ];
  for (const [outcomes, line] of CASES) {
    assert.deepEqual(summarize([REPLAY], outcomes), [line], line);
  }
  assert.deepEqual(summarize([REPLAY], [mutant(REPLAY, 9, 'passed')]), [
    'simulator/src/replay.cc  0/1 killed  0.0 %  (0 not compiled)',
    '',
    '1 mutants lived:',
    'simulator/src/replay.cc:9  x = 1;  ->  x = 0;',
  ]);
});
