// korrin/simulator for ES modules: the test control of the simulated device
// library as the default export, and each of its functions as a named export.
// Importing it loads the simulated library, as requiring control.js does.
import control from './control.js';

export default control;
export const {
  reset,
  setDeviceCount,
  setDevices,
  respond,
  scriptNext,
  holdReads,
  releaseRead,
  waitForBlockedRead,
  journal,
  clearJournal,
  setJournal,
  currentThread,
  threadCount,
  replay,
  REPLAY_REFUSED,
} = control;
