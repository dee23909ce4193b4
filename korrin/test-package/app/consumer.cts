// The session through the CommonJS entries: the simulator first, then korrin.
import sim = require('korrin/simulator');
import korrin = require('korrin');
import devices = require('korrin/devices');
import { runDevicesSession } from './devices-session.cjs';
import { runSession } from './session.cjs';

runSession(korrin, sim).then(async (report) => {
  const devicesReport = await runDevicesSession(devices, sim);
  process.stdout.write(JSON.stringify({ ...report, devices: devicesReport }));
});
