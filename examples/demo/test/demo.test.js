'use strict';
// The demo's page in headless Chromium, against the broker and the display the project's harness
// starts (ORVANE_TEST_BROKER, ORVANE_TEST_DEVICE): the adapters the SDK lists, the route as it
// comes up, the display's state, and the switch, whose clicks must reach the display: the
// harness counts its switches (two, one per click; a refused request would make a third). The
// state the page shows after a click is the display's answer to a request of its own. The
// device id is the session's MQTT client id, so the test opens no second session with it: the
// broker would drop the demo's. The last picture goes to ORVANE_DEMO_SCREENSHOT.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');
const orvane = require('orvane');
const { startDemo, parseArguments } = require('../server.js');

const broker = process.env.ORVANE_TEST_BROKER;
const device = process.env.ORVANE_TEST_DEVICE;
const LIMIT = { timeout: 60000 };

// Users' browsers lie elsewhere than Debian's: ORVANE_CHROMIUM, else chromium on PATH.
function chromiumPath() {
  if (process.env.ORVANE_CHROMIUM) {
    return process.env.ORVANE_CHROMIUM;
  }
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // the next name
    }
  }
  return null;
}

function request(url, options) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, options, (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
}

let demo;
let browser;
before(async () => {
  assert.ok(broker && device, 'run by the project\'s harness, which starts a broker and a display');
  const executablePath = chromiumPath();
  assert.ok(executablePath, 'no chromium on PATH (scripts/setup installs Debian\'s)');
  demo = await startDemo({ port: 0, mqtt: broker, deviceId: device, version: '1.0' });
  // Without the background services Chromium's connections are refused on a closed network.
  browser = await chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await browser?.close();
  await demo?.close();
});

test('the page shows the adapters, the route and the state, and its switch switches the display', LIMIT, async () => {
  const page = await browser.newPage({ viewport: { width: 1000, height: 440 } });
  await page.goto(demo.url);

  const expected = await orvane.readNetworks();
  await page.waitForFunction((count) => document.querySelectorAll('#networks tr').length === count
    && document.getElementById('changed').textContent.startsWith('listed'), expected.length);
  const shown = await page.$$eval('#networks tr', (rows) => rows.map((row) =>
    [...row.cells].map((c) => c.textContent)));
  assert.deepEqual(shown.map((cells) => [cells[1], cells[2], cells[3]]),
    expected.map((n) => [n.adapterName, n.mac, n.ip]));

  await page.waitForSelector('#route[data-state="BROKER_CONNECTED"]');
  assert.equal(await page.textContent('#route'), 'broker connected');
  await page.waitForSelector('#state[data-state="on"]');
  assert.equal(await page.isChecked('#switch'), true);

  for (const [click, state, value] of [['off', 'off', 0], ['on', 'on', 1]]) {
    await page.waitForSelector('#switch:enabled');
    await page.click('#switch');
    await page.waitForSelector(`#state[data-state="${state}"]`);
    assert.equal(await page.isChecked('#switch'), value === 1, click);
  }
  assert.equal(await page.textContent('#error'), '');

  const screenshot = process.env.ORVANE_DEMO_SCREENSHOT;
  if (screenshot) {
    fs.mkdirSync(path.dirname(screenshot), { recursive: true });
    await page.screenshot({ path: screenshot, fullPage: true });
  }
  await page.close();
});

test('only the page\'s own origin reaches the server', LIMIT, async () => {
  const { port } = new URL(demo.url);
  const cases = [
    ['GET', '/', { host: `localhost:${port}` }, 200],
    ['GET', '/', { host: `127.0.0.1:${port}` }, 200],
    ['GET', '/', { host: `rebound.example:${port}` }, 403],
    ['POST', '/wol/off', { host: `evil.example:${port}` }, 403],
    ['POST', '/wol/off', { host: `localhost:${port}`, origin: 'http://evil.example' }, 403],
    ['GET', '/wol/off', { host: `localhost:${port}` }, 404],
    ['GET', '/nothing', { host: `localhost:${port}` }, 404],
  ];
  for (const [method, where, headers, status] of cases) {
    assert.equal(await request(`http://127.0.0.1:${port}${where}`, { method, headers }), status,
      `${method} ${where} ${JSON.stringify(headers)}`);
  }
  // None of the refused requests switched the display: the harness counts the switches.
});

test('the command line', () => {
  assert.deepEqual(parseArguments(['--port', '0', '--mqtt', 'localhost:1883', '--device-id', 'd']),
    { port: 0, mqtt: 'localhost:1883', deviceId: 'd', version: '1.0' });
  assert.deepEqual(parseArguments([]), { port: 8080, mqtt: null, deviceId: null, version: '1.0' });
  const refused = [
    [['--mqtt', '', '--device-id', 'd'], '--mqtt and --device-id go together'],
    [['--mqtt', 'localhost'], '--mqtt and --device-id go together'],
    [['--port', 'http'], '--port takes 0 to 65535'],
    [['--port'], '--port needs a value'],
    [['--verbose'], "unknown argument '--verbose'"],
  ];
  for (const [args, said] of refused) {
    const run = spawnSync(process.execPath, [path.join(__dirname, '..', 'server.js'), ...args], { encoding: 'utf8' });
    assert.equal(run.status, 2, args.join(' '));
    assert.ok(run.stderr.startsWith(`demo: ${said}\n`), run.stderr);
  }
});
