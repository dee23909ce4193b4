'use strict';
// A spawn that fails before the child runs at all, under an emulator (wine
// on a loaded machine) for no fault of the program, is tried once more, and
// the output says so; a child that ran, whatever its end, and any other
// failure to start (a missing executable, say) stand as they are.

// The spawn errors that come from the system or the emulator, not from the
// command: UNKNOWN (wine's CreateProcess failing) and EAGAIN (no room for a
// process just now).
const PASSING_SPAWN_FAILURES = new Set(['UNKNOWN', 'EAGAIN']);

// Whether `error`, a spawn's error, says that the child never ran (no
// process id) for a reason that a second try may not meet.
function neverRan(error, pid) {
  return Boolean(error) && !pid && PASSING_SPAWN_FAILURES.has(error.code);
}

// The line that tells of a retried spawn of `command`.
function retryNotice(command, error) {
  return `spawn-retry: ${command} did not start (${error.code}: ${error.message}); ` +
    'trying once more, as the emulator, not the program, failed\n';
}

// Runs `spawnSync(command, args, options)`, and once more when the first
// child never ran (neverRan), telling `say` so. Returns the last result, a
// second failure included.
function spawnSyncRetrying(spawnSync, command, args, options,
  say = (text) => process.stderr.write(text)) {
  const first = spawnSync(command, args, options);
  if (!neverRan(first.error, first.pid)) return first;
  say(retryNotice(command, first.error));
  return spawnSync(command, args, options);
}

module.exports = { neverRan, retryNotice, spawnSyncRetrying };
