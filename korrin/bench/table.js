'use strict';
// Prints the table of the JSON-line records in the files named on the
// command line (see stats.js for the records).
//
//   node korrin/bench/table.js <records.jsonl>...
const fs = require('node:fs');
const { renderTable } = require('./stats');

const files = process.argv.slice(2);
if (files.length === 0) {
  process.stderr.write('usage: table.js <records.jsonl>...\n');
  process.exit(2);
}
const records = [];
for (const file of files) {
  fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
    if (line.trim() === '') return;
    try {
      records.push(JSON.parse(line));
    } catch (error) {
      throw new Error(`${file}:${i + 1}: not a JSON record (${error.message}): ${line}`);
    }
  });
}
process.stdout.write(`${renderTable(records)}\n`);
