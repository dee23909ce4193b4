// The session through the ES module entries, with the named exports checked
// against the default export.
import sim, { reset } from 'korrin/simulator';
import korrin, { getDLLVersion, getNumDevices, getProductString, open, setTimeouts } from 'korrin';
import type { CallOptions } from 'korrin';
import { runSession } from './session.cjs';

// The options may stand in the selector's place (checked by tsc, not run).
const productByIndex: (index: number, options: CallOptions) => Promise<string> = getProductString;

const named = { getNumDevices, getProductString: productByIndex, setTimeouts, open, getDLLVersion };
for (const [name, value] of Object.entries(named)) {
  if (value !== korrin[name as keyof typeof named]) throw new Error(`named export ${name} differs`);
}
if (reset !== sim.reset) throw new Error('named export reset of korrin/simulator differs');

const report = await runSession(korrin, sim);
process.stdout.write(JSON.stringify(report));
