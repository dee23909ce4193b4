// korrin/devices for ES modules: the same functions as the default export and
// as named exports.
import devices from './devices.js';

export default devices;
export const { list, watch, openBySerial, statuses, isDeviceError } = devices;
