'use strict';
// The package entry: the native module's exports object, unchanged.
const path = require('path');
const binaryDir = require('./korrin/js/binary-dir');

module.exports = require(path.join(binaryDir(), 'korrin.node'));
