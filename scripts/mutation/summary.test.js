'use strict';
// The Stryker summary: each file's score and the mutants that lived, from a
// small report of the JSON reporter's form.
//   node scripts/mutation/summary.test.js
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { summarize } = require('./summary');

const at = (line, column) => ({ start: { line, column }, end: { line, column: column + 1 } });
const mutant = (status, line, column = 1, mutatorName = 'EqualityOperator',
  replacement = 'a <= b') =>
  ({ id: `${line}:${column}`, mutatorName, replacement, status, location: at(line, column) });

// Two files, their mutants out of order, of every status.
const REPORT = {
  schemaVersion: '1',
  thresholds: { high: 80, low: 60 },
  files: {
    'scripts/b.js': {
      language: 'javascript', source: '',
      mutants: [
        mutant('Killed', 1),
        mutant('Survived', 9, 4, 'ConditionalExpression', 'false'),
        mutant('Timeout', 2),
        mutant('NoCoverage', 3, 8, 'StringLiteral', '""'),
        mutant('CompileError', 4),
        mutant('RuntimeError', 5),
        mutant('Ignored', 6),
        mutant('Survived', 3, 2, 'BlockStatement', '{\n    }'),
      ],
    },
    'scripts/a.js': {
      language: 'javascript', source: '',
      mutants: [mutant('Killed', 1), mutant('Killed', 2), mutant('Survived', 7)],
    },
  },
};

const EXPECTED = [
  'scripts/a.js  2/3 killed  66.7 %',
  'scripts/b.js  2/5 killed  40.0 %',
  '',
  '4 mutants lived:',
  'scripts/a.js:7  EqualityOperator  a <= b',
  'scripts/b.js:3  BlockStatement  { }',
  'scripts/b.js:3  StringLiteral (no coverage)  ""',
  'scripts/b.js:9  ConditionalExpression  false',
];

test('each file\'s score, then the mutants that lived in file, line and column order', () => {
  assert.deepEqual(summarize(REPORT), EXPECTED);
});

test('a file named but without mutants gets its line, once', () => {
  assert.deepEqual(summarize(REPORT, ['scripts/c-longer-name.js', 'scripts/a.js']).slice(0, 3), [
    'scripts/a.js              2/3 killed  66.7 %',
    'scripts/b.js              2/5 killed  40.0 %',
    'scripts/c-longer-name.js  0/0 killed  no mutants',
  ]);
  assert.deepEqual(summarize({ files: {} }, ['x.js']), ['x.js  0/0 killed  no mutants']);
  assert.deepEqual(summarize({ files: {} }), []);
});

test('scores: all killed, none counted, and the percentage to one decimal', () => {
  const CASES = [
    // [statuses of one file's mutants, its line]
    [['Killed', 'Timeout'], 'f.js  2/2 killed  100.0 %'],
    [['Killed', 'Survived', 'Survived'], 'f.js  1/3 killed  33.3 %'],
    [['CompileError', 'RuntimeError', 'Ignored'], 'f.js  0/0 killed  no mutants'],
  ];
  for (const [statuses, line] of CASES) {
    const report = { files: { 'f.js': { mutants: statuses.map((s, i) => mutant(s, i + 1)) } } };
    assert.equal(summarize(report)[0], line, statuses.join());
  }
});

test('a replacement stays one short line', () => {
  const CASES = [
    // [replacement, as printed]
    ['x'.repeat(100), 'x'.repeat(100)],
    ['x'.repeat(101), `${'x'.repeat(97)}...`],
    ['{\n  a();\n\n  b();\n}', '{ a(); b(); }'],
    [undefined, ''],
  ];
  for (const [replacement, printed] of CASES) {
    const lived = { ...mutant('Survived', 1, 1, 'M'), replacement };
    const report = { files: { 'f.js': { mutants: [lived] } } };
    assert.equal(summarize(report).at(-1), `f.js:1  M  ${printed}`, String(replacement));
  }
});

test('the command reads a report file and prints the summary', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'summary-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'report.json');
  fs.writeFileSync(file, JSON.stringify(REPORT));
  const script = path.join(__dirname, 'summary.js');
  const run = (...args) => spawnSync(process.execPath, [script, ...args], { encoding: 'utf8' });

  const printed = run(file, 'scripts/c.js');
  assert.equal(printed.status, 0, printed.stderr);
  assert.equal(printed.stdout, `${[...EXPECTED.slice(0, 2), 'scripts/c.js  0/0 killed  no mutants',
    ...EXPECTED.slice(2)].join('\n')}\n`);

  const usage = run();
  assert.equal(usage.status, 2);
  assert.equal(usage.stdout, '');
  assert.equal(usage.stderr, 'usage: node scripts/mutation/summary.js REPORT.json [FILE...]\n');
});
