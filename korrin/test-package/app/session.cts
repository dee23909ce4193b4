// A short session with korrin against the simulated device library, written
// as an application would, using every export and every Connection method.
// Returns what it saw, for the package test to compare.
import type Korrin = require('korrin');
import type Simulator = require('korrin/simulator');

export interface SessionReport {
  count: number;
  product: string;
  timeouts: true;
  version: Korrin.DLLVersion;
  written: number;
  readBack: string;
  flushed: true;
  part: number;
  closed: true;
  rejection: { message: string; status?: number };
  calls: Simulator.LibraryFunction[];
  workerThread: boolean;
}

export async function runSession(
  korrin: typeof Korrin,
  sim: typeof Simulator,
): Promise<SessionReport> {
  // The rest of the control, once each, before the reset that undoes it.
  sim.setJournal(true);
  sim.clearJournal();
  sim.holdReads(false);
  sim.releaseRead();
  const noneHeld: boolean = await sim.waitForBlockedRead(0);
  const threads: number = sim.threadCount();
  if (noneHeld || threads < 1) throw new Error('the simulator reports a held read or no threads');

  sim.reset();
  sim.setDeviceCount(2);
  sim.scriptNext('get_part_number', { part: 42 });

  // Every call takes options after its own arguments; a signal that never
  // aborts changes nothing.
  const options: Korrin.CallOptions = { signal: new AbortController().signal };
  const count = await korrin.getNumDevices(options);
  const product = await korrin.getProductString(1, 1, options);
  const timeouts = await korrin.setTimeouts(500, 500, { signal: AbortSignal.timeout(60000) });
  const version = await korrin.getDLLVersion({});
  const connection: Korrin.Connection = await korrin.open(0, options);
  const written = await connection.write(Buffer.from('ping'), options);
  const readBack = (await connection.read(64, options)).toString('latin1');
  const flushed = await connection.flush(1, 1, options);
  const part = await connection.getPartNumber(options);
  const closed = await connection.close(options);

  let rejection: SessionReport['rejection'] = { message: 'no rejection', status: 0 };
  try {
    await korrin.open(7);
  } catch (error) {
    const failure = error as Korrin.DeviceError;
    rejection = { message: failure.message, status: failure.status };
  }

  const journal = sim.journal();
  const main = sim.currentThread();
  return {
    count,
    product,
    timeouts,
    version,
    written,
    readBack,
    flushed,
    part,
    closed,
    rejection,
    calls: journal.map((entry) => entry.fn),
    workerThread: journal.every((entry) => entry.thread !== main),
  };
}

// Not run: tsc --strict checks the options of record() and replay().
export function recordThenReplay(
  korrin: typeof Korrin,
  sim: typeof Simulator,
  file: string,
): Simulator.ReplaySession {
  const options: Korrin.RecordOptions = { overwrite: true };
  korrin.record(file, options);
  return sim.replay(file, { recorder: '4711-9c0e5a1f2b3d', timing: false });
}
