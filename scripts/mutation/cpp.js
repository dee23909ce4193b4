'use strict';
// Mutation testing of the module's C++: each mutant of cpp-mutants.js is
// built in a scratch copy of the checkout (build/mutate-cpp/tree, so the
// checkout itself is never changed) and the narrowest tests for its file run
// against it, the unit tests through CTest and the JavaScript test files
// with KORRIN_BINARY_DIR pointing at the copy's add-ons.
//   node scripts/mutation/cpp.js [--sample N] [--seed S] FILE.cc...
// A mutant is killed when a test fails or runs past its time limit, lives
// when every test passes, and does not count when it does not compile
// (universalmutator's rule). Prints the per-file score in the form of
// summary.js, then each mutant that lived: file:line, original, replacement.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { mutants } = require('./cpp-mutants');

const root = path.join(__dirname, '..', '..');
const scratch = path.join(root, 'build', 'mutate-cpp');
const tree = path.join(scratch, 'tree');
const binaryDir = path.join(tree, 'build', 'linux');

// Each file's narrowest build targets, CTest regular expression (or null) and
// JavaScript test files (a file, or [file, node's flags...]).
// The tests that run a child process a few dozen times are left out of
// recording.test.js here: each costs minutes per mutant on a busy machine.
// Node 20 runs a test when the pattern matches the name of the file's root
// test, "<root>", as well: the pattern leaves that name out too.
const RECORDER_JS = [['korrin/test/recording.test.js', '--test-name-pattern=' +
  '^(?!<root>|exiting with calls queued|under KORRIN_RECORD, the first call)']];
const RECORDED_ARGUMENTS = ['korrin/test/replay.test.js',
  '--test-name-pattern=^holds the arguments as the library received them'];
const LIBRARY_FAULTS = ['korrin/test/faults.test.js',
  '--test-name-pattern=^(every library function failing|a library that claims more than it did)'];
const SIMULATOR_TESTS = {
  targets: ['SiUSBXp', 'simulator_test'],
  ctest: '^Simulator(Exit)?Test\\.',
  js: ['korrin/test/simulator-devices.test.js', 'korrin/test/simulator-control.test.js'],
};
const TESTS = {
  // korrin_fault_test: a header line without memory (RecordingFaultTest), and
  // writes interrupted or cut short (RecordingFileFaultTest).
  'korrin/src/module/call_recording.cc': {
    targets: ['korrin', 'korrin_unit_test', 'korrin_fault_test'],
    ctest: '^(RecordingTextTest|RecordedCallTest|RecordingFaultTest)\\.',
    js: [...RECORDER_JS, 'korrin/test/replay.test.js'],
  },
  'korrin/src/module/recording_file_posix.cc': {
    targets: ['korrin', 'korrin_unit_test', 'korrin_fault_test'],
    ctest: '^(RecordedCallTest|RecordingFileFaultTest)\\.',
    // replay.test.js: a file that cannot be written, and a stderr that fails.
    js: [...RECORDER_JS, 'korrin/test/replay.test.js'],
  },
  'korrin/src/module/recording_control.cc': {
    targets: ['korrin'], ctest: null, js: RECORDER_JS,
  },
  'simulator/src/replay.cc': {
    targets: ['SiUSBXp', 'siusbxp_control'],
    ctest: null,
    js: ['korrin/test/replay.test.js', 'korrin/test/replay-order.test.js',
      'korrin/test/recording-files.test.js'],
  },
  // korrin_fault_test: memory running out, on a Node-API stand-in.
  'korrin/src/module/async_completion.cc': {
    targets: ['korrin', 'korrin_fault_test'],
    ctest: '^AsyncCompletionFaultTest\\.',
    js: ['korrin/test/connection.test.js', 'korrin/test/faults.test.js',
      'korrin/test/workers.test.js', 'korrin/test/process-end.test.js',
      'korrin/test/cancellation.test.js'],
  },
  'korrin/src/module/cancellation.cc': {
    targets: ['korrin'],
    ctest: null,
    js: ['korrin/test/cancellation.test.js', 'korrin/test/devices.test.js'],
  },
  // The module's calls: their argument checks, options and library calls, a
  // library that fails or claims more than it did (faults.test.js), and what
  // the recorder writes of each (replay.test.js, one recorded session).
  'korrin/src/module/connection.cc': {
    targets: ['korrin'],
    ctest: null,
    // workers.test.js: a device opened for a worker that ends meanwhile.
    js: ['korrin/test/connection.test.js', 'korrin/test/arguments.test.js',
      'korrin/test/cancellation.test.js', LIBRARY_FAULTS, RECORDED_ARGUMENTS,
      ['korrin/test/workers.test.js', '--test-name-pattern=^a device opened for a worker']],
  },
  'korrin/src/module/data_transfer.cc': {
    targets: ['korrin'],
    ctest: null,
    js: ['korrin/test/data-transfer.test.js', 'korrin/test/arguments.test.js',
      'korrin/test/cancellation.test.js', LIBRARY_FAULTS, RECORDED_ARGUMENTS],
  },
  'korrin/src/module/device_functions.cc': {
    targets: ['korrin'],
    ctest: null,
    js: ['korrin/test/device-functions.test.js', 'korrin/test/arguments.test.js',
      'korrin/test/cancellation.test.js', LIBRARY_FAULTS, RECORDED_ARGUMENTS],
  },
  // The simulated library: its own unit tests first, then its control's.
  'simulator/src/sim_state.cc': SIMULATOR_TESTS,
  // Each of its functions hands over to a loaded replay: a recorded session
  // replayed (replay.test.js, one test).
  'simulator/src/device_library.cc': {
    ...SIMULATOR_TESTS,
    js: [...SIMULATOR_TESTS.js, ['korrin/test/replay.test.js',
      '--test-name-pattern=^gives the same results, taken from the recording alone']],
  },
  'simulator/src/control_api.cc': SIMULATOR_TESTS,
  // The status messages: the unit test holds every message, faults.test.js
  // the prefixed message and status of each failure as a rejection shows it.
  'korrin/src/module/status_messages.cc': {
    targets: ['korrin', 'korrin_unit_test'],
    ctest: '^StatusMessagesTest\\.',
    js: ['korrin/test/faults.test.js'],
  },
  // The simulator's device table and programmed devices, in its control add-on.
  'simulator/src/devices_addon.cc': {
    targets: ['siusbxp_control'],
    ctest: null,
    js: ['korrin/test/simulator-devices.test.js', 'korrin/test/devices.test.js'],
  },
};

const USAGE = 'usage: node scripts/mutation/cpp.js [--sample N] [--seed S] FILE.cc...';

function parseArgs(args) {
  const options = { sample: Infinity, seed: 1, files: [] };
  for (let i = 0; i < args.length; ++i) {
    const arg = args[i];
    if (arg === '--sample' || arg === '--seed') {
      const value = Number(args[++i]);
      if (!Number.isInteger(value) || value < (arg === '--sample' ? 1 : 0)) {
        throw new Error(`${arg} takes a whole number${arg === '--sample' ? ' above 0' : ''}`);
      }
      options[arg.slice(2)] = value;
    } else if (arg.startsWith('-')) {
      throw new Error(`unknown option ${arg}`);
    } else {
      options.files.push(path.relative(root, path.resolve(arg)));
    }
  }
  if (options.files.length === 0) throw new Error('no file named');
  for (const file of options.files) {
    if (!TESTS[file]) {
      throw new Error(`no tests are listed for ${file} (scripts/mutation/cpp.js knows ` +
        `${Object.keys(TESTS).join(', ')})`);
    }
  }
  return options;
}

// A seeded generator (mulberry32), so that a sample can be drawn again.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// `count` of `items` picked by `seed`, in file order.
function sample(items, count, seed) {
  if (count >= items.length) return items;
  const next = random(seed);
  const order = items.map((item, index) => [next(), index]).sort((a, b) => a[0] - b[0]);
  // Sorted by position, not by line: mutants of one line keep their order.
  return order.slice(0, count).map(([, index]) => index).sort((a, b) => a - b)
    .map((index) => items[index]);
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { cwd: root, encoding: 'utf8', ...options });
  if (result.error) throw result.error;
  return result;
}

// Copies the checkout's files (tracked and new, as they are in the work tree)
// into the scratch tree, with node_modules linked, and builds `targets` there.
function prepareTree(targets) {
  fs.mkdirSync(tree, { recursive: true });
  const listed = run('git', ['ls-files', '-z', '-co', '--exclude-standard']);
  if (listed.status !== 0) throw new Error(`git ls-files failed: ${listed.stderr}`);
  const files = listed.stdout.split('\0').filter((file) => file && fs.existsSync(path.join(root, file)));
  for (const file of files) {
    const to = path.join(tree, file);
    const from = path.join(root, file);
    const stat = fs.statSync(from);
    if (!stat.isFile()) continue;
    // Unchanged files keep their time, so the build stays incremental.
    if (fs.existsSync(to) && fs.readFileSync(to).equals(fs.readFileSync(from))) continue;
    fs.mkdirSync(path.dirname(to), { recursive: true });
    fs.copyFileSync(from, to);
    fs.chmodSync(to, stat.mode);
  }
  const modules = path.join(tree, 'node_modules');
  if (!fs.existsSync(modules)) fs.symlinkSync(path.join(root, 'node_modules'), modules);
  const configured = run('cmake', ['--preset', 'linux'], { cwd: tree });
  if (configured.status !== 0) throw new Error(`cmake --preset linux failed:\n${configured.stderr}`);
  const built = build(targets);
  if (!built.ok) throw new Error(`the unchanged copy does not build:\n${built.output}`);
}

function build(targets) {
  const result = run('cmake', ['--build', binaryDir, '--target', ...targets], { cwd: tree });
  return { ok: result.status === 0, output: `${result.stdout}${result.stderr}` };
}

// Runs `command` in a process group of its own; resolves with 'passed',
// 'failed' or 'timeout' (the group is then ended).
function runTest(command, args, { cwd, env, limitMs }) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { cwd, env, stdio: 'ignore', detached: true });
    const kill = () => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // Gone already.
      }
    };
    let overran = false;
    const timer = setTimeout(() => {
      overran = true;
      kill();
    }, limitMs);
    child.on('error', reject);
    child.on('exit', (status) => {
      clearTimeout(timer);
      // Whatever the file left running goes with it.
      kill();
      resolve(overran ? 'timeout' : status === 0 ? 'passed' : 'failed');
    });
  });
}

// The tests of `file`, one command after the other, stopping at the first
// that does not pass. `limits` holds each command's time limit (null: none).
function testCommands(file) {
  const { ctest, js } = TESTS[file];
  const env = { ...process.env, KORRIN_BINARY_DIR: path.join(binaryDir, 'bin') };
  const commands = [];
  if (ctest) {
    commands.push({ command: 'ctest', args: ['--test-dir', binaryDir, '-R', ctest, '--stop-on-failure'],
      cwd: tree, env });
  }
  for (const test of js) {
    // A file, or [file, node's flags...].
    const [script, ...flags] = [test].flat();
    commands.push({ command: process.execPath, args: [...flags, script], cwd: root, env });
  }
  return commands;
}

async function runTests(commands, limits) {
  for (const [i, { command, args, cwd, env }] of commands.entries()) {
    const outcome = await runTest(command, args, { cwd, env, limitMs: limits[i] });
    if (outcome !== 'passed') return outcome;
  }
  return 'passed';
}

// The time limit of each command: three times its time unchanged, and at
// least a minute, for a busy machine.
async function measureLimits(commands) {
  const limits = [];
  for (const command of commands) {
    const started = Date.now();
    const outcome = await runTest(command.command, command.args,
      { cwd: command.cwd, env: command.env, limitMs: 30 * 60 * 1000 });
    if (outcome !== 'passed') {
      throw new Error(`${[command.command, ...command.args].join(' ')} fails on the unchanged code`);
    }
    limits.push(Math.max(60 * 1000, 3 * (Date.now() - started)));
  }
  return limits;
}

async function mutateFile(file, options) {
  const source = path.join(tree, file);
  const original = fs.readFileSync(source, 'utf8');
  const all = mutants(original);
  const chosen = sample(all, options.sample, options.seed);
  process.stdout.write(`${file}: ${chosen.length} of ${all.length} mutants (seed ${options.seed})\n`);
  const commands = testCommands(file);
  const limits = await measureLimits(commands);
  const lines = original.split('\n');
  const outcomes = [];
  try {
    for (const [i, mutant] of chosen.entries()) {
      const changed = [...lines];
      changed[mutant.line - 1] = mutant.replacement;
      fs.writeFileSync(source, changed.join('\n'));
      const outcome = build(TESTS[file].targets).ok ? await runTests(commands, limits) : 'not compiled';
      outcomes.push({ ...mutant, file, outcome });
      process.stdout.write(`  ${i + 1}/${chosen.length} ${file}:${mutant.line} ${mutant.operator}: ${outcome}\n`);
    }
  } finally {
    fs.writeFileSync(source, original);
    // The next file's tests run against the unchanged build.
    build(TESTS[file].targets);
  }
  return outcomes;
}

// The lines to print: one per file, as summary.js prints them, then the
// mutants that lived.
function summarize(files, outcomes) {
  const lines = [];
  const width = Math.max(...files.map((file) => file.length));
  for (const file of files) {
    const counted = outcomes.filter((m) => m.file === file && m.outcome !== 'not compiled');
    const killed = counted.filter((m) => m.outcome === 'failed' || m.outcome === 'timeout').length;
    const notCompiled = outcomes.filter((m) => m.file === file).length - counted.length;
    const percent = counted.length === 0 ? 'no mutants' :
      `${(100 * killed / counted.length).toFixed(1)} %`;
    lines.push(`${file.padEnd(width)}  ${killed}/${counted.length} killed  ${percent}` +
      `  (${notCompiled} not compiled)`);
  }
  const lived = outcomes.filter((m) => m.outcome === 'passed');
  if (lived.length > 0) {
    lines.push('', `${lived.length} mutants lived:`);
    for (const m of lived) {
      lines.push(`${m.file}:${m.line}  ${m.original.trim()}  ->  ${m.replacement.trim() || '(deleted)'}`);
    }
  }
  return lines;
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`scripts/mutate: ${error.message}\n${USAGE}\n`);
    process.exit(2);
  }
  const targets = [...new Set(options.files.flatMap((file) => TESTS[file].targets)),
    'siusbxp_control'];
  prepareTree(targets);
  // The copy's add-ons are rebuilt from the restored file, for the next run.
  const outcomes = [];
  try {
    for (const file of options.files) outcomes.push(...await mutateFile(file, options));
  } finally {
    build(targets);
  }
  process.stdout.write(`${summarize(options.files, outcomes).join('\n')}\n`);
}

if (require.main === module) {
  main().catch((error) => {
    process.stderr.write(`scripts/mutate: ${error.message}\n`);
    process.exit(1);
  });
}

module.exports = { parseArgs, sample, summarize };
