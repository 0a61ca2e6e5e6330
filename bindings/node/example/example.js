// @ts-check
'use strict';
// Lists the PC's adapters, and with a broker address and a display's id reads its Wake-on-LAN:
//   node example.js [BROKER DEVICE-ID]
const orvane = require('orvane');

const KINDS = {
  [orvane.NetworkType.WIRED]: 'wired',
  [orvane.NetworkType.WIRELESS]: 'wireless',
  [orvane.NetworkType.NONE]: 'none',
  [orvane.NetworkType.BOARD]: 'board',
};

async function main() {
  const sdk = await orvane.OrvaneSDK.create({ startService: false });
  try {
    for (const network of await sdk.getNetworkInfos()) {
      console.log(network.adapterName, KINDS[network.type], network.mac, network.ip,
                  network.connected ? 'up' : 'down');
    }
  } finally {
    await sdk.close();
  }

  const [broker, deviceId] = process.argv.slice(2);
  if (broker && deviceId) {
    const session = await orvane.WolSession.open(broker, deviceId, '1.0');
    try {
      const state = await session.getWakeOnLanState(5000);
      console.log(`Wake-on-LAN is ${state === 1 ? 'on' : 'off'}`);
    } catch (error) {
      if (!(error instanceof orvane.TimeoutError)) {
        throw error;
      }
      console.log('no answer from the display');
    } finally {
      await session.close();
    }
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
