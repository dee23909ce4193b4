'use strict';
// Summaries of repeated measurements, and the table that shows them.
//
// Each benchmark prints JSON lines, one record each:
//   {type: 'section', id, title, columns}           a block of the table
//   {type: 'row', section, label, unit, cells}      one figure per column
//   {type: 'ratio', section, label, summary, target} a ratio from one run
//   {type: 'note', section, text}                   a line of explanation
// where `cells` maps a column name to a summary, a summary is
// {median, min, max, count}, and a target is {text, held}.

// Returns the median, least and greatest of `values` (at least one number).
function summarize(values) {
  if (values.length === 0) throw new Error('summarize: no values');
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  const median =
    sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  return { median, min: sorted[0], max: sorted[sorted.length - 1], count: sorted.length };
}

// Summarizes a[i] / b[i]: ratios taken within one repetition, so that both
// sides of each ratio saw the same state of the machine.
function summarizeRatios(a, b) {
  if (a.length !== b.length) throw new Error('summarizeRatios: unequal series');
  return summarize(a.map((value, i) => value / b[i]));
}

// Formats a number with three significant digits, without exponent.
function formatNumber(value) {
  if (!Number.isFinite(value)) return String(value);
  const magnitude = Math.abs(value);
  if (magnitude >= 100) return Math.round(value).toLocaleString('en-US');
  if (magnitude >= 10) return value.toFixed(1);
  if (magnitude >= 1) return value.toFixed(2);
  return value.toPrecision(3);
}

// "median [min–max]"
function formatSummary(summary) {
  if (summary === undefined) return '';
  return `${formatNumber(summary.median)} [${formatNumber(summary.min)}–${formatNumber(summary.max)}]`;
}

// Lays out the records as one table: a block per section with its own
// column heads, then a list of the targets and whether each was held.
function renderTable(records) {
  const sections = records.filter((r) => r.type === 'section');
  const lines = [];
  const targets = [];
  for (const section of sections) {
    const own = records.filter((r) => r.section === section.id && r.type !== 'section');
    const rows = own.filter((r) => r.type === 'row');
    const head = ['', ...section.columns];
    const body = rows.map((r) => [
      `${r.label} (${r.unit})`,
      ...section.columns.map((c) => formatSummary(r.cells[c])),
    ]);
    const widths = head.map((_, i) => Math.max(...[head, ...body].map((cells) => cells[i].length)));
    const layout = (cells) =>
      cells.map((cell, i) => (i === 0 ? cell.padEnd(widths[i]) : cell.padStart(widths[i])))
        .join('   ').trimEnd();
    lines.push('', `${section.id}. ${section.title}`, layout(head));
    rows.forEach((r, i) => {
      let line = layout(body[i]);
      if (r.target) {
        line += `   ${r.target.column} ${r.target.text}: ${r.target.held ? 'held' : 'MISSED'}`;
        targets.push({ section: section.id, label: `${r.label}, ${r.target.column}`, ...r.target });
      }
      lines.push(line);
    });
    for (const r of own) {
      if (r.type === 'ratio') {
        let line = `  ${r.label}: ${formatSummary(r.summary)}`;
        if (r.target) {
          line += `   target ${r.target.text}: ${r.target.held ? 'held' : 'MISSED'}`;
          targets.push({ section: section.id, label: r.label, ...r.target });
        }
        lines.push(line);
      } else if (r.type === 'note') {
        lines.push(`  ${r.text}`);
      }
    }
  }
  if (targets.length > 0) {
    const held = targets.filter((t) => t.held).length;
    lines.push('', `Targets: ${held} of ${targets.length} held`);
    for (const t of targets) {
      lines.push(`  ${t.held ? 'held  ' : 'MISSED'}  ${t.section}. ${t.label}: ${t.text}`);
    }
  }
  lines.push('', 'Each figure: median [min–max] of the repetitions; each ratio is taken within one repetition.');
  return lines.join('\n');
}

module.exports = { summarize, summarizeRatios, formatNumber, formatSummary, renderTable };
