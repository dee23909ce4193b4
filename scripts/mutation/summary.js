'use strict';
// Prints the outcome of a Stryker run from its JSON report: one line per file
// with the mutants killed, the mutants that count and the percentage, then
// every mutant that lived, as file:line, the mutator and the replacement.
//   node scripts/mutation/summary.js REPORT.json [FILE...]
// FILE names a file that was mutated, so that one without mutants (which the
// report leaves out) gets its line too.
// Killed counts the mutants that a test failed on and those that made a test
// run past its time limit. The mutants that count leave out those that
// Stryker could not run at all (a syntax or run-time error of the mutated
// file itself). A mutant lives when the tests that reach it all pass
// ("survived") or when no test reaches it ("no coverage").
const fs = require('node:fs');

const KILLED = new Set(['Killed', 'Timeout']);
const LIVED = new Set(['Survived', 'NoCoverage']);
// A replacement longer than this is cut, so that each mutant stays one short line.
const REPLACEMENT_WIDTH = 100;

// Returns the lines to print for `report`, a mutation-testing-report-schema
// object, and the files `mutated`.
function summarize(report, mutated = []) {
  const lines = [];
  const lived = [];
  const files = [...new Set([...Object.keys(report.files), ...mutated])].sort();
  const width = Math.max(0, ...files.map((file) => file.length));
  for (const file of files) {
    const mutants = report.files[file] ? report.files[file].mutants : [];
    const counted = mutants.filter((m) => KILLED.has(m.status) || LIVED.has(m.status));
    const killed = counted.filter((m) => KILLED.has(m.status)).length;
    const percent = counted.length === 0 ? 'no mutants' :
      `${(100 * killed / counted.length).toFixed(1)} %`;
    lines.push(`${file.padEnd(width)}  ${killed}/${counted.length} killed  ${percent}`);
    for (const mutant of counted) {
      if (LIVED.has(mutant.status)) lived.push({ file, mutant });
    }
  }
  if (lived.length > 0) {
    lines.push('', `${lived.length} mutants lived:`);
    lived.sort((a, b) => a.file.localeCompare(b.file) ||
      a.mutant.location.start.line - b.mutant.location.start.line ||
      a.mutant.location.start.column - b.mutant.location.start.column);
    for (const { file, mutant } of lived) {
      let replacement = (mutant.replacement ?? '').replace(/\s*\n\s*/g, ' ');
      if (replacement.length > REPLACEMENT_WIDTH) {
        replacement = `${replacement.slice(0, REPLACEMENT_WIDTH - 3)}...`;
      }
      lines.push(`${file}:${mutant.location.start.line}  ${mutant.mutatorName}` +
        `${mutant.status === 'NoCoverage' ? ' (no coverage)' : ''}  ${replacement}`);
    }
  }
  return lines;
}

if (require.main === module) {
  const [reportFile, ...mutated] = process.argv.slice(2);
  if (!reportFile) {
    process.stderr.write('usage: node scripts/mutation/summary.js REPORT.json [FILE...]\n');
    process.exit(2);
  }
  const report = JSON.parse(fs.readFileSync(reportFile, 'utf8'));
  process.stdout.write(`${summarize(report, mutated).join('\n')}\n`);
}

module.exports = { summarize };
