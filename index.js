'use strict';
// The package entry: the native module's five functions, and record and
// stop, which record the library calls into a file (korrin/js/recording.js).
// The functions and methods take an AbortSignal (korrin/js/cancellation.js).
const native = require('./korrin/js/native').loadKorrin();

require('./korrin/js/cancellation').attach(native);

module.exports = require('./korrin/js/recording').attach(native);
