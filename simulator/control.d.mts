// Type declarations of korrin/simulator for ES modules: the same control as
// the default export and as named exports.
import * as control from './control.js';

export default control;
export * from './control.js';
