'use strict';
// The demo: a page on http://localhost:PORT/ that shows the PC's adapters as they change, the
// route the display's Wake-on-LAN takes and its state, and a switch for it. The page hears
// everything through one stream of server-sent events; the switch is a POST.
//
//   node server.js [--port N] [--mqtt ADDRESS --device-id ID [--message-version V]]
//
// With --mqtt the Wake-on-LAN goes to that broker directly (a session of its own, as any PC may
// have one); without it, through the SDK's own route (the board's MCU, or MQTT on a v machine).
// It listens on the loopback address only: whoever reaches the page can switch the display.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const orvane = require('orvane');

const STATE_TIMEOUT_MS = 5000;
// How often the route is read: it changes by itself (a broker that comes up, a board plugged in).
const ROUTE_POLL_MS = 500;

const routeNames = Object.fromEntries(Object.entries(orvane.WolRouteState).map(([k, v]) => [v, k]));
const typeNames = Object.fromEntries(Object.entries(orvane.NetworkType).map(([k, v]) => [v, k]));

function usage(message) {
  process.stderr.write(`demo: ${message}\nusage: node server.js [--port N] ` +
    '[--mqtt ADDRESS --device-id ID [--message-version V]]\n');
  process.exit(2);
}

function parseArguments(argv) {
  const options = { port: 8080, mqtt: null, deviceId: null, version: '1.0' };
  for (let i = 0; i < argv.length; ++i) {
    const value = () => (i + 1 < argv.length ? argv[++i] : usage(`${argv[i]} needs a value`));
    switch (argv[i]) {
      case '--port': options.port = Number(value()); break;
      case '--mqtt': options.mqtt = value(); break;
      case '--device-id': options.deviceId = value(); break;
      case '--message-version': options.version = value(); break;
      default: usage(`unknown argument '${argv[i]}'`);
    }
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) {
    usage('--port takes 0 to 65535');
  }
  if ((options.mqtt === null) !== (options.deviceId === null) || options.mqtt === '') {
    usage('--mqtt and --device-id go together');
  }
  return options;
}

function shownNetwork(n) {
  return {
    type: typeNames[n.type] ? typeNames[n.type].toLowerCase() : String(n.type),
    adapterName: n.adapterName, mac: n.mac, ip: n.ip, connected: n.connected,
    ssid: n.ssid, gateways: n.gateways,
  };
}

// The Wake-on-LAN through a session of its own or through the SDK object: one shape for both.
function wolRoute(sdk, session) {
  if (session) {
    return {
      route: () => session.getRoute(),
      read: () => session.getWakeOnLanState(STATE_TIMEOUT_MS),
      switchTo: (on) => session.setWakeOnLanState(on, STATE_TIMEOUT_MS),
    };
  }
  return {
    route: () => sdk.getWakeOnLanRoute(),
    read: () => sdk.getWakeOnLanState(STATE_TIMEOUT_MS),
    switchTo: async (on) => {
      if (!(await sdk.setWakeOnLanState(on))) {
        throw new orvane.NotAcceptedError('no route took the request');
      }
    },
  };
}

// Starts the demo; resolves to { url, close() }.
async function startDemo(options) {
  const sdk = await orvane.OrvaneSDK.create({ startService: !options.mqtt });
  const session = options.mqtt
    ? await orvane.WolSession.open(options.mqtt, options.deviceId, options.version) : null;
  const wol = wolRoute(sdk, session);
  const page = fs.readFileSync(path.join(__dirname, 'page.html'));
  const listeners = new Set();
  const last = { networks: [], route: null, state: { state: null, error: '' } };

  function broadcast(event, data) {
    last[event] = data;
    const text = `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
    for (const response of listeners) {
      response.write(text);
    }
  }

  sdk.on('change', (networks) => broadcast('networks', networks.map(shownNetwork)));
  broadcast('networks', (await sdk.getNetworkInfos()).map(shownNetwork));

  // The route's state, told when it changes; the display's state is read once the route is up.
  let polling = true;
  let reading = null;
  async function readState() {
    try {
      broadcast('state', { state: (await wol.read()) === 1 ? 'on' : 'off', error: '' });
    } catch (error) {
      broadcast('state', { state: null, error: error.message });
    }
  }
  async function pollRoute() {
    while (polling) {
      try {
        const route = await wol.route();
        const shown = { state: routeNames[route.state] || String(route.state), vMachine: route.vMachine, reason: route.reason };
        if (JSON.stringify(shown) !== JSON.stringify(last.route)) {
          const wasUp = last.route && /READY|CONNECTED/.test(last.route.state);
          broadcast('route', shown);
          if (!wasUp && /READY|CONNECTED/.test(shown.state)) {
            reading = readState();
          }
        }
      } catch (error) {
        if (polling) {
          broadcast('route', { state: 'NONE', vMachine: false, reason: error.message });
        }
      }
      await new Promise((resolve) => setTimeout(resolve, ROUTE_POLL_MS));
    }
  }
  const poller = pollRoute();

  let switching = Promise.resolve();
  async function switchTo(on) {
    try {
      await wol.switchTo(on);
      // The display's own answer, not what was asked for.
      await readState();
    } catch (error) {
      broadcast('state', { state: last.state.state, error: error.message });
    }
  }

  const server = http.createServer((request, response) => {
    // Only the page's own origin: another site open in the same browser must not reach the
    // switch, and a name that merely resolves to this host (DNS rebinding) is refused too.
    const host = request.headers.host || '';
    if (!/^(localhost|127\.0\.0\.1|\[::1\]):\d+$/.test(host)) {
      response.writeHead(403).end();
      return;
    }
    const url = new URL(request.url, `http://${host}`);
    if (request.method === 'GET' && url.pathname === '/') {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      response.end(page);
    } else if (request.method === 'GET' && url.pathname === '/events') {
      response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
      for (const event of ['networks', 'route', 'state']) {
        if (last[event] !== null) {
          response.write(`event: ${event}\ndata: ${JSON.stringify(last[event])}\n\n`);
        }
      }
      listeners.add(response);
      request.on('close', () => listeners.delete(response));
    } else if (request.method === 'POST' && (url.pathname === '/wol/on' || url.pathname === '/wol/off')) {
      const origin = request.headers.origin;
      if (origin !== undefined && origin !== `http://${host}`) {
        response.writeHead(403).end();
        return;
      }
      const on = url.pathname === '/wol/on';
      switching = switching.then(() => switchTo(on));
      response.writeHead(202).end();
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port, '127.0.0.1', resolve);
  });
  const url = `http://localhost:${server.address().port}/`;

  async function close() {
    polling = false;
    for (const response of listeners) {
      response.end();
    }
    await new Promise((resolve) => server.close(resolve));
    await poller;
    await reading;
    await switching;
    if (session) {
      await session.close();
    }
    await sdk.close();
  }
  return { url, close };
}

if (require.main === module) {
  const options = parseArguments(process.argv.slice(2));
  startDemo(options).then((demo) => {
    process.stdout.write(`demo: open ${demo.url}\n`);
    const stop = () => demo.close().then(() => process.exit(0));
    process.once('SIGINT', stop);
    process.once('SIGTERM', stop);
  }, (error) => {
    process.stderr.write(`demo: ${error.message}\n`);
    process.exit(1);
  });
}

module.exports = { startDemo, parseArguments };
