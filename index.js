'use strict';
// The package entry: the native module's exports object, unchanged.
module.exports = require('./korrin/js/native').loadKorrin();
