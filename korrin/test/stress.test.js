'use strict';
// Load: 100,000 mixed requests from the main thread and two worker threads
// at once, twice, in a child process with forced garbage collection.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { runChild } = require('../test-support/harness');

// AddressSanitizer keeps freed memory in quarantine, so resident memory says
// nothing there; LeakSanitizer checks that run's memory instead.
const underAddressSanitizer = /libasan/.test(process.env.LD_PRELOAD || '');

test('100,000 requests from three threads settle once each, in order, and leave no memory behind', (t) => {
  const child = runChild('stress.js', ['100000'],
    { nodeFlags: ['--expose-gc'], timeout: 600000 });
  assert.equal(child.status, 0, child.stderr);
  const result = JSON.parse(child.stdout);
  t.diagnostic(`stress: ${result.submitted} requests in ${result.seconds} s; resident MiB ` +
    JSON.stringify(result.residentMiB));
  assert.equal(result.submitted, 100000);
  assert.equal(result.unsettled, 0);
  assert.deepEqual(result.wrong, []);
  // Every request, and the four opens of the two workers, reached the library.
  assert.equal(result.journalEntries, 100004);
  assert.deepEqual(result.outOfOrder, []);
  assert.deepEqual(result.secondBurst, { submitted: 100000, unsettled: 0, wrong: [] });
  if (!underAddressSanitizer) {
    // The second burst ends where the first did, give or take the allocator's
    // noise (measured: within 4 MiB); a request that kept 100 bytes would add 10.
    const { afterFirst, afterSecond } = result.residentMiB;
    assert.ok(afterSecond - afterFirst <= 8,
      `resident memory grew from ${afterFirst} to ${afterSecond} MiB over 100,000 requests`);
  }
});
