'use strict';
// What script gets from loading the module, and the Connection class.
const { test, describe, beforeEach } = require('../test-support/node-test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { loadSimulatorControl } = require('../js/native');
const { korrin, sim, assertRejects, assertThrowsTypeError, calls, runChild } =
  require('../test-support/harness');

beforeEach(() => sim.reset());

describe('the exports object', () => {
  test('holds exactly the five functions, in order, as plain writable properties', () => {
    assert.deepEqual(Object.keys(korrin),
      ['getNumDevices', 'getProductString', 'setTimeouts', 'open', 'getDLLVersion']);
    // The package adds record and stop (recording a session), not enumerable.
    assert.deepEqual(Object.getOwnPropertyNames(korrin), [...Object.keys(korrin), 'record', 'stop']);
    assert.equal('Connection' in korrin, false);
    for (const name of Object.keys(korrin)) {
      const property = Object.getOwnPropertyDescriptor(korrin, name);
      assert.equal(typeof property.value, 'function', name);
      assert.equal(property.value.name, '', `${name} has an empty name`);
      assert.deepEqual([property.writable, property.enumerable, property.configurable],
        [true, true, true], name);
    }
    // record and stop may be replaced (by a test double, say) like the five.
    for (const name of ['record', 'stop']) {
      const property = Object.getOwnPropertyDescriptor(korrin, name);
      assert.deepEqual([property.writable, property.enumerable, property.configurable],
        [true, false, true], name);
    }
  });

  test('loading starts no thread and calls nothing in the library', () => {
    const child = runChild('load-quietly.js');
    assert.equal(child.status, 0, child.stderr);
    assert.deepEqual(JSON.parse(child.stdout), {
      threadsAfterLoad: 0, callsAfterLoad: 0, threadsAfterFirstCall: 1, threadsAfterSecondCall: 1,
    });
  });
});

describe('the Connection class', () => {
  test('puts its five methods on the prototype, fixed and hidden', async () => {
    const connection = await korrin.open(0);
    const prototype = Object.getPrototypeOf(connection);
    const Connection = prototype.constructor;
    assert.equal(Connection.name, 'Connection');
    assert.ok(connection instanceof Connection);
    assert.deepEqual(Object.keys(connection), []);
    assert.deepEqual(Object.keys(prototype), []);
    for (const name of ['read', 'write', 'flush', 'close', 'getPartNumber']) {
      const property = Object.getOwnPropertyDescriptor(prototype, name);
      assert.equal(typeof property.value, 'function', name);
      assert.deepEqual([property.writable, property.enumerable, property.configurable],
        [false, false, false], name);
      assert.throws(() => { 'use strict'; prototype[name] = null; }, TypeError);
      assert.throws(() => { 'use strict'; delete prototype[name]; }, TypeError);
    }
  });

  test('refuses to be called without new', async () => {
    const Connection = Object.getPrototypeOf(await korrin.open(0)).constructor;
    sim.clearJournal();
    assertThrowsTypeError(() => Connection(), "Class constructors cannot be invoked without 'new'");
    assert.deepEqual(calls(), []);
  });

  test('made with new, it holds a null handle and the library decides', async () => {
    const Connection = Object.getPrototypeOf(await korrin.open(0)).constructor;
    const orphan = new Connection(5, 'ignored');
    sim.clearJournal();
    await assertRejects(orphan.close(), 'Failed to close: invalid handle', 1);
    assert.deepEqual(calls(), [['close', { handle: 0 }]]);
  });

  test('a method called on anything but a Connection throws and queues nothing', async () => {
    const connection = await korrin.open(0);
    const prototype = Object.getPrototypeOf(connection);
    sim.clearJournal();
    const strangers = [{}, prototype, 7, undefined, Object.create(prototype)];
    for (const name of ['read', 'write', 'flush', 'close', 'getPartNumber']) {
      for (const stranger of strangers) {
        assert.throws(() => prototype[name].call(stranger, 1, 2), Error, `${name} on ${stranger}`);
      }
    }
    assert.deepEqual(calls(), []);
  });
});

describe('the ES module wrappers', () => {
  // Each wrapper lists its named exports by hand; a function added to one
  // module and not the other must fail here.
  for (const [wrapper, commonjs] of [
    ['index.mjs', 'index.js'],
    ['simulator/control.mjs', 'simulator/control.js'],
  ]) {
    test(`${wrapper} exports exactly what ${commonjs} does, and the same functions`, async () => {
      const root = path.join(__dirname, '..', '..');
      const namespace = await import(pathToFileURL(path.join(root, wrapper)).href);
      const exported = require(path.join(root, commonjs));
      assert.equal(namespace.default, exported);
      const named = Object.keys(namespace).filter((name) => name !== 'default');
      // Own names, not keys: the package's record and stop are not enumerable.
      assert.deepEqual(named.sort(), Object.getOwnPropertyNames(exported).sort());
      for (const name of named) assert.equal(namespace[name], exported[name], name);
    });
  }
});

describe('the simulator control', () => {
  // The add-on names the library's functions; control.js checks its own
  // table against them when it loads, and the type declarations, which
  // nothing checks at run time, are compared here.
  const functionNames = loadSimulatorControl().functionNames;

  test('its type declarations name the same library functions as the add-on', () => {
    const declarations =
      fs.readFileSync(path.join(__dirname, '..', '..', 'simulator', 'control.d.ts'), 'utf8');
    const union = /export type LibraryFunction =([^;]*);/.exec(declarations);
    assert.ok(union, 'control.d.ts declares LibraryFunction');
    assert.deepEqual([...union[1].matchAll(/'(\w+)'/g)].map((match) => match[1]), functionNames);
    for (const table of ['Outcomes', 'JournalArguments']) {
      const body = new RegExp(`export interface ${table} \\{\\n([\\s\\S]*?)\\n\\}`).exec(declarations);
      assert.ok(body, `control.d.ts declares ${table}`);
      const keys = [...body[1].matchAll(/^ {2}(\w+):/gm)].map((match) => match[1]);
      assert.deepEqual(keys, functionNames, table);
    }
  });

  test('control.js refuses to load beside an add-on that names the functions otherwise', () => {
    const native = require('../js/native');
    const controlPath = require.resolve('../../simulator/control.js');
    const loaded = require.cache[controlPath];
    const realLoad = native.loadSimulatorControl;
    const renamed = functionNames.map((name) => (name === 'flush_buffers' ? 'flush' : name));
    try {
      native.loadSimulatorControl = () => ({ ...realLoad(), functionNames: renamed });
      delete require.cache[controlPath];
      assert.throws(() => require(controlPath), (error) => {
        assert.match(error.message,
          /^korrin\/simulator: the control add-on names the functions \[.*"flush".*\], but control\.js knows \[.*"flush_buffers".*\]/);
        return true;
      });
    } finally {
      native.loadSimulatorControl = realLoad;
      require.cache[controlPath] = loaded;
    }
  });

  test('the add-on tells an unknown function from a text that is too long', () => {
    const addon = loadSimulatorControl();
    assert.throws(() => addon.scriptNext(functionNames.length, {}),
      new RangeError('scriptNext: function index 10 is out of range; there are 10 functions'));
    assert.throws(() => addon.scriptNext(-1, {}),
      new RangeError('scriptNext: function index -1 is out of range; there are 10 functions'));
    const productString = functionNames.indexOf('get_product_string');
    assert.throws(() => addon.scriptNext(productString, { text: Buffer.alloc(261) }),
      new RangeError('scriptNext: text is 261 bytes, more than the 260 that fit'));
    addon.scriptNext(productString, { text: Buffer.alloc(260) });
  });
});
