'use strict';
// Preloaded (--require) into each test file that scripts/mutate runs, and
// from there into every node process and worker thread that the test starts.
// Stryker's own hook reports which mutants the test file's process reached;
// code that the test runs in a child process (bin/korrin-list.js, the child
// scripts of test-support/) would count as reached by no test at all, and its
// mutants would never run. So during Stryker's first run (the one that
// measures coverage) each child writes the mutants it reached into a folder
// named by the test file's process, which adds them to its own coverage as it
// exits. In the runs of single mutants this does nothing: the mutant is
// switched on in children by Stryker's environment variable.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { isMainThread, threadId } = require('node:worker_threads');

const FOLDER_VARIABLE = 'KORRIN_MUTATE_CHILD_COVERAGE';
const NAMESPACE = process.env.STRYKER_NAMESPACE || '__stryker__';

// The counts of mutants reached in this thread, keyed by mutant id.
function reached() {
  const namespace = globalThis[NAMESPACE];
  return (namespace && namespace.mutantCoverage && namespace.mutantCoverage.static) || {};
}

// Records the mutants this child or worker reached, as one file in `folder`.
function recordOnExit(folder) {
  process.on('exit', () => {
    const counts = reached();
    if (Object.keys(counts).length === 0) return;
    try {
      fs.writeFileSync(path.join(folder, `${process.pid}-${threadId}.json`), JSON.stringify(counts));
    } catch {
      // The test file's process has already gone and taken the folder along.
    }
  });
}

// Adds what the children recorded in `folder` to this process's coverage.
// Registered before Stryker's hook loads, so it runs before that hook writes
// the coverage out.
function mergeOnExit(folder) {
  process.on('exit', () => {
    const namespace = globalThis[NAMESPACE] || (globalThis[NAMESPACE] = {});
    const coverage = namespace.mutantCoverage ||
      (namespace.mutantCoverage = { static: {}, perTest: {} });
    for (const name of fs.readdirSync(folder)) {
      const counts = JSON.parse(fs.readFileSync(path.join(folder, name), 'utf8'));
      for (const [id, count] of Object.entries(counts)) {
        coverage.static[id] = (coverage.static[id] || 0) + count;
      }
    }
    fs.rmSync(folder, { recursive: true, force: true });
  });
}

if (process.env.STRYKER_DRY_RUN === 'true') {
  const folder = process.env[FOLDER_VARIABLE];
  if (folder !== undefined) {
    recordOnExit(folder);
  } else if (isMainThread) {
    const own = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-mutate-'));
    process.env[FOLDER_VARIABLE] = own;
    process.env.NODE_OPTIONS =
      `${process.env.NODE_OPTIONS || ''} --require ${JSON.stringify(__filename)}`.trim();
    mergeOnExit(own);
  }
}
