// A client as a TypeScript user writes it: test-package compiles it with tsc --strict against the
// installed package's declarations alone (no types but those they reference themselves), then
// runs it. The enumerations are literal unions: a switch over one is exhaustive, and a value
// outside it does not compile.
import * as orvane from 'orvane';
import { NetworkInfo, NetworkType, WolRouteState } from 'orvane';

function kind(type: NetworkType): string {
  switch (type) {
    case NetworkType.WIRED:
      return 'wired';
    case NetworkType.WIRELESS:
      return 'wireless';
    case NetworkType.NONE:
      return 'none';
    case NetworkType.BOARD:
      return 'board';
  }
  const unreachable: never = type;
  return unreachable;
}

// @ts-expect-error: 2 is no network type
const notAType: NetworkType = 2;
// @ts-expect-error: 8 is no route state
const notAState: WolRouteState = 8;
// @ts-expect-error: 0 is no log level
const notALevel: orvane.LogLevel = 0;

function describe(network: NetworkInfo): string {
  return `${network.adapterName} ${kind(network.type)} ${network.mac} ${network.gateways.join(',')}`;
}

async function main(): Promise<void> {
  const levels: orvane.LogLevel[] = [];
  orvane.setLogCallback((_file, _line, _fn, level) => levels.push(level));
  const sdk: orvane.OrvaneSDK = await orvane.OrvaneSDK.create({ startService: false });
  sdk.on('change', (networks: NetworkInfo[]) => console.log(networks.length, 'adapters now'));
  try {
    for (const network of await sdk.getNetworkInfos()) {
      console.log(describe(network));
    }
    const route: orvane.WolRoute = await sdk.getWakeOnLanRoute();
    const none: boolean = route.state === orvane.WolRouteState.NONE;
    console.log('route', route.state, none);
    await sdk.getWakeOnLanState(1000).catch((error: unknown) => {
      if (!(error instanceof orvane.NotAcceptedError)) {
        throw error;
      }
    });
  } finally {
    await sdk.close();
  }
  orvane.setLogCallback(null);
  console.log('levels', levels.every((level) => level >= orvane.LogLevel.INFO), notAType, notAState, notALevel);
}

main().catch((error: Error) => {
  console.error(error.message);
  process.exitCode = 1;
});
