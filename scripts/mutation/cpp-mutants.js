'use strict';
// The mutants of a C++ source file, made by regular expressions line by line
// in the manner of universalmutator: each is one line of the file with one
// small change. Comments, string and character literals, preprocessor lines
// (includes among them) are left alone. Many mutants of such a tool do not
// compile; the runner counts those apart.
//   mutants(text) -> [{ line, original, replacement, operator }]
// `line` counts from 1; `original` and `replacement` are the whole line.

// Binary operators are matched with a space on either side, as the house
// style writes them, which keeps template brackets, `->` and `<<` out.
const SWAPS = [
  ['relational', ['<', '<=', '>', '>='], (op) => ({ '<': ['<=', '>='], '<=': ['<', '>'],
    '>': ['>=', '<='], '>=': ['>', '<'] })[op]],
  ['equality', ['==', '!='], (op) => [op === '==' ? '!=' : '==']],
  ['logical', ['&&', '||'], (op) => [op === '&&' ? '||' : '&&']],
  ['arithmetic', ['+', '-'], (op) => [op === '+' ? '-' : '+']],
  ['arithmetic', ['*', '/'], (op) => [op === '*' ? '/' : '*']],
  ['assignment', ['+=', '-='], (op) => [op === '+=' ? '-=' : '+=']],
];

// The opening of a raw string literal, R"delimiter( (a prefix, u8R or LR,
// stays as code either way).
const RAW_OPEN = /R"([^()\\\s]{0,16})\(/y;

// The line with comments, string and character literals blanked out (same
// length), and whether a block comment is still open at its end. A raw
// string is taken to end on its own line.
function codeOf(line, inComment) {
  let out = '';
  let i = 0;
  while (i < line.length) {
    RAW_OPEN.lastIndex = i;
    const raw = RAW_OPEN.exec(line);
    if (inComment) {
      const end = line.indexOf('*/', i);
      if (end < 0) return { code: out + ' '.repeat(line.length - i), inComment: true };
      out += ' '.repeat(end + 2 - i);
      i = end + 2;
      inComment = false;
    } else if (line.startsWith('//', i)) {
      out += ' '.repeat(line.length - i);
      break;
    } else if (line.startsWith('/*', i)) {
      inComment = true;
    } else if (raw) {
      // The prefix and quotes stay; the delimiters go with the contents.
      const start = i + raw[0].length - raw[1].length - 1;
      const closing = `)${raw[1]}"`;
      const close = line.indexOf(closing, i + raw[0].length);
      const end = close < 0 ? line.length : close + closing.length - 1;
      out += line.slice(i, start) + ' '.repeat(end - start) + (close < 0 ? '' : '"');
      i = end + 1;
    } else if (line[i] === '"' || line[i] === "'") {
      const quote = line[i];
      let j = i + 1;
      while (j < line.length && line[j] !== quote) j += line[j] === '\\' ? 2 : 1;
      // The quotes stay, the contents go.
      out += quote + ' '.repeat(Math.max(0, Math.min(j, line.length) - i - 1)) +
        (j < line.length ? quote : '');
      i = j + 1;
    } else {
      out += line[i++];
    }
  }
  return { code: out, inComment };
}

function escapeRegExp(text) {
  return text.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');
}

// Where the parenthesis at `open` in `code` closes, or -1 on this line.
function closingParen(code, open) {
  let depth = 0;
  for (let i = open; i < code.length; ++i) {
    if (code[i] === '(') ++depth;
    if (code[i] === ')' && --depth === 0) return i;
  }
  return -1;
}

// The changes of one line of code: [operator, start, end, replacement text].
function changesOf(code) {
  const changes = [];
  const each = (regExp, make) => {
    for (const match of code.matchAll(regExp)) make(match);
  };
  for (const [operator, ops, to] of SWAPS) {
    for (const op of ops) {
      each(new RegExp(`(?<= )${escapeRegExp(op)}(?= )`, 'g'), (m) => {
        for (const other of to(op)) changes.push([operator, m.index, m.index + op.length, other]);
      });
    }
  }
  each(/\+\+|--/g, (m) => changes.push(['increment', m.index, m.index + 2,
    m[0] === '++' ? '--' : '++']));
  // Decimal constants (not part of a name, a hex or a floating-point number).
  each(/(?<![\w.])\d+(?![\w.])/g, (m) => {
    const value = BigInt(m[0]);
    const others = value === 0n ? ['1'] : value === 1n ? ['0', '2'] : ['0', String(value + 1n)];
    for (const other of others) changes.push(['constant', m.index, m.index + m[0].length, other]);
  });
  each(/\b(true|false)\b/g, (m) => changes.push(['constant', m.index, m.index + m[0].length,
    m[0] === 'true' ? 'false' : 'true']));
  each(/\b(break|continue)(?=;)/g, (m) => changes.push(['loop', m.index, m.index + m[0].length,
    m[0] === 'break' ? 'continue' : 'break']));
  // Conditions negated, when the whole condition is on this line.
  each(/\b(if|while) \(/g, (m) => {
    const open = m.index + m[0].length - 1;
    const close = closingParen(code, open);
    if (close > 0) changes.push(['negation', open, close + 1, null, [open + 1, close]]);
  });
  // A value returned: the type's default instead (unless it is one already,
  // `Type()`, which house style tells from a call by its capital).
  each(/\breturn (?!\{\};|(?:\w+::)*[A-Z]\w*\(\);)([^;]+);/g, (m) => {
    const start = m.index + 'return '.length;
    changes.push(['return', start, start + m[1].length, '{}']);
  });
  return changes;
}

function mutants(text) {
  const lines = text.split('\n');
  const found = [];
  const seen = new Set();
  let inComment = false;
  lines.forEach((line, index) => {
    const { code, inComment: still } = codeOf(line, inComment);
    inComment = still;
    const trimmed = code.trim();
    if (trimmed === '' || trimmed.startsWith('#')) return;
    const add = (operator, replacement) => {
      if (replacement === line || seen.has(`${index}\n${replacement}`)) return;
      seen.add(`${index}\n${replacement}`);
      found.push({ line: index + 1, original: line, replacement, operator });
    };
    for (const [operator, start, end, other, inner] of changesOf(code)) {
      const replacement = other !== null ? other : `(!(${line.slice(inner[0], inner[1])}))`;
      add(operator, line.slice(0, start) + replacement + line.slice(end));
    }
    // A statement deleted: a line that ends one, but not a declaration's
    // end nor the close of a block.
    if (/;$/.test(trimmed) && !/^[})]/.test(trimmed) && !/^(return|using|namespace)\b/.test(trimmed)) {
      add('statement', line.match(/^\s*/)[0]);
    }
  });
  return found;
}

module.exports = { mutants, codeOf };
