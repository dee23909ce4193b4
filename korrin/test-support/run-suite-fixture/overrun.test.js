'use strict';
// A test file that never ends, with a child process of its own that would
// outlive it and that, like the file under KORRIN_FIXTURE_STAYS, ignores
// SIGTERM; the child's pid goes to the file that KORRIN_FIXTURE_PID_FILE
// names.
const { spawn } = require('node:child_process');
const fs = require('node:fs');

const child = spawn(process.execPath,
  ['-e', 'process.on("SIGTERM", () => {}); setInterval(() => {}, 1000)'], { stdio: 'inherit' });
fs.writeFileSync(process.env.KORRIN_FIXTURE_PID_FILE, String(child.pid));
process.on('SIGTERM', () => {
  process.stdout.write('overrun got SIGTERM\n');
  if (!process.env.KORRIN_FIXTURE_STAYS) process.exit(1);
});
setInterval(() => {}, 1000);
