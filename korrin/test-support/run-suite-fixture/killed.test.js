'use strict';
// A test file whose process is killed.
process.kill(process.pid, 'SIGKILL');
