// The C# binding against the built library: run under mono by the test harness, which starts a
// broker and a display (ORVANE_TEST_BROKER, ORVANE_TEST_DEVICE). Exit code 0 when every check
// held.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Text.RegularExpressions;
using System.Threading;
using System.Threading.Tasks;
using Orvane;

static class OrvaneTests
{
    static int s_failures;

    static void Check(bool ok, string what)
    {
        if (!ok)
        {
            ++s_failures;
            Console.WriteLine("FAIL: " + what);
        }
    }

    static void Versions()
    {
        Check(Library.CApiVersion == 2, "the library serves C interface version 2");
        Check(Regex.IsMatch(Library.Version, @"^\d+\.\d+\.\d+$"), "version " + Library.Version);
    }

    static void Addresses()
    {
        var cases = new Dictionary<string, bool> {
            {"0.0.0.0", false}, {"127.0.0.1", false}, {"169.254.10.20", false}, {"127.1", false},
            {"127.0.0.2", true}, {"169.255.0.1", true}, {"192.168.1.5", true}, {"", true},
            {"abc", true}, {"255.255.255.255", true},
        };
        foreach (var c in cases)
        {
            Check(NetworkUtils.IsValidIpAddr(c.Key) == c.Value, "IsValidIpAddr(\"" + c.Key + "\")");
        }
        Check(!NetworkUtils.IsValidIpAddr(null), "a null address is not valid");
    }

    // What `ip -j addr` says of eth0: its MAC and first IPv4 address; null without eth0.
    static string[] Eth0()
    {
        var start = new ProcessStartInfo("ip", "-j addr show dev eth0") {
            RedirectStandardOutput = true, RedirectStandardError = true, UseShellExecute = false,
        };
        using (Process ip = Process.Start(start))
        {
            string json = ip.StandardOutput.ReadToEnd();
            ip.WaitForExit();
            Match mac = Regex.Match(json, "\"address\":\"([0-9a-f:]+)\"");
            Match inet = Regex.Match(json, "\"family\":\"inet\",\"local\":\"([0-9.]+)\"");
            return ip.ExitCode == 0 && mac.Success && inet.Success
                       ? new[] {mac.Groups[1].Value, inet.Groups[1].Value}
                       : null;
        }
    }

    static void Adapters()
    {
        using (var sdk = new OrvaneSDK(false))
        {
            List<NetworkInfo> networks = sdk.GetNetworkInfos();
            foreach (NetworkInfo info in networks)
            {
                Console.WriteLine("network " + info);
            }
            string[] eth0 = Eth0();
            if (eth0 == null)
            {
                Console.WriteLine("SKIP: this machine has no eth0 with an IPv4 address");
            }
            else
            {
                NetworkInfo found = networks.FirstOrDefault(n => n.AdapterName == "eth0");
                Check(found != null, "eth0 is listed");
                if (found != null)
                {
                    Check(found.Mac == eth0[0], "eth0's MAC " + found.Mac + " is " + eth0[0]);
                    Check(found.Ip == eth0[1] && found.LocalIp == eth0[1],
                          "eth0's address " + found.Ip + " is " + eth0[1]);
                    Check(found.Type == NetworkType.Wired && found.Connected, "eth0 is wired, up");
                }
            }
            var all = new NetworkInfoList();
            NetworkUtils.GetNetworks(all, null, null);
            foreach (NetworkInfo info in networks)
            {
                Check(all.Wired.Concat(all.Wireless).Any(n => n.AdapterName == info.AdapterName &&
                                                              n.Mac == info.Mac),
                      "GetNetworks lists " + info.AdapterName);
            }
            // Without the service there is no route to the display.
            bool called = false;
            Check(!sdk.SetWakeOnLanState(true), "no route to switch");
            Check(!sdk.GetWakeOnLanState(state => called = true), "no route to ask");
            Check(!sdk.GetWakeOnLanMac(mac => called = true), "no route to the MAC");
            Check(!called, "an unsent request is never answered");
            WolRoute route = sdk.GetWakeOnLanRoute();
            Check(route.State == WolRouteState.NoRoute && !route.VMachine && route.Reason == "",
                  "the route says there is none: " + route.State);
            // An adapter that changes between the two reads (another program's) is read again.
            bool same = false;
            for (int attempt = 0; attempt < 3 && !same; ++attempt)
            {
                List<NetworkInfo> once = NetworkUtils.ReadNetworkInfosOnce();
                List<NetworkInfo> fresh;
                using (var other = new OrvaneSDK(false)) { fresh = other.GetNetworkInfos(); }
                same = once.Count == fresh.Count &&
                       once.Zip(fresh, (a, b) => a.ToString() == b.ToString()).All(equal => equal);
            }
            Check(same, "ReadNetworkInfosOnce is a new object's list");
            sdk.RegisterNetworkNotify(list => { });
            sdk.RegisterNetworkNotify(null);
        }
    }

    static void Disposal()
    {
        var sdk = new OrvaneSDK(list => { }, false);
        sdk.Dispose();
        sdk.Dispose();
        Check(sdk.GetNetworkInfos().Count == 0, "a disposed object lists nothing");
        Check(!sdk.SetWakeOnLanState(true), "a disposed object refuses requests");
    }

    // The exception a task ended with (its inner one), null when it completed, or the
    // TaskCanceledException; "hung" after timeoutMs.
    static string Outcome(Task task, int timeoutMs)
    {
        try
        {
            if (!task.Wait(timeoutMs))
            {
                return "hung";
            }
            return null;
        }
        catch (AggregateException e)
        {
            return e.InnerException.GetType().Name;
        }
    }

    static void DotNetShape()
    {
        using (var sdk = new OrvaneSDK(false))
        {
            Check(!sdk.IsDisposed, "a new object is not disposed");
            Check(sdk.Networks.Count == sdk.GetNetworkInfos().Count, "Networks is the current list");
            EventHandler<NetworksChangedEventArgs> handler = (sender, e) => { };
            sdk.NetworksChanged += handler;
            sdk.NetworksChanged -= handler;
            // Without the service no route takes a request: the task says so at once.
            Check(Outcome(sdk.GetWakeOnLanStateAsync(), 1000) == "InvalidOperationException",
                  "an unrouted state request fails with InvalidOperationException");
            Check(Outcome(sdk.GetWakeOnLanMacAsync(), 1000) == "InvalidOperationException",
                  "an unrouted MAC request fails with InvalidOperationException");
            var cancelled = new CancellationTokenSource();
            cancelled.Cancel();
            Check(sdk.GetWakeOnLanStateAsync(cancelled.Token).IsCanceled,
                  "a request with a cancelled token is cancelled");
            sdk.Dispose();
            Check(sdk.IsDisposed, "Dispose disposes");
            Check(Outcome(sdk.GetWakeOnLanStateAsync(), 1000) == "InvalidOperationException",
                  "a disposed object refuses the request");
        }
        using (var session = new WolSession("127.0.0.1:1", "nobody", "1.0"))
        {
            session.Timeout = TimeSpan.FromMilliseconds(100);
            var clock = Stopwatch.StartNew();
            Check(Outcome(session.GetWakeOnLanStateAsync(), 5000) == "TimeoutException",
                  "no broker: the state request times out");
            Check(Outcome(session.SetWakeOnLanStateAsync(true), 5000) == "TimeoutException",
                  "no broker: the switch times out");
            Check(clock.ElapsedMilliseconds < 4000, "both within their Timeout");

            session.Timeout = TimeSpan.FromSeconds(5);
            var cancel = new CancellationTokenSource(50);
            clock.Restart();
            Check(Outcome(session.GetWakeOnLanStateAsync(cancel.Token), 5000) == "TaskCanceledException",
                  "a cancelled wait is cancelled");
            Check(clock.ElapsedMilliseconds < 2000, "at once, not at its time-out");

            // Disposed while a wait runs: Dispose returns at once, the wait ends by itself.
            session.Timeout = TimeSpan.FromMilliseconds(500);
            Task<bool> waiting = session.GetWakeOnLanStateAsync();
            Thread.Sleep(50);
            clock.Restart();
            session.Dispose();
            Check(clock.ElapsedMilliseconds < 300, "Dispose does not wait for a wait");
            string outcome = Outcome(waiting, 5000);
            Check(outcome == "TimeoutException" || outcome == "ObjectDisposedException",
                  "the wait that was running ends: " + outcome);
            Check(session.IsDisposed, "the session is disposed");
        }
    }

    static void PickNetwork()
    {
        var wired = new NetworkInfo { Type = NetworkType.Wired, Connected = true, Mac = "a" };
        var wireless = new NetworkInfo { Type = NetworkType.Wireless, Connected = true, Mac = "b" };
        var list = new NetworkInfoList();
        list.Wired.Add(wired);
        list.Wireless.Add(wireless);
        Check(NetworkUtils.GetNetworkInfo(list, 0) == wired, "mode 0 picks the wired record");
        wired.Connected = false;
        Check(NetworkUtils.GetNetworkInfo(list, 1) == wireless, "then the wireless one");
        Check(NetworkUtils.GetNetworkInfo(list, 2) == null, "mode 2 never takes wireless");
    }

    static void Broker()
    {
        string address = Environment.GetEnvironmentVariable("ORVANE_TEST_BROKER");
        string device = Environment.GetEnvironmentVariable("ORVANE_TEST_DEVICE");
        if (address == null || device == null)
        {
            Check(false, "ORVANE_TEST_BROKER and ORVANE_TEST_DEVICE are set");
            return;
        }
        using (var session = new WolSession(address, device, "1.0"))
        {
            int state;
            Check(session.TryGetWakeOnLanState(10000, out state) && state == 1, "it is on");
            Check(session.SetWakeOnLanState(false, 10000), "switch it off");
            Check(session.TryGetWakeOnLanState(10000, out state) && state == 0, "it says off");
            // The same through the tasks.
            Check(Outcome(session.SetWakeOnLanStateAsync(true), 15000) == null, "switch it on");
            Task<bool> on = session.GetWakeOnLanStateAsync();
            Check(Outcome(on, 15000) == null && on.Result, "it says on");
        }
        var cases = new[] {
            new { Address = address, State = WolRouteState.BrokerConnected },
            new { Address = "127.0.0.1:1", State = WolRouteState.BrokerRefused },
        };
        foreach (var c in cases)
        {
            var session = new WolSession(c.Address, device, "1.0");
            var clock = System.Diagnostics.Stopwatch.StartNew();
            WolRoute route = session.GetRoute();
            while (route.State == WolRouteState.BrokerConnecting && clock.ElapsedMilliseconds < 10000)
            {
                Thread.Sleep(20);
                route = session.GetRoute();
            }
            Check(route.State == c.State && !route.VMachine, c.Address + ": " + route.State);
            session.Dispose();
            Check(Outcome(Task.Run(() => session.GetRoute()), 1000) == "ObjectDisposedException",
                  "a disposed session has no route");
        }
    }

    static int Main()
    {
        int lines = 0;
        int badLines = 0;
        Library.SetLogCallback((file, line, function, level, message) => {
            Interlocked.Increment(ref lines);
            if (file.Length == 0 || function.Length == 0 || level < LogLevel.Info ||
                level > LogLevel.Error)
            {
                Interlocked.Increment(ref badLines);
            }
        });
        Versions();
        Addresses();
        Adapters();
        Disposal();
        DotNetShape();
        PickNetwork();
        Broker();
        Library.SetLogCallback(null);
        Check(lines > 0, "log lines arrived");
        Check(badLines == 0, "every log line is complete");
        Console.WriteLine(s_failures == 0 ? "OK" : "FAILED");
        return s_failures == 0 ? 0 : 1;
    }
}
