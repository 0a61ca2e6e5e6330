// Lists the PC's adapters, and with a broker address and a display's id reads its Wake-on-LAN:
//     mono Example.exe [BROKER DEVICE-ID]
using System;
using Orvane;

static class Example
{
    static int Main(string[] args)
    {
        using (var sdk = new OrvaneSDK(false))
        {
            foreach (NetworkInfo network in sdk.GetNetworkInfos())
            {
                Console.WriteLine(network);
            }
        }
        if (args.Length == 2)
        {
            using (var session = new WolSession(args[0], args[1], "1.0"))
            {
                int state;
                if (!session.TryGetWakeOnLanState(5000, out state))
                {
                    Console.Error.WriteLine("no answer from the display");
                    return 1;
                }
                Console.WriteLine("Wake-on-LAN is " + (state == 1 ? "on" : "off"));
            }
        }
        return 0;
    }
}
