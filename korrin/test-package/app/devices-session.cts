// A short session with korrin/devices against the simulated device library,
// using every export of it: a device plugged in and found by serial number,
// an unknown one, a watcher's first poll. Returns what it saw.
import type Devices = require('korrin/devices');
import type Simulator = require('korrin/simulator');

export interface DevicesReport {
  listed: string[];
  attached: string[];
  opened: number;
  unknown: { message: string; status: number } | null;
  aborted: string;
}

export async function runDevicesSession(
  devices: typeof Devices,
  sim: typeof Simulator,
): Promise<DevicesReport> {
  sim.reset();
  sim.setDevices([{ serialNumber: 'A-1' }, { serialNumber: 'B-2', description: 'second' }]);
  sim.respond('B-2', (bytes: Buffer) => Buffer.from([bytes.length]));
  const list: Devices.Device[] = await devices.list();

  const watcher: Devices.DeviceWatcher = devices.watch({ interval: 1000 });
  const attached = await new Promise<string[]>((resolve) => {
    const seen: string[] = [];
    const keepAlive = setTimeout(() => resolve(seen), 10000);
    watcher.on('attach', (device: Devices.Device) => {
      seen.push(device.serialNumber);
      if (seen.length === 2) {
        clearTimeout(keepAlive);
        resolve(seen);
      }
    });
  });
  watcher.close();

  const connection: Devices.Connection = await devices.openBySerial('B-2', {
    signal: AbortSignal.timeout(10000),
  });
  await connection.write(Buffer.from('four'));
  const opened = (await connection.read(1))[0];
  await connection.close();

  let unknown: DevicesReport['unknown'] = null;
  try {
    await devices.openBySerial('C-3');
  } catch (error) {
    if (devices.isDeviceError(error) && error.status === devices.statuses.DEVICE_NOT_FOUND) {
      unknown = { message: error.message, status: error.status };
    }
  }
  const aborted = await devices.list({ signal: AbortSignal.abort() }).then(
    () => 'listed',
    (error: Error) => error.name,
  );
  sim.reset();
  return { listed: list.map((device) => device.serialNumber), attached, opened, unknown, aborted };
}
