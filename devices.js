'use strict';
// korrin/devices: list, watch and open devices by serial number, the
// library's statuses by name and isDeviceError (korrin/js/devices.js).
const { makeDevices, statuses, isDeviceError } = require('./korrin/js/devices');

module.exports = { ...makeDevices(require('./index.js')), statuses, isDeviceError };
