// Type declarations of korrin for ES modules: the module's exports as the
// default export, and each function as a named export.
import * as korrin from './index.js';

export default korrin;
export * from './index.js';
