'use strict';
// OrvaneSDK for Node.js and Electron: a layer over the SDK's C interface (orvane.h) through
// koffi.
//
// The SDK's threads call back into JavaScript through koffi, which runs the call on the
// JavaScript thread and holds the SDK's thread until it returns. A synchronous call from
// JavaScript that waits for one of those threads (closing an object joins them; the SDK
// object's calls take locks its monitor thread holds while it calls back) would then wait for
// the JavaScript thread itself. So every call that may wait for an SDK thread runs on koffi's
// worker threads and gives a promise; the callbacks only copy what they are given and hand it
// to the event loop (setImmediate), so no SDK thread waits for application code either.

const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const koffi = require('koffi');

const OK = 0;
const NOT_ACKNOWLEDGED = -6; // sent to the broker, not acknowledged in time

class OrvaneError extends Error {
  constructor(message) {
    super(message);
    this.name = 'OrvaneError';
  }
}

// No route took the request: no broker connection, the board link not ready.
class NotAcceptedError extends OrvaneError {
  constructor(message) {
    super(message);
    this.name = 'NotAcceptedError';
  }
}

class TimeoutError extends OrvaneError {
  constructor(message) {
    super(message);
    this.name = 'TimeoutError';
  }
}

// A folder inside an Electron app's app.asar, as the app's unpacked files have it: no library
// loads from inside the archive.
function unpacked(folder) {
  return folder.replace(/\.asar(?=[\\/]|$)/, '.asar.unpacked');
}

// Where the library is looked for, in order: ORVANE_LIBRARY (a path), beside the package
// (native/<platform>-<arch>/, where make-npm-package puts it; in an Electron app the unpacked
// copy), then the system's search.
function libraryCandidates() {
  const file = process.platform === 'win32' ? 'OrvaneSDK.dll' : 'libOrvaneSDK.so.1';
  const here = unpacked(__dirname);
  const candidates = [];
  if (process.env.ORVANE_LIBRARY) {
    candidates.push(process.env.ORVANE_LIBRARY);
  }
  candidates.push(path.join(here, 'native', `${process.platform}-${process.arch}`, file));
  candidates.push(path.join(here, file));
  candidates.push(file);
  if (process.platform !== 'win32') {
    candidates.push('libOrvaneSDK.so');
  }
  return candidates;
}

function loadLibrary() {
  const reasons = [];
  for (const candidate of libraryCandidates()) {
    if (path.isAbsolute(candidate) && !fs.existsSync(candidate)) {
      continue;
    }
    try {
      return koffi.load(candidate);
    } catch (error) {
      reasons.push(`${candidate}: ${error.message}`);
    }
  }
  throw new OrvaneError(
    `OrvaneSDK library not loaded (set ORVANE_LIBRARY to its path); tried:\n  ${reasons.join('\n  ')}`);
}

const lib = loadLibrary();

const Network = koffi.struct('orvane_network', {
  size: 'size_t',
  index: 'uint32_t',
  connected: 'int32_t',
  is_outer_netcard: 'int32_t',
  type: 'int32_t',
  mac: 'const char *',
  ip: 'const char *',
  local_ip: 'const char *',
  adapter_name: 'const char *',
  ssid: 'const char *',
  gateways: 'void *',
  gateway_count: 'size_t',
  dhcp_servers: 'void *',
  dhcp_server_count: 'size_t',
});
const Device = koffi.struct('orvane_device', {
  size: 'size_t',
  desc: 'const char *',
  hid: 'const char *',
  friendly_name: 'const char *',
  parent_hid: 'const char *',
});
const Route = koffi.struct('orvane_wol_route', {
  size: 'size_t',
  state: 'int32_t',
  v_machine: 'int32_t',
  reason: koffi.array('char', 256, 'String'),
});
const LogFn = koffi.proto('void orvane_log_fn(void *user, const char *file, int32_t line, ' +
                          'const char *function, int32_t level, const char *message)');
const NetworksFn = koffi.proto('void orvane_networks_fn(void *user, void *networks)');
const StateFn = koffi.proto('void orvane_wol_state_fn(void *user, int32_t state)');
const MacFn = koffi.proto('void orvane_wol_mac_fn(void *user, const char *mac)');

const c = {
  version: lib.func('const char *orvane_version(void)'),
  capiVersion: lib.func('uint32_t orvane_capi_version(void)'),
  setLogCallback: lib.func('void orvane_set_log_callback(orvane_log_fn *callback, void *user)'),
  listCount: lib.func('size_t orvane_network_list_count(void *list)'),
  listWiredCount: lib.func('size_t orvane_network_list_wired_count(void *list)'),
  listGet: lib.func('int32_t orvane_network_list_get(void *list, size_t i, _Inout_ orvane_network *record)'),
  listCreate: lib.func('int32_t orvane_network_list_create(_Out_ void **list)'),
  listAdd: lib.func('int32_t orvane_network_list_add(void *list, int32_t wireless, const orvane_network *record)'),
  listFree: lib.func('void orvane_network_list_free(void *list)'),
  isValidIpAddr: lib.func('int32_t orvane_is_valid_ip_addr(const char *ip)'),
  getNetworks: lib.func('int32_t orvane_get_networks(const orvane_device *inner, const orvane_device *outer, _Out_ void **list)'),
  getNetworkInfo: lib.func('int32_t orvane_get_network_info(void *list, uint32_t mode, _Out_ size_t *index)'),
  sdkCreate: lib.func('int32_t orvane_sdk_create(int32_t start_service, orvane_networks_fn *on_change, void *user, _Out_ void **sdk)'),
  sdkDestroy: lib.func('void orvane_sdk_destroy(void *sdk)'),
  sdkGetNetworks: lib.func('int32_t orvane_sdk_get_networks(void *sdk, _Out_ void **list)'),
  sdkSetMqttParam: lib.func('int32_t orvane_sdk_set_mqtt_param(void *sdk, const char *device_id, const char *version, const char *server_address)'),
  sdkSetWolState: lib.func('int32_t orvane_sdk_set_wol_state(void *sdk, int32_t on)'),
  sdkGetWolState: lib.func('int32_t orvane_sdk_get_wol_state(void *sdk, orvane_wol_state_fn *callback, void *user)'),
  sdkGetWolMac: lib.func('int32_t orvane_sdk_get_wol_mac(void *sdk, orvane_wol_mac_fn *callback, void *user)'),
  sessionOpen: lib.func('int32_t orvane_wol_session_open(const char *server_address, const char *device_id, const char *version, _Out_ void **session)'),
  sessionSetState: lib.func('int32_t orvane_wol_session_set_state(void *session, int32_t on, uint32_t timeout_ms)'),
  sessionGetState: lib.func('int32_t orvane_wol_session_get_state(void *session, uint32_t timeout_ms, _Out_ int32_t *state)'),
  sessionClose: lib.func('void orvane_wol_session_close(void *session)'),
  readNetworks: lib.func('int32_t orvane_read_networks(_Out_ void **list)'),
  sdkGetWolRoute: lib.func('int32_t orvane_sdk_get_wol_route(void *sdk, _Inout_ orvane_wol_route *route)'),
  sessionGetRoute: lib.func('int32_t orvane_wol_session_get_route(void *session, _Inout_ orvane_wol_route *route)'),
};

const POINTER_SIZE = koffi.sizeof('void *');
const NETWORK_SIZE = koffi.sizeof(Network);
const DEVICE_SIZE = koffi.sizeof(Device);
const ROUTE_SIZE = koffi.sizeof(Route);

// A C function on a koffi worker thread, as a promise.
function off(fn, ...args) {
  return new Promise((resolve, reject) => {
    fn.async(...args, (error, result) => (error ? reject(error) : resolve(result)));
  });
}

function texts(pointer, count) {
  const result = [];
  for (let i = 0; i < Number(count); ++i) {
    result.push(koffi.decode(pointer, i * POINTER_SIZE, 'const char *') || '');
  }
  return result;
}

function readRecord(list, i) {
  const record = { size: NETWORK_SIZE };
  if (c.listGet(list, i, record) !== OK) {
    return null;
  }
  return {
    index: record.index,
    connected: record.connected !== 0,
    isOuterNetcard: record.is_outer_netcard !== 0,
    type: record.type,
    mac: record.mac || '',
    ip: record.ip || '',
    localIp: record.local_ip || '',
    adapterName: record.adapter_name || '',
    ssid: record.ssid || '',
    gateways: texts(record.gateways, record.gateway_count),
    dhcpServers: texts(record.dhcp_servers, record.dhcp_server_count),
  };
}

// Reads a list the library gave; pure data access, safe inside a callback.
function readAll(list) {
  const records = [];
  const count = Number(c.listCount(list));
  for (let i = 0; i < count; ++i) {
    const record = readRecord(list, i);
    if (record) {
      records.push(record);
    }
  }
  return records;
}

function device(info) {
  if (!info) {
    return null;
  }
  return {
    size: DEVICE_SIZE,
    desc: info.desc || '',
    hid: info.hid || '',
    friendly_name: info.friendlyName || '',
    parent_hid: info.parentHid || '',
  };
}

const NetworkType = Object.freeze({ WIRED: 0, WIRELESS: 1, NONE: 3, BOARD: -1 });
// The route a Wake-on-LAN request takes and its state (ORVANE_WOL_ROUTE_*).
const WolRouteState = Object.freeze({
  NONE: 0,
  BOARD_STARTING: 1,
  BOARD_READY: 2,
  BOARD_FAILED: 3,
  BROKER_UNSET: 4,
  BROKER_CONNECTING: 5,
  BROKER_CONNECTED: 6,
  BROKER_REFUSED: 7,
});

// { state, vMachine, reason } from what a get_route call read into route.
function wolRoute(status, route) {
  if (status !== OK) {
    return { state: WolRouteState.NONE, vMachine: false, reason: '' };
  }
  return { state: route.state, vMachine: route.v_machine !== 0, reason: route.reason || '' };
}

const LogLevel = Object.freeze({ INFO: 1, WARNING: 2, ERROR: 3 });

function version() {
  return c.version() || '';
}

function capiVersion() {
  return c.capiVersion();
}

function isValidIpAddr(ip) {
  return typeof ip === 'string' && c.isValidIpAddr(ip) !== 0;
}

// The PC's usable physical adapters: { wired, wireless }; inner is left out, outer flagged.
async function getNetworks(inner, outer) {
  const found = [null];
  const result = { wired: [], wireless: [] };
  if ((await off(c.getNetworks, device(inner), device(outer), found)) !== OK) {
    return result;
  }
  try {
    const wired = Number(c.listWiredCount(found[0]));
    readAll(found[0]).forEach((record, i) => (i < wired ? result.wired : result.wireless).push(record));
  } finally {
    c.listFree(found[0]);
  }
  return result;
}

// What a new SDK object without the service lists at once, read once: no object, no monitor
// thread.
async function readNetworks() {
  const found = [null];
  if ((await off(c.readNetworks, found)) !== OK) {
    return [];
  }
  try {
    return readAll(found[0]);
  } finally {
    c.listFree(found[0]);
  }
}

function encodeStrings(values) {
  return (values || []).map((text) => String(text));
}

// The current network of { wired, wireless }: modes 0 and 1 the first connected wired record,
// else the last connected wireless one; other modes only the first connected wired one. null
// when none is connected. Pure: no SDK thread is involved.
function getNetworkInfo(networks, mode) {
  const created = [null];
  if (c.listCreate(created) !== OK) {
    return null;
  }
  const list = created[0];
  try {
    const order = [...(networks.wired || []), ...(networks.wireless || [])];
    const wiredCount = (networks.wired || []).length;
    order.forEach((info, i) => {
      const gateways = encodeStrings(info.gateways);
      const dhcp = encodeStrings(info.dhcpServers);
      c.listAdd(list, i >= wiredCount ? 1 : 0, {
        size: NETWORK_SIZE,
        index: info.index || 0,
        connected: info.connected ? 1 : 0,
        is_outer_netcard: info.isOuterNetcard ? 1 : 0,
        type: info.type === undefined ? NetworkType.NONE : info.type,
        mac: info.mac || '',
        ip: info.ip || '',
        local_ip: info.localIp || '',
        adapter_name: info.adapterName || '',
        ssid: info.ssid || '',
        gateways: gateways.length ? koffi.as(gateways, 'const char **') : null,
        gateway_count: gateways.length,
        dhcp_servers: dhcp.length ? koffi.as(dhcp, 'const char **') : null,
        dhcp_server_count: dhcp.length,
      });
    });
    const index = [0];
    if (c.getNetworkInfo(list, mode >>> 0, index) !== OK) {
      return null;
    }
    return order[Number(index[0])];
  } finally {
    c.listFree(list);
  }
}

// The process-wide log callback: one trampoline for the life of the process (a line may still
// be on its way through the one replaced), forwarding to the function set last.
let logFunction = null;
let logTrampoline = null;

function setLogCallback(callback) {
  if (callback !== null && typeof callback !== 'function') {
    throw new TypeError('the log callback is a function or null');
  }
  logFunction = callback;
  if (callback && !logTrampoline) {
    logTrampoline = koffi.register((user, file, line, fn, level, message) => {
      const record = [file || '', line, fn || '', level, message || ''];
      setImmediate(() => {
        if (logFunction) {
          logFunction(...record);
        }
      });
    }, koffi.pointer(LogFn));
  }
  // Swapping the target waits for no thread.
  c.setLogCallback(callback ? logTrampoline : null, null);
}

process.on('exit', () => {
  // The SDK's process-wide threads may log while the process ends.
  c.setLogCallback(null, null);
});

// Counts the calls in progress on an object, so that its destruction waits for them (the C
// interface allows no use of an object during or after its destruction).
class Owner extends EventEmitter {
  constructor(handle, free) {
    super();
    this._handle = handle;
    this._free = free;
    this._calls = 0;
    this._drained = null;
    this._closing = null;
  }

  get closed() {
    return this._closing !== null;
  }

  async _use(fn, ...args) {
    if (this._closing) {
      throw new OrvaneError('the object is closed');
    }
    ++this._calls;
    try {
      return await off(fn, this._handle, ...args);
    } finally {
      if (--this._calls === 0 && this._drained) {
        this._drained();
      }
    }
  }

  // Frees the native object once the calls in progress have returned; later calls reject.
  // Once the promise has resolved, no callback of the object runs any more.
  close() {
    if (!this._closing) {
      const drained = this._calls === 0 ? Promise.resolve() : new Promise((resolve) => {
        this._drained = resolve;
      });
      this._closing = drained.then(() => off(this._free, this._handle)).then(() => this._closed());
    }
    return this._closing;
  }

  _closed() {}
}

function timer(ms, onTimeout) {
  const handle = setTimeout(onTimeout, ms);
  return () => clearTimeout(handle);
}

// The SDK object. Create it with OrvaneSDK.create(); 'change' is emitted with the adapter list
// when it changes (never for the initial list).
class OrvaneSDK extends Owner {
  static async create(options = {}) {
    const startService = options.startService === undefined ? true : !!options.startService;
    const sdk = new OrvaneSDK();
    const created = [null];
    const status = await off(c.sdkCreate, startService ? 1 : 0, sdk._onNetworks, null, created);
    if (status !== OK) {
      sdk._closed();
      throw new OrvaneError('the SDK object could not be created');
    }
    sdk._handle = created[0];
    return sdk;
  }

  constructor() {
    super(null, c.sdkDestroy);
    this._stateWaiters = [];
    this._macWaiters = [];
    this._onNetworks = koffi.register((user, list) => {
      const networks = readAll(list);
      setImmediate(() => {
        if (!this.closed) {
          this.emit('change', networks);
        }
      });
    }, koffi.pointer(NetworksFn));
    this._onState = koffi.register((user, state) => {
      setImmediate(() => this._settle(this._stateWaiters, state));
    }, koffi.pointer(StateFn));
    this._onMac = koffi.register((user, mac) => {
      const text = mac || '';
      setImmediate(() => this._settle(this._macWaiters, text));
    }, koffi.pointer(MacFn));
  }

  _closed() {
    // The library calls none of them any more.
    koffi.unregister(this._onNetworks);
    koffi.unregister(this._onState);
    koffi.unregister(this._onMac);
    for (const waiters of [this._stateWaiters, this._macWaiters]) {
      waiters.splice(0).forEach((waiter) => waiter.reject(new OrvaneError('the object is closed')));
    }
  }

  _settle(waiters, value) {
    waiters.splice(0).forEach((waiter) => waiter.resolve(value));
  }

  // The current adapter list: wired records first, then wireless ones.
  async getNetworkInfos() {
    const found = [null];
    if ((await this._use(c.sdkGetNetworks, found)) !== OK) {
      return [];
    }
    try {
      return readAll(found[0]);
    } finally {
      c.listFree(found[0]);
    }
  }

  async setMqttParam(deviceId, version, serverAddress) {
    await this._use(c.sdkSetMqttParam, deviceId || '', version || '', serverAddress || '');
  }

  // true when a route took the request.
  async setWakeOnLanState(on) {
    return (await this._use(c.sdkSetWolState, on ? 1 : 0)) === OK;
  }

  // The display's state, 1 on or 0 off. Rejects with NotAcceptedError when no route took the
  // request, with TimeoutError without an answer within timeoutMs (the board's "no answer"
  // included).
  async getWakeOnLanState(timeoutMs = 10000) {
    const state = await this._ask(this._stateWaiters, c.sdkGetWolState, this._onState, timeoutMs);
    if (state < 0) {
      throw new TimeoutError('the board did not answer');
    }
    return state;
  }

  // The MAC address that wakes the display; rejects as getWakeOnLanState does.
  async getWakeOnLanMac(timeoutMs = 10000) {
    const mac = await this._ask(this._macWaiters, c.sdkGetWolMac, this._onMac, timeoutMs);
    if (!mac) {
      throw new TimeoutError('the board did not answer');
    }
    return mac;
  }

  // The route the next Wake-on-LAN request takes and its state now; sends nothing.
  async getWakeOnLanRoute() {
    const route = { size: ROUTE_SIZE };
    return wolRoute(await this._use(c.sdkGetWolRoute, route), route);
  }

  async _ask(waiters, request, trampoline, timeoutMs) {
    let waiter;
    const answer = new Promise((resolve, reject) => {
      waiter = { resolve, reject };
    });
    waiters.push(waiter);
    const forget = () => {
      const at = waiters.indexOf(waiter);
      if (at >= 0) {
        waiters.splice(at, 1);
      }
    };
    let status;
    try {
      status = await this._use(request, trampoline, null);
    } catch (error) {
      forget();
      throw error;
    }
    if (status !== OK) {
      forget();
      throw new NotAcceptedError('no route took the request');
    }
    let cancel;
    const late = new Promise((resolve, reject) => {
      cancel = timer(timeoutMs, () => {
        forget();
        reject(new TimeoutError(`no answer within ${timeoutMs} ms`));
      });
    });
    try {
      return await Promise.race([answer, late]);
    } finally {
      cancel();
    }
  }
}

// A Wake-on-LAN session with a display's broker, on its own. Open it with WolSession.open();
// it connects in the background and the calls wait for the connection within their time-out.
class WolSession extends Owner {
  static async open(serverAddress, deviceId, version = '1.0') {
    const opened = [null];
    const status = await off(c.sessionOpen, serverAddress || '', deviceId || '', version || '', opened);
    if (status !== OK) {
      throw new OrvaneError('the session could not be opened');
    }
    return new WolSession(opened[0]);
  }

  constructor(handle) {
    super(handle, c.sessionClose);
  }

  // Sends the switch once connected; rejects with TimeoutError when no connection came up.
  async setWakeOnLanState(on, timeoutMs = 10000) {
    if ((await this._use(c.sessionSetState, on ? 1 : 0, timeoutMs >>> 0)) !== OK) {
      throw new TimeoutError(`no connection to the broker within ${timeoutMs} ms`);
    }
  }

  // The connection now: BROKER_CONNECTING, BROKER_CONNECTED or BROKER_REFUSED with its reason.
  async getRoute() {
    const route = { size: ROUTE_SIZE };
    return wolRoute(await this._use(c.sessionGetRoute, route), route);
  }

  // The display's answer, 1 on or 0 off; rejects with TimeoutError without one in time.
  async getWakeOnLanState(timeoutMs = 10000) {
    const state = [0];
    if ((await this._use(c.sessionGetState, timeoutMs >>> 0, state)) !== OK) {
      throw new TimeoutError(`no answer from the display within ${timeoutMs} ms`);
    }
    return state[0];
  }
}

module.exports = {
  OrvaneSDK,
  WolSession,
  OrvaneError,
  NotAcceptedError,
  TimeoutError,
  NetworkType,
  WolRouteState,
  LogLevel,
  version,
  capiVersion,
  isValidIpAddr,
  getNetworks,
  readNetworks,
  getNetworkInfo,
  setLogCallback,
  libraryCandidates,
  unpacked,
};
