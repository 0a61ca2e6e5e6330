'use strict';
// The Node binding against the built library (ORVANE_LIBRARY) or as installed (ORVANE_EXPECT_
// PACKAGE_DIR: where it must come from, with the library beside it); the broker tests run under
// the project's harness, which sets ORVANE_TEST_BROKER and ORVANE_TEST_DEVICE. Every test that
// waits for the SDK's threads does so with log lines flowing to JavaScript: a call that waited
// for such a thread on the JavaScript thread would hang, and the test's time-out would say so.
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const orvane = require(process.env.ORVANE_NODE_PACKAGE || '..');

const broker = process.env.ORVANE_TEST_BROKER;
const device = process.env.ORVANE_TEST_DEVICE;
const LIMIT = { timeout: 20000 };

// Log lines from the SDK's threads while the tests run.
const lines = [];
let onLine = null;
before(() => {
  orvane.setLogCallback((file, line, fn, level, message) => {
    lines.push({ file, line, fn, level, message });
    if (onLine) {
      onLine({ file, line, fn, level, message });
    }
  });
});
after(() => orvane.setLogCallback(null));

// Closes object from the log callback, at the next line: the promise of that close.
function closeOnNextLine(object) {
  return new Promise((resolve) => {
    onLine = () => {
      onLine = null;
      resolve(object.close());
    };
  });
}

function eth0() {
  try {
    const shown = JSON.parse(execFileSync('ip', ['-j', 'addr', 'show', 'dev', 'eth0'], { encoding: 'utf8' }));
    const inet = (shown[0].addr_info || []).filter((a) => a.family === 'inet');
    return inet.length ? { mac: shown[0].address, ip: inet[0].local } : null;
  } catch {
    return null;
  }
}

describe('the library', () => {
  test('serves this binding', () => {
    assert.equal(orvane.capiVersion(), 2);
    assert.match(orvane.version(), /^\d+\.\d+\.\d+$/);
  });

  test('is the installed package\'s, beside it', (t) => {
    const expected = process.env.ORVANE_EXPECT_PACKAGE_DIR;
    if (!expected) {
      t.skip('not run against an installed package');
      return;
    }
    const main = require.resolve(process.env.ORVANE_NODE_PACKAGE || '..');
    assert.ok(main.startsWith(fs.realpathSync(expected)), main);
    const maps = fs.readFileSync('/proc/self/maps', 'utf8').split('\n')
      .filter((line) => line.includes('libOrvaneSDK')).map((line) => line.split(/\s+/).pop());
    const beside = path.join(path.dirname(main), 'native', `${process.platform}-${process.arch}`, 'libOrvaneSDK.so.1');
    assert.deepEqual([...new Set(maps)], [beside]);
  });

  test('its declarations name every export, and the enumerations with the values it has', () => {
    const main = require.resolve(process.env.ORVANE_NODE_PACKAGE || '..');
    const declarations = fs.readFileSync(path.join(path.dirname(main), 'index.d.ts'), 'utf8');
    const declared = [...declarations.matchAll(/^export declare (?:const|function|class) (\w+)/gm)]
      .map((match) => match[1]);
    assert.deepEqual(declared.sort(), Object.keys(orvane).sort());
    const enumerations = [...declarations.matchAll(/^export declare const (\w+): (?:Readonly<)?\{([^}]*)\}/gm)];
    assert.deepEqual(enumerations.map((match) => match[1]).sort(), ['LogLevel', 'NetworkType', 'WolRouteState']);
    for (const [, name, body] of enumerations) {
      const values = Object.fromEntries([...body.matchAll(/(\w+): (-?\d+)/g)].map(([, key, value]) => [key, Number(value)]));
      assert.deepEqual(values, { ...orvane[name] }, name);
      // The literal union's type alias beside the value.
      assert.match(declarations, new RegExp(`^export type ${name} = \\(typeof ${name}\\)\\[keyof typeof ${name}\\];`, 'm'));
    }
  });

  test('inside an Electron app it is looked for in the unpacked files', () => {
    const cases = [
      ['/opt/App/resources/app.asar/node_modules/orvane', '/opt/App/resources/app.asar.unpacked/node_modules/orvane'],
      ['C:\\App\\resources\\app.asar\\node_modules\\orvane', 'C:\\App\\resources\\app.asar.unpacked\\node_modules\\orvane'],
      ['/opt/App/resources/app.asar', '/opt/App/resources/app.asar.unpacked'],
      ['/home/me/app.asarchive/node_modules/orvane', '/home/me/app.asarchive/node_modules/orvane'],
      ['/usr/lib/node_modules/orvane', '/usr/lib/node_modules/orvane'],
    ];
    for (const [folder, expected] of cases) {
      assert.equal(orvane.unpacked(folder), expected);
    }
    assert.equal(orvane.libraryCandidates()[process.env.ORVANE_LIBRARY ? 1 : 0],
      path.join(path.dirname(require.resolve(process.env.ORVANE_NODE_PACKAGE || '..')), 'native',
        `${process.platform}-${process.arch}`, 'libOrvaneSDK.so.1'));
  });

  test('IsValidIpAddr', () => {
    const cases = [
      ['0.0.0.0', false], ['127.0.0.1', false], ['169.254.10.20', false], ['127.1', false],
      ['0', false], ['127.0.0.2', true], ['169.255.0.1', true], ['192.168.1.5', true], ['', true],
      ['abc', true], ['255.255.255.255', true], [null, false], [undefined, false],
    ];
    for (const [ip, valid] of cases) {
      assert.equal(orvane.isValidIpAddr(ip), valid, String(ip));
    }
  });

  test('getNetworkInfo picks the current network', () => {
    const cases = [
      [[true, true], 0, 'wired'], [[true, true], 1, 'wired'], [[false, true], 0, 'wireless'],
      [[false, true], 2, null], [[false, false], 0, null],
    ];
    for (const [connected, mode, picked] of cases) {
      const wired = { type: orvane.NetworkType.WIRED, connected: connected[0], mac: 'wired', gateways: ['10.0.0.1'] };
      const wireless = { type: orvane.NetworkType.WIRELESS, connected: connected[1], mac: 'wireless' };
      const chosen = orvane.getNetworkInfo({ wired: [wired], wireless: [wireless] }, mode);
      assert.equal(chosen ? chosen.mac : null, picked, JSON.stringify([connected, mode]));
    }
  });
});

describe('the SDK object', () => {
  test('lists eth0 as ip shows it, as getNetworks does', LIMIT, async (t) => {
    const sdk = await orvane.OrvaneSDK.create({ startService: false });
    try {
      const networks = await sdk.getNetworkInfos();
      const everything = await orvane.getNetworks();
      for (const network of networks) {
        assert.ok([...everything.wired, ...everything.wireless].some((n) => n.mac === network.mac));
      }
      const expected = eth0();
      if (!expected) {
        t.skip('this machine has no eth0 with an IPv4 address');
        return;
      }
      const found = networks.filter((n) => n.adapterName === 'eth0');
      assert.equal(found.length, 1);
      assert.deepEqual([found[0].mac, found[0].ip, found[0].localIp], [expected.mac, expected.ip, expected.ip]);
      assert.equal(found[0].type, orvane.NetworkType.WIRED);
    } finally {
      await sdk.close();
    }
  });

  test('without the service there is no route to the display', LIMIT, async () => {
    const sdk = await orvane.OrvaneSDK.create({ startService: false });
    assert.equal(await sdk.setWakeOnLanState(true), false);
    await assert.rejects(sdk.getWakeOnLanState(1000), orvane.NotAcceptedError);
    await assert.rejects(sdk.getWakeOnLanMac(1000), orvane.NotAcceptedError);
    assert.deepEqual(await sdk.getWakeOnLanRoute(),
      { state: orvane.WolRouteState.NONE, vMachine: false, reason: '' });
    await sdk.close();
    // An adapter that changes between the two reads (another program's) is read again.
    let once;
    let fresh;
    for (let attempt = 0; attempt < 3; ++attempt) {
      once = await orvane.readNetworks();
      const other = await orvane.OrvaneSDK.create({ startService: false });
      fresh = await other.getNetworkInfos();
      await other.close();
      if (JSON.stringify(once) === JSON.stringify(fresh)) {
        break;
      }
    }
    assert.deepEqual(once, fresh);
    assert.ok(sdk.closed);
    await assert.rejects(sdk.getNetworkInfos(), orvane.OrvaneError);
    await sdk.close(); // twice is harmless
  });

  test('is closed from a log callback of its own threads, and from a change handler', LIMIT, async () => {
    const sdk = await orvane.OrvaneSDK.create({ startService: true });
    sdk.on('change', () => sdk.close());
    const before = lines.length;
    const closing = closeOnNextLine(sdk);
    // Its "no route" line closes it; closing joins its monitor thread, which logs as it ends.
    await sdk.setWakeOnLanState(true);
    await closing;
    assert.ok(sdk.closed);
    await new Promise((resolve) => setImmediate(resolve));
    assert.ok(lines.slice(before).some((line) => line.message === 'Thread quit'), 'the monitor thread logged');
  });

  test('many objects created and closed at once while lines flow', LIMIT, async () => {
    const before = lines.length;
    const objects = await Promise.all(Array.from({ length: 6 }, (_, i) =>
      orvane.OrvaneSDK.create({ startService: i % 2 === 0 })));
    await Promise.all(objects.map((sdk) => sdk.getNetworkInfos()));
    await Promise.all(objects.map((sdk) => sdk.close()));
    assert.ok(lines.length > before);
  });
});

describe('a Wake-on-LAN session', () => {
  test('reads and switches the display through the test broker', LIMIT, async (t) => {
    if (!broker || !device) {
      t.skip('no test broker (the project\'s harness starts one)');
      return;
    }
    const before = lines.length;
    const session = await orvane.WolSession.open(broker, device, '1.0');
    assert.equal(await session.getWakeOnLanState(10000), 1);
    await session.setWakeOnLanState(false, 10000);
    assert.equal(await session.getWakeOnLanState(10000), 0);
    await session.setWakeOnLanState(true, 10000);
    assert.equal(await session.getWakeOnLanState(10000), 1);
    // Closing joins the MQTT thread, which logs to JavaScript as it ends.
    await session.close();
    assert.ok(lines.length > before, 'the session logged');
  });

  test('tells its connection and a refusal', LIMIT, async (t) => {
    if (!broker || !device) {
      t.skip('no test broker (the project\'s harness starts one)');
      return;
    }
    const cases = [[broker, orvane.WolRouteState.BROKER_CONNECTED],
      ['127.0.0.1:1', orvane.WolRouteState.BROKER_REFUSED]];
    for (const [address, expected] of cases) {
      const session = await orvane.WolSession.open(address, device);
      const deadline = Date.now() + 10000;
      let route = await session.getRoute();
      while (route.state === orvane.WolRouteState.BROKER_CONNECTING && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 20));
        route = await session.getRoute();
      }
      assert.equal(route.state, expected, address);
      assert.equal(route.vMachine, false);
      await session.close();
      await assert.rejects(session.getRoute(), orvane.OrvaneError);
    }
    await assert.rejects(orvane.WolSession.open('[::1', device), orvane.OrvaneError);
  });

  test('without a broker its calls time out', LIMIT, async () => {
    const session = await orvane.WolSession.open('127.0.0.1:1', 'nobody');
    const began = Date.now();
    await assert.rejects(session.setWakeOnLanState(true, 100), orvane.TimeoutError);
    await assert.rejects(session.getWakeOnLanState(100), orvane.TimeoutError);
    assert.ok(Date.now() - began < 5000);
    await session.close();
    await assert.rejects(session.getWakeOnLanState(100), orvane.OrvaneError);
  });

  test('closing while a call waits lets the call end first', LIMIT, async () => {
    const session = await orvane.WolSession.open('127.0.0.1:1', 'nobody');
    const waiting = session.getWakeOnLanState(300);
    const closed = session.close();
    await assert.rejects(session.getWakeOnLanState(100), orvane.OrvaneError);
    await assert.rejects(waiting, orvane.TimeoutError);
    await closed;
  });

  test('is closed from a log callback while its thread logs', LIMIT, async () => {
    const session = await orvane.WolSession.open('127.0.0.1:1', 'nobody');
    const closing = closeOnNextLine(session);
    const waiting = session.getWakeOnLanState(500).catch((error) => error);
    await closing;
    const outcome = await waiting;
    assert.ok(outcome instanceof orvane.TimeoutError || outcome instanceof orvane.OrvaneError, String(outcome));
  });
});
