'use strict';
// The C++ mutants: what each kind changes, and what is left alone.
//   node scripts/mutation/cpp-mutants.test.js
const test = require('node:test');
const assert = require('node:assert/strict');
const { mutants } = require('./cpp-mutants');

const replacements = (source) => mutants(source).map((m) => [m.line, m.operator, m.replacement]);

test('each kind of change, one line at a time', () => {
  const CASES = [
    // [line, the mutants that it gives]
    ['  if (a < b) x = 1;', [
      ['relational', '  if (a <= b) x = 1;'], ['relational', '  if (a >= b) x = 1;'],
      ['constant', '  if (a < b) x = 0;'], ['constant', '  if (a < b) x = 2;'],
      ['negation', '  if (!(a < b)) x = 1;'], ['statement', '  ']]],
    ['  while (p != nullptr && q) {', [
      ['equality', '  while (p == nullptr && q) {'], ['logical', '  while (p != nullptr || q) {'],
      ['negation', '  while (!(p != nullptr && q)) {']]],
    ['  return n + 0;', [['arithmetic', '  return n - 0;'], ['constant', '  return n + 1;'],
      ['return', '  return {};']]],
    ['  for (;;) { ++i; break; }', [['increment', '  for (;;) { --i; break; }'],
      ['loop', '  for (;;) { ++i; continue; }']]],
    ['  done = true;', [['constant', '  done = false;'], ['statement', '  ']]],
    ['  total += 16;', [['assignment', '  total -= 16;'], ['constant', '  total += 0;'],
      ['constant', '  total += 17;'], ['statement', '  ']]],
  ];
  for (const [line, expected] of CASES) {
    assert.deepEqual(replacements(line), expected.map(([op, to]) => [1, op, to]), line);
  }
});

test('comments, literals, preprocessor lines and template brackets are left alone', () => {
  const source = [
    '#include <vector>',
    'return Napi::Value();',
    '#if A == 1',
    '// if (a < b) return 1;',
    '/* x == 1',
    '   y + 2 */',
    'std::vector<int> v;',
    'f("a < b == 1", \'-\');',
  ].join('\n');
  assert.deepEqual(replacements(source), [
    [7, 'statement', ''],
    [8, 'statement', ''],
  ]);
});
