'use strict';
// Preloaded into a command under test (node --require this-file ...): loads
// the simulator and scripts the outcomes that KORRIN_TEST_OUTCOMES holds, a
// JSON list of [function, outcome] pairs, and the device count that
// KORRIN_TEST_DEVICES holds, if set.
const sim = require('../../simulator/control');

if (process.env.KORRIN_TEST_DEVICES !== undefined) {
  sim.setDeviceCount(Number(process.env.KORRIN_TEST_DEVICES));
}
for (const [fn, outcome] of JSON.parse(process.env.KORRIN_TEST_OUTCOMES || '[]')) {
  sim.scriptNext(fn, outcome);
}
