// The package entry for ES modules: the package's exports as the default
// export, and each of its functions as a named export.
import korrin from './index.js';

export default korrin;
export const { getNumDevices, getProductString, setTimeouts, open, getDLLVersion, record, stop } =
  korrin;
