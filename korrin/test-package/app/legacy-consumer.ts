// Both entries under TypeScript's older module resolution (--module commonjs,
// which resolves as Node.js did before package exports).
import sim = require('korrin/simulator');
import korrin = require('korrin');
import devices = require('korrin/devices');

export async function firstDevicePart(): Promise<number> {
  sim.reset();
  const held: Promise<boolean> = sim.waitForBlockedRead(0);
  await held;
  const connection: korrin.Connection = await korrin.open(0);
  try {
    return await connection.getPartNumber();
  } catch (error) {
    const status: number | undefined = (error as korrin.DeviceError).status;
    throw new Error(`no part number (status ${status})`, { cause: error });
  } finally {
    await connection.close();
  }
}

export async function serialNumbers(): Promise<string[]> {
  const listed: devices.Device[] = await devices.list();
  return listed.map((device) => device.serialNumber);
}
