'use strict';
// Lines of a recording, written by hand for the tests of its readers: a
// version-2 header of a recorder, and a call line with the fields that every
// call has.

const header = (recorder) => JSON.stringify({
  format: 'korrin-recording', version: 2, recorder, platform: 'linux-x64', package: '4.0.0',
  node: 'v22.0.0', started: '2026-12-17T10:00:00.000Z',
});
const line = (rec, call) => JSON.stringify({ rec, t: 0, ms: 0, args: {}, status: 0, ...call });

module.exports = { header, line };
