'use strict';
// A test file that fails.
process.exitCode = 3;
