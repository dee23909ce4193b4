'use strict';
// A test file that never ends, with a child process of its own that would
// outlive it; the child's pid goes to the file that KORRIN_FIXTURE_PID_FILE
// names.
const { spawn } = require('node:child_process');
const fs = require('node:fs');

const child = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'inherit' });
fs.writeFileSync(process.env.KORRIN_FIXTURE_PID_FILE, String(child.pid));
setInterval(() => {}, 1000);
