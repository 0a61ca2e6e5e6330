"""Lists the PC's adapters, and with a broker address and a display's id reads its
Wake-on-LAN:  python3 example.py [BROKER DEVICE-ID]"""
import sys

import orvane

with orvane.OrvaneSDK(start_service=False) as sdk:
    for network in sdk.get_network_infos():
        print(network.adapter_name, network.mac, network.ip, "up" if network.connected else "down")

if len(sys.argv) == 3:
    with orvane.WolSession(sys.argv[1], sys.argv[2], "1.0") as session:
        try:
            state = session.get_wake_on_lan_state(5)
        except TimeoutError:
            state = None
        print("no answer from the display" if state is None else
              "Wake-on-LAN is " + ("on" if state == 1 else "off"))
