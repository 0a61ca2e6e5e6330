// The C# binding against the built library: run under mono by the test harness, which starts a
// broker and a display (ORVANE_TEST_BROKER, ORVANE_TEST_DEVICE). Exit code 0 when every check
// held.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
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

    // The exception an action throws, by name; null when it throws none.
    static string Thrown(Action action)
    {
        try
        {
            action();
            return null;
        }
        catch (Exception e)
        {
            return e.GetType().Name;
        }
    }

    // Every call on a disposed object throws ObjectDisposedException; Dispose again and the
    // removal of a handler do not.
    static void Disposal()
    {
        var sdk = new OrvaneSDK(list => { }, false);
        EventHandler<NetworksChangedEventArgs> handler = (sender, e) => { };
        sdk.NetworksChanged += handler;
        sdk.Dispose();
        sdk.Dispose();
        Check(Thrown(() => sdk.NetworksChanged -= handler) == null, "a handler can be removed");
        var calls = new Dictionary<string, Action> {
            {"GetNetworkInfos", () => sdk.GetNetworkInfos()},
            {"Networks", () => sdk.Networks.ToString()},
            {"RegisterNetworkNotify", () => sdk.RegisterNetworkNotify(list => { })},
            {"NetworksChanged +=", () => sdk.NetworksChanged += handler},
            {"SetMQTTParam", () => sdk.SetMQTTParam("id", "1.0", "127.0.0.1")},
            {"SetWakeOnLanState", () => sdk.SetWakeOnLanState(true)},
            {"GetWakeOnLanState", () => sdk.GetWakeOnLanState(state => { })},
            {"GetWakeOnLanMac", () => sdk.GetWakeOnLanMac(mac => { })},
            {"GetWakeOnLanRoute", () => sdk.GetWakeOnLanRoute()},
            {"GetWakeOnLanStateAsync", () => sdk.GetWakeOnLanStateAsync()},
            {"GetWakeOnLanMacAsync", () => sdk.GetWakeOnLanMacAsync()},
        };
        var session = new WolSession("127.0.0.1:1", "nobody", "1.0");
        session.Dispose();
        session.Dispose();
        int answer;
        calls.Add("WolSession.SetWakeOnLanState", () => session.SetWakeOnLanState(true, 10));
        calls.Add("WolSession.TryGetWakeOnLanState", () => session.TryGetWakeOnLanState(10, out answer));
        calls.Add("WolSession.GetRoute", () => session.GetRoute());
        calls.Add("WolSession.SetWakeOnLanStateAsync", () => session.SetWakeOnLanStateAsync(true));
        calls.Add("WolSession.GetWakeOnLanStateAsync", () => session.GetWakeOnLanStateAsync());
        foreach (var call in calls)
        {
            string thrown = Thrown(call.Value);
            Check(thrown == "ObjectDisposedException", "disposed: " + call.Key + " throws " + thrown);
        }
    }

    // Bad arguments throw ArgumentException (or a subclass) before anything is sent: a text
    // holding NUL would reach the library cut short (another display's id).
    static void Arguments()
    {
        const string broker = "127.0.0.1:1";
        var sdk = new OrvaneSDK(false);
        var session = new WolSession(broker, "nobody", "1.0");
        var cases = new[] {
            new { What = "a null address", Want = "ArgumentNullException",
                  Call = (Action)(() => new WolSession(null, "id", "1.0").Dispose()) },
            new { What = "a null device id", Want = "ArgumentNullException",
                  Call = (Action)(() => new WolSession(broker, null, "1.0").Dispose()) },
            new { What = "an unclosed IPv6 bracket", Want = "ArgumentException",
                  Call = (Action)(() => new WolSession("[::1", "id", "1.0").Dispose()) },
            new { What = "an empty address", Want = "ArgumentException",
                  Call = (Action)(() => new WolSession("", "id", "1.0").Dispose()) },
            new { What = "a port out of range", Want = "ArgumentException",
                  Call = (Action)(() => new WolSession("127.0.0.1:70000", "id", "1.0").Dispose()) },
            new { What = "a device id holding NUL", Want = "ArgumentException",
                  Call = (Action)(() => new WolSession(broker, "victim\0-extra", "1.0").Dispose()) },
            new { What = "an address holding NUL", Want = "ArgumentException",
                  Call = (Action)(() => new WolSession(broker + "\0x", "id", "1.0").Dispose()) },
            new { What = "a version holding NUL", Want = "ArgumentException",
                  Call = (Action)(() => new WolSession(broker, "id", "1.0\0").Dispose()) },
            new { What = "SetMQTTParam: a device id holding NUL", Want = "ArgumentException",
                  Call = (Action)(() => sdk.SetMQTTParam("victim\0-extra", "1.0", broker)) },
            new { What = "SetMQTTParam: a null address", Want = "ArgumentNullException",
                  Call = (Action)(() => sdk.SetMQTTParam("id", "1.0", null)) },
            new { What = "IsValidIpAddr: an address holding NUL", Want = "ArgumentException",
                  Call = (Action)(() => NetworkUtils.IsValidIpAddr("192.0.2.1\0")) },
            new { What = "GetNetworks: a device text holding NUL", Want = "ArgumentException",
                  Call = (Action)(() => NetworkUtils.GetNetworks(new NetworkInfoList(),
                                                                 new DeviceInfo { Hid = "a\0b" }, null)) },
            new { What = "GetNetworkInfo: a record's text holding NUL", Want = "ArgumentException",
                  Call = (Action)(() => {
                      var list = new NetworkInfoList();
                      list.Wired.Add(new NetworkInfo { Mac = "a\0b" });
                      NetworkUtils.GetNetworkInfo(list, 0);
                  }) },
            new { What = "GetNetworks: no list", Want = "ArgumentNullException",
                  Call = (Action)(() => NetworkUtils.GetNetworks(null, null, null)) },
            new { What = "GetWakeOnLanState: no callback", Want = "ArgumentNullException",
                  Call = (Action)(() => sdk.GetWakeOnLanState(null)) },
            new { What = "GetWakeOnLanMac: no callback", Want = "ArgumentNullException",
                  Call = (Action)(() => sdk.GetWakeOnLanMac(null)) },
            new { What = "a negative time-out", Want = "ArgumentOutOfRangeException",
                  Call = (Action)(() => session.SetWakeOnLanState(true, -1)) },
            new { What = "a negative wait", Want = "ArgumentOutOfRangeException",
                  Call = (Action)(() => { int state; session.TryGetWakeOnLanState(-1, out state); }) },
            new { What = "a negative Timeout", Want = "ArgumentOutOfRangeException",
                  Call = (Action)(() => session.Timeout = TimeSpan.FromMilliseconds(-1)) },
        };
        foreach (var c in cases)
        {
            string thrown = Thrown(c.Call);
            Check(thrown == c.Want, c.What + ": " + (thrown ?? "nothing") + " thrown, not " + c.Want);
        }
        Check(Thrown(() => new WolSession(broker, "id", null).Dispose()) == null,
              "a null version counts as the empty one");
        Check(Thrown(() => new WolSession("[::1]:1", "id", "1.0").Dispose()) == null,
              "a bracketed IPv6 address is taken");
        session.Dispose();
        sdk.Dispose();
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

            // The wait itself goes on to its time-out inside the library and holds the session
            // until then: a short one.
            session.Timeout = TimeSpan.FromSeconds(1);
            var cancel = new CancellationTokenSource(50);
            clock.Restart();
            Check(Outcome(session.GetWakeOnLanStateAsync(cancel.Token), 5000) == "TaskCanceledException",
                  "a cancelled wait is cancelled");
            Check(clock.ElapsedMilliseconds < 500, "at once, not at its time-out");

            // Disposed while a wait runs: Dispose returns at once, the wait ends by itself and
            // says the session is gone. It waits behind the cancelled one, and its time-out
            // (which counts its wait for its turn) ends after that one's, so that neither is
            // left in the library when the program ends (mono cannot end a process whose wait
            // it cut off at exit: the session stays open).
            session.Timeout = TimeSpan.FromMilliseconds(1500);
            Task<int> waiting = session.GetWakeOnLanStateAsync();
            Thread.Sleep(50);
            clock.Restart();
            session.Dispose();
            Check(clock.ElapsedMilliseconds < 300, "Dispose does not wait for a wait");
            Check(session.IsDisposed, "the session is disposed at once");
            string outcome = Outcome(waiting, 5000);
            Check(outcome == "ObjectDisposedException", "the wait that was running ends: " + outcome);
        }
    }

    static void RunTool(string tool, string arguments)
    {
        var start = new ProcessStartInfo(tool, arguments) {
            RedirectStandardOutput = true, RedirectStandardError = true, UseShellExecute = false,
        };
        using (Process process = Process.Start(start))
        {
            process.StandardError.ReadToEnd();
            process.WaitForExit();
            Check(process.ExitCode == 0, tool + " " + arguments);
        }
    }

    // A TLS server whose certificate no root of the system signs: no connection can come up,
    // and the tasks say so at once, not at their time-out as if the broker were silent.
    static void RefusedCertificate()
    {
        string dir = Path.Combine(Path.GetTempPath(), "orvane-cs-tls-" + Process.GetCurrentProcess().Id);
        Directory.CreateDirectory(dir);
        string key = Path.Combine(dir, "key.pem");
        string certificate = Path.Combine(dir, "certificate.pem");
        RunTool("openssl", "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 " +
                           "-subj /CN=127.0.0.1 -keyout " + key + " -out " + certificate);
        var free = new TcpListener(IPAddress.Loopback, 0);
        free.Start();
        int port = ((IPEndPoint)free.LocalEndpoint).Port;
        free.Stop();
        var start = new ProcessStartInfo("openssl", "s_server -quiet -accept 127.0.0.1:" + port +
                                                        " -cert " + certificate + " -key " + key) {
            RedirectStandardInput = true, RedirectStandardOutput = true, RedirectStandardError = true,
            UseShellExecute = false,
        };
        using (Process server = Process.Start(start))
        {
            var clock = Stopwatch.StartNew();
            bool listening = false;
            while (!listening && clock.ElapsedMilliseconds < 10000)
            {
                try
                {
                    using (var probe = new TcpClient()) { probe.Connect(IPAddress.Loopback, port); }
                    listening = true;
                }
                catch (SocketException)
                {
                    Thread.Sleep(20);
                }
            }
            Check(listening, "the TLS server listens");
            using (var session = new WolSession("mqtts://127.0.0.1:" + port, "nobody", "1.0"))
            {
                session.Timeout = TimeSpan.FromSeconds(20);
                clock.Restart();
                string outcome = Outcome(session.SetWakeOnLanStateAsync(true), 30000);
                Check(outcome == "InvalidOperationException", "a refused certificate: " + outcome);
                Check(clock.ElapsedMilliseconds < 10000, "at once, not at the time-out");
                Check(Outcome(session.GetWakeOnLanStateAsync(), 30000) == "InvalidOperationException",
                      "the state request is refused too");
                int state;
                Check(!session.TryGetWakeOnLanState(1000, out state), "the blocking form says false");
            }
            server.Kill();
            server.WaitForExit();
        }
        Directory.Delete(dir, true);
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
            // The same through the tasks, with the same answer.
            Check(Outcome(session.SetWakeOnLanStateAsync(true), 15000) == null, "switch it on");
            Task<int> on = session.GetWakeOnLanStateAsync();
            Check(Outcome(on, 15000) == null && on.Result == 1, "it says on");
        }
        // A device id cut at its NUL would be this display's: refused, nothing switched (the
        // harness counts the switches).
        Check(Thrown(() => {
            using (var victim = new WolSession(address, device + "\0-extra", "1.0"))
            {
                victim.SetWakeOnLanState(false, 2000);
            }
        }) == "ArgumentException", "a device id holding NUL is refused");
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
        Arguments();
        DotNetShape();
        RefusedCertificate();
        PickNetwork();
        Broker();
        Library.SetLogCallback(null);
        Check(lines > 0, "log lines arrived");
        Check(badLines == 0, "every log line is complete");
        Console.WriteLine(s_failures == 0 ? "OK" : "FAILED");
        return s_failures == 0 ? 0 : 1;
    }
}
