'use strict';
// The C++ mutants: what each kind changes, and what is left alone.
//   node scripts/mutation/cpp-mutants.test.js
const test = require('node:test');
const assert = require('node:assert/strict');
const { mutants, codeOf } = require('./cpp-mutants');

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
    ['  if (a > b || c >= d) x -= y;', [
      ['relational', '  if (a >= b || c >= d) x -= y;'],
      ['relational', '  if (a <= b || c >= d) x -= y;'],
      ['relational', '  if (a > b || c > d) x -= y;'],
      ['relational', '  if (a > b || c < d) x -= y;'],
      ['logical', '  if (a > b && c >= d) x -= y;'],
      ['assignment', '  if (a > b || c >= d) x += y;'],
      ['negation', '  if (!(a > b || c >= d)) x -= y;'], ['statement', '  ']]],
    ['  y = a <= b == c - d * e / f;', [
      ['relational', '  y = a < b == c - d * e / f;'],
      ['relational', '  y = a > b == c - d * e / f;'],
      ['equality', '  y = a <= b != c - d * e / f;'],
      ['arithmetic', '  y = a <= b == c + d * e / f;'],
      ['arithmetic', '  y = a <= b == c - d / e / f;'],
      ['arithmetic', '  y = a <= b == c - d * e * f;'],
      ['statement', '  ']]],
    ['  for (;;) { --i; continue; }', [['increment', '  for (;;) { ++i; continue; }'],
      ['loop', '  for (;;) { --i; break; }']]],
    ['  ok = false;', [['constant', '  ok = true;'], ['statement', '  ']]],
    // Past 2^53, where a double would round.
    ['  x = 9007199254740993;', [['constant', '  x = 0;'], ['constant', '  x = 9007199254740994;'],
      ['statement', '  ']]],
    // The negated condition ends at its own closing parenthesis.
    ['  if (f(a) == g(b)) {', [['equality', '  if (f(a) != g(b)) {'],
      ['negation', '  if (!(f(a) == g(b))) {']]],
    // A condition that goes on to the next line is not negated.
    ['  while (n > 0 &&', [['relational', '  while (n >= 0 &&'],
      ['relational', '  while (n <= 0 &&'], ['constant', '  while (n > 1 &&']]],
    // A statement that starts with a condition is deleted, even if it returns.
    ['  if (done) return;', [['negation', '  if (!(done)) return;'], ['statement', '  ']]],
    // Literals are not mutated, whatever they hold.
    ['  if (c == \' 1 \' || s != " 1 ") {', [
      ['equality', '  if (c != \' 1 \' || s != " 1 ") {'],
      ['equality', '  if (c == \' 1 \' || s == " 1 ") {'],
      ['logical', '  if (c == \' 1 \' && s != " 1 ") {'],
      ['negation', '  if (!(c == \' 1 \' || s != " 1 ")) {']]],
  ];
  for (const [line, expected] of CASES) {
    assert.deepEqual(replacements(line), expected.map(([op, to]) => [1, op, to]), line);
  }
});

test('comments, literals, preprocessor lines and template brackets are left alone', () => {
  const source = [
    '#include <vector>',
    'return Napi::Value();',
    'return Value();',
    'return a::b::Value();',
    '#if A == 1',
    '// if (a < b) return 1;',
    '/* x == 1',
    '   y + 2 */',
    'std::vector<int> v;',
    'f("a < b == 1", \'-\');',
  ].join('\n');
  assert.deepEqual(replacements(source), [
    [9, 'statement', ''],
    [10, 'statement', ''],
  ]);
});

test('a block comment ends on a later line, where the code after it is mutated', () => {
  assert.deepEqual(replacements(['/* a', ' * b', '*/ x = y;', 'a = /* 1 */ b;'].join('\n')), [
    [3, 'statement', ''],
    [4, 'statement', ''],
  ]);
});

test('the code of a line: comments and literal contents blanked, columns kept', () => {
  const CASES = [
    // [line, inside a block comment at its start, its code, inside one at its end]
    ['x; // a < b', false, 'x;         ', false],
    ['a /* b */ c', false, 'a         c', false],
    ['b */ c /* d', true, '     c     ', true],
    ['*/ x', true, '   x', false],
    ['a < b', true, '     ', true],
    ['"a\\"b" + \'c\'', false, '"    " + \' \'', false],
    ['"abc', false, '"   ', false],
    ['s = "a\\', false, 's = "  ', false],
    ['f(R"({"a": 1})", 2);', false, 'f(R"          ", 2);', false],
    ['s = u8R"x(a)" < b)x" + 1;', false, 's = u8R"           " + 1;', false],
    ['s = R"--(a--)--" + 1;', false, 's = R"         " + 1;', false],
    ['s = R"(a < b', false, 's = R"      ', false],
  ];
  for (const [line, inComment, code, still] of CASES) {
    assert.deepEqual(codeOf(line, inComment), { code, inComment: still }, line);
  }
});
