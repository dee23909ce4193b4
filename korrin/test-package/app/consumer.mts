// The session through the ES module entries, with the named exports checked
// against the default export.
import sim, { reset } from 'korrin/simulator';
import korrin, { getDLLVersion, getNumDevices, getProductString, open, setTimeouts } from 'korrin';
import type { CallOptions } from 'korrin';
import devices, { isDeviceError, list, openBySerial, statuses, watch } from 'korrin/devices';
import { runDevicesSession } from './devices-session.cjs';
import { runSession } from './session.cjs';

// The options may stand in the selector's place (checked by tsc, not run).
const productByIndex: (index: number, options: CallOptions) => Promise<string> = getProductString;

const named = { getNumDevices, getProductString: productByIndex, setTimeouts, open, getDLLVersion };
for (const [name, value] of Object.entries(named)) {
  if (value !== korrin[name as keyof typeof named]) throw new Error(`named export ${name} differs`);
}
if (reset !== sim.reset) throw new Error('named export reset of korrin/simulator differs');
const namedDevices = { list, watch, openBySerial, statuses, isDeviceError };
for (const [name, value] of Object.entries(namedDevices)) {
  if (value !== devices[name as keyof typeof namedDevices]) {
    throw new Error(`named export ${name} of korrin/devices differs`);
  }
}

const report = await runSession(korrin, sim);
const devicesReport = await runDevicesSession(devices, sim);
process.stdout.write(JSON.stringify({ ...report, devices: devicesReport }));
