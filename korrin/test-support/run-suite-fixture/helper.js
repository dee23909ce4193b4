'use strict';
// A file in the test folder that is no test file: never run.
process.stdout.write('helper ran\n');
