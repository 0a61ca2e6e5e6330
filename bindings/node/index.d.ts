// OrvaneSDK for Node.js and Electron. Every call that may wait for one of the SDK's threads
// returns a promise; events and callbacks are delivered on the JavaScript thread.
// Node's own types (@types/node, a peer dependency) give EventEmitter.
/// <reference types="node" />
import { EventEmitter } from 'node:events';

/** An adapter's kind, or the display board's own network: NetworkInfo.type. */
export declare const NetworkType: Readonly<{ WIRED: 0; WIRELESS: 1; NONE: 3; BOARD: -1 }>;
/** One of NetworkType's values: 0 wired, 1 wireless, 3 none, -1 the board's network. */
export type NetworkType = (typeof NetworkType)[keyof typeof NetworkType];
/** The level of a log line. */
export declare const LogLevel: Readonly<{ INFO: 1; WARNING: 2; ERROR: 3 }>;
/** One of LogLevel's values. */
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

/** One adapter, or the display board's own network (type NetworkType.BOARD). */
export interface NetworkInfo {
  index: number;
  connected: boolean;
  isOuterNetcard: boolean;
  type: NetworkType;
  mac: string;
  ip: string;
  localIp: string;
  adapterName: string;
  ssid: string;
  gateways: string[];
  dhcpServers: string[];
}

export interface NetworkInfoList {
  wired: NetworkInfo[];
  wireless: NetworkInfo[];
}

/** A hardware device, as the netcards getNetworks takes. */
export interface DeviceInfo {
  desc?: string;
  hid?: string;
  friendlyName?: string;
  parentHid?: string;
}

export declare class OrvaneError extends Error {}
/** No route took the request: no broker connection, the board link not ready. */
export declare class NotAcceptedError extends OrvaneError {}
export declare class TimeoutError extends OrvaneError {}

export type LogCallback = (file: string, line: number, fn: string, level: LogLevel, message: string) => void;

/** "1.0.0". */
export declare function version(): string;
/** The version of the C interface the library serves; this package needs 2. */
export declare function capiVersion(): number;
/** False only for 0.0.0.0, 127.0.0.1 and 169.254.0.0/16 (and anything that is not a string). */
export declare function isValidIpAddr(ip: string | null | undefined): boolean;
/** The PC's usable physical adapters now: inner is left out, outer is flagged. */
export declare function getNetworks(inner?: DeviceInfo | null, outer?: DeviceInfo | null): Promise<NetworkInfoList>;
/** What a new SDK object without the service lists at once, read once: no object, no thread. */
export declare function readNetworks(): Promise<NetworkInfo[]>;
/** The current network of a list for a mode (0 and 1 fall back to wireless), or null. */
export declare function getNetworkInfo(networks: Partial<NetworkInfoList>, mode: number): Partial<NetworkInfo> | null;
/** Installs, or with null removes, the process-wide log callback (on the JavaScript thread). */
export declare function setLogCallback(callback: LogCallback | null): void;
/** Where the library is looked for, in order. */
export declare function libraryCandidates(): string[];
/** A folder inside an Electron app's app.asar as its unpacked copy (app.asar.unpacked). */
export declare function unpacked(folder: string): string;

/** The route a Wake-on-LAN request takes and its state. */
export declare const WolRouteState: {
  readonly NONE: 0;
  readonly BOARD_STARTING: 1;
  readonly BOARD_READY: 2;
  readonly BOARD_FAILED: 3;
  readonly BROKER_UNSET: 4;
  readonly BROKER_CONNECTING: 5;
  readonly BROKER_CONNECTED: 6;
  readonly BROKER_REFUSED: 7;
};
/** One of WolRouteState's values: WolRoute.state. */
export type WolRouteState = (typeof WolRouteState)[keyof typeof WolRouteState];

/** Why a Wake-on-LAN request was not taken. */
export interface WolRoute {
  state: WolRouteState;
  vMachine: boolean;
  /** With BROKER_REFUSED, why, where known; else "". */
  reason: string;
}

declare class Owner extends EventEmitter {
  /** True from the first close() on. */
  readonly closed: boolean;
  /** Frees the native object once the calls in progress have returned; later calls reject.
   * Once it has resolved, no callback of the object runs any more. May be called from any
   * callback or event handler. */
  close(): Promise<void>;
}

export interface OrvaneSDKOptions {
  /** Starts the board network service (default true). */
  startService?: boolean;
}

export declare class OrvaneSDK extends Owner {
  static create(options?: OrvaneSDKOptions): Promise<OrvaneSDK>;
  /** The current adapter list: wired records first, then wireless ones. */
  getNetworkInfos(): Promise<NetworkInfo[]>;
  setMqttParam(deviceId: string, version: string, serverAddress: string): Promise<void>;
  /** true when a route took the request. */
  setWakeOnLanState(on: boolean): Promise<boolean>;
  /** 1 on, 0 off; NotAcceptedError without a route, TimeoutError without an answer. */
  getWakeOnLanState(timeoutMs?: number): Promise<number>;
  /** The MAC address that wakes the display; rejects as getWakeOnLanState does. */
  getWakeOnLanMac(timeoutMs?: number): Promise<string>;
  /** The route the next Wake-on-LAN request takes and its state now; sends nothing. */
  getWakeOnLanRoute(): Promise<WolRoute>;

  /** The adapter list changed (never emitted for the initial list). */
  on(event: 'change', listener: (networks: NetworkInfo[]) => void): this;
  once(event: 'change', listener: (networks: NetworkInfo[]) => void): this;
  off(event: 'change', listener: (networks: NetworkInfo[]) => void): this;
}

export declare class WolSession extends Owner {
  /** Starts connecting to "host", "host:port", "tcp://host[:port]" or "mqtt://host[:port]",
   * or over TLS "ssl://host[:port]" or "mqtts://host[:port]"; an IPv6 host in brackets. */
  static open(serverAddress: string, deviceId: string, version?: string): Promise<WolSession>;
  /** Sends the switch once connected; TimeoutError when no connection came up in time. */
  setWakeOnLanState(on: boolean, timeoutMs?: number): Promise<void>;
  /** 1 on, 0 off; TimeoutError without a connection or an answer in time. */
  getWakeOnLanState(timeoutMs?: number): Promise<number>;
  /** The connection now: BROKER_CONNECTING, BROKER_CONNECTED or BROKER_REFUSED. */
  getRoute(): Promise<WolRoute>;
}
