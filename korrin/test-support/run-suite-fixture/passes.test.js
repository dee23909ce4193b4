'use strict';
// A test file that passes at once.
process.stdout.write('passes ran\n');
