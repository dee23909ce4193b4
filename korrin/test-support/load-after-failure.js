'use strict';
// Requires the package entry at argv[2] twice in this process: first with the
// library at argv[3] copied to argv[4], then with the library at argv[5]
// there instead. Prints both outcomes as JSON: the load failure's code and
// message, or {"loaded": true, "devices": n}.
const fs = require('node:fs');

const [entry, bad, target, then] = process.argv.slice(2);

async function attempt() {
  try {
    const korrin = require(entry);
    return { loaded: true, devices: await korrin.getNumDevices() };
  } catch (error) {
    return { code: error.code, message: error.message };
  }
}

(async () => {
  fs.copyFileSync(bad, target);
  const first = await attempt();
  // In place of the first file, moved aside: wine keeps a file that it failed
  // to load open, so that it can be neither removed nor written over. (If the
  // first library were still loaded, the second try would fail: Windows
  // would take it for the import of its name.)
  fs.renameSync(target, `${target}.first`);
  fs.copyFileSync(then, target);
  const second = await attempt();
  console.log(JSON.stringify({ first, second }));
})();
