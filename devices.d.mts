// Type declarations of korrin/devices for ES modules: the same functions as
// the default export and as named exports.
import * as devices from './devices.js';

export default devices;
export * from './devices.js';
