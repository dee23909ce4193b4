#!/usr/bin/env node
'use strict';
// korrin-list: prints the attached devices as a table (index, serial number,
// description), or as JSON with --json. --simulator lists the simulated
// devices instead; --version prints the package's version. Exits 1 with a
// one-line message when the device library cannot be loaded or a call fails,
// 2 on a wrong option.

const USAGE = 'usage: korrin-list [--json] [--simulator] [--version]';

function parseOptions(args) {
  const options = { json: false, simulator: false };
  for (const arg of args) {
    if (arg === '--json') options.json = true;
    else if (arg === '--simulator') options.simulator = true;
    else if (arg === '--help' || arg === '-h') options.help = true;
    else if (arg === '--version') options.version = true;
    else throw new Error(`unknown option ${arg}\n${USAGE}`);
  }
  return options;
}

// The attached devices with the fields that the command shows, through
// korrin/devices' list(); a device that goes away meanwhile is left out.
async function listDevices(devices) {
  return (await devices.list()).map(({ index, serialNumber, description }) =>
    ({ index, serialNumber, description }));
}

// The devices as a table with aligned columns, or "no devices".
function formatTable(devices) {
  if (devices.length === 0) return 'no devices\n';
  const rows = [['index', 'serial number', 'description'],
    ...devices.map((d) => [String(d.index), d.serialNumber, d.description])];
  const widths = rows[0].map((_, column) => Math.max(...rows.map((row) => row[column].length)));
  return rows
    .map((row) => row.map((cell, column) =>
      column === row.length - 1 ? cell : cell.padEnd(widths[column])).join('  '))
    .join('\n') + '\n';
}

// The first line of a message, so that every failure stays one line.
function firstLine(error) {
  return String(error && error.message ? error.message : error).split(/\r?\n/)[0];
}

// The load error of a missing device library tells tests how to load the
// simulator first; this command has its own option for that, so its message
// names the option in place of that advice.
const SIMULATOR_ADVICE = ' To run against the simulated device library';

function failureMessage(error) {
  const message = firstLine(error);
  const advice = message.indexOf(SIMULATOR_ADVICE);
  if (!error || error.code !== 'ERR_KORRIN_DEVICE_LIBRARY' || advice < 0) return message;
  return `${message.slice(0, advice)} korrin-list --simulator lists the simulated devices.`;
}

async function main() {
  let options;
  try {
    options = parseOptions(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`korrin-list: ${error.message}\n`);
    return 2;
  }
  if (options.help) {
    process.stdout.write(`${USAGE}\n`);
    return 0;
  }
  if (options.version) {
    process.stdout.write(`${require('../package.json').version}\n`);
    return 0;
  }
  try {
    if (options.simulator) require('../simulator/control.js');
    const devices = await listDevices(require('../devices.js'));
    process.stdout.write(options.json ? `${JSON.stringify(devices, null, 2)}\n` : formatTable(devices));
    return 0;
  } catch (error) {
    process.stderr.write(`korrin-list: ${failureMessage(error)}\n`);
    return 1;
  }
}

// Output closed by its reader (korrin-list | head): nothing more to say.
process.stdout.on('error', (error) => {
  if (error.code !== 'EPIPE') throw error;
  process.exit(0);
});

main().then((status) => {
  process.exitCode = status;
});
