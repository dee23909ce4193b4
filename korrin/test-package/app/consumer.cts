// The session through the CommonJS entries: the simulator first, then korrin.
import sim = require('korrin/simulator');
import korrin = require('korrin');
import { runSession } from './session.cjs';

runSession(korrin, sim).then((report) => {
  process.stdout.write(JSON.stringify(report));
});
