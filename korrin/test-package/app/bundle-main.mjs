// An ES module application's main script as a bundler takes it in: a short
// session against the simulated device library. Prints what it saw, or the
// load error's code and message, as JSON.
let sim;
let korrin;
try {
  sim = await import('korrin/simulator');
  korrin = await import('korrin');
} catch (error) {
  process.stdout.write(JSON.stringify({ code: error.code, message: error.message }));
  process.exit(1);
}

sim.reset();
const connection = await korrin.open(1);
await connection.write(Buffer.from('bundled'));
const echo = (await connection.read(64)).toString();
await connection.close();
process.stdout.write(JSON.stringify({ count: await korrin.getNumDevices(), echo }));
