// OrvaneSDK for .NET: a thin layer over the SDK's C interface (orvane.h), built as Orvane.dll
// (netstandard2.0, in the NuGet package Orvane, with its XML documentation Orvane.xml) or added
// to a project as this one file. It loads OrvaneSDK.dll on Windows and libOrvaneSDK.so.1 on
// Linux (the runtime package's file: through Orvane.dll.config under mono, a DllImport resolver
// on .NET Core 3 and later), through P/Invoke with the C calling convention.
//
// A process loads only a DLL of its own architecture, and an "AnyCPU" program runs 64-bit on a
// 64-bit Windows. The NuGet package carries runtimes/win-x86/native, runtimes/win-x64/native and
// runtimes/linux-x64/native: .NET (Core) picks the folder itself; for .NET Framework and mono
// projects the package's build/Orvane.targets copies the folder of the project's platform
// beside the program. A program that ships without NuGet copies the folder of its architecture
// (a zip's bin\ folder on Windows) beside itself.
// When the library does not load, the first use of this file throws a TypeInitializationException
// whose inner DllNotFoundException says which library the process needs, and why the system
// refused (the loader's own exception is inside that one).
//
// Errors: a bad argument (null where a text is required, a text holding NUL, a broker address
// the SDK does not take) throws ArgumentException; any call on a disposed object throws
// ObjectDisposedException; the tasks fail with TimeoutException when no answer came in time and
// with InvalidOperationException when the request was not accepted.
//
// Threads: the callbacks and events run on the SDK's threads (see orvane.h), never on the
// caller's SynchronizationContext; the tasks complete on the thread pool. A callback may
// dispose of the object it came from. After Dispose returns, no callback of that object runs
// any more. Dispose of every OrvaneSDK before the program ends: under mono, an object left to
// the finalizer at exit keeps its monitor thread, which the runtime then waits for once that
// thread has called back into it.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace Orvane
{
    /// <summary>The kind of a network record.</summary>
    public enum NetworkType
    {
        /// <summary>A wired adapter.</summary>
        Wired = 0,
        /// <summary>A wireless adapter.</summary>
        Wireless = 1,
        /// <summary>Neither: a record not yet filled in.</summary>
        None = 3,
        /// <summary>The display board's own network, in place of the PC adapter it serves.</summary>
        Board = -1
    }

    /// <summary>The level of a log line.</summary>
    public enum LogLevel
    {
        /// <summary>What happened, as expected.</summary>
        Info = 1,
        /// <summary>Something failed that the SDK works around or retries.</summary>
        Warning = 2,
        /// <summary>Something failed.</summary>
        Error = 3
    }

    /// <summary>The route a Wake-on-LAN request takes and its state.</summary>
    public enum WolRouteState
    {
        /// <summary>No route: not a v machine, no board service.</summary>
        NoRoute = 0,
        /// <summary>The board MCU's link is starting.</summary>
        BoardStarting = 1,
        /// <summary>The board MCU's link is up.</summary>
        BoardReady = 2,
        /// <summary>The board MCU's link failed to start; it starts again when an MCU is plugged in.</summary>
        BoardFailed = 3,
        /// <summary>A v machine before <see cref="OrvaneSDK.SetMQTTParam"/>.</summary>
        BrokerUnset = 4,
        /// <summary>Connecting to the broker, or again after a loss.</summary>
        BrokerConnecting = 5,
        /// <summary>Connected to the broker: requests are taken.</summary>
        BrokerConnected = 6,
        /// <summary>The last attempt failed (a later one may still connect), or none can be made:
        /// see <see cref="WolRoute.Reason"/>.</summary>
        BrokerRefused = 7
    }

    /// <summary>The route a Wake-on-LAN request would take now, and why one would not be taken.</summary>
    public sealed class WolRoute
    {
        /// <summary>The route and its state.</summary>
        public WolRouteState State { get; set; }
        /// <summary>True when this PC is a v machine (the broker route).</summary>
        public bool VMachine { get; set; }
        /// <summary>With <see cref="WolRouteState.BrokerRefused"/>, why, where known; else "".</summary>
        public string Reason { get; set; } = "";
    }

    /// <summary>Receives the SDK's log lines; it may run on several of the SDK's threads at once.</summary>
    /// <param name="file">The source file that wrote the line, without extension.</param>
    /// <param name="line">Its line number.</param>
    /// <param name="function">The qualified name of the function that wrote it.</param>
    /// <param name="level">The line's level.</param>
    /// <param name="message">The line's text.</param>
    public delegate void LogCallback(string file, int line, string function, LogLevel level,
                                     string message);

    /// <summary>One adapter, or the board's own network (<see cref="NetworkType.Board"/>).</summary>
    public sealed class NetworkInfo
    {
        /// <summary>The adapter's interface index.</summary>
        public uint Index { get; set; }
        /// <summary>True when the adapter is connected.</summary>
        public bool Connected { get; set; }
        /// <summary>True for the PC's outer network card.</summary>
        public bool IsOuterNetcard { get; set; }
        /// <summary>Wired, wireless or the board's network.</summary>
        public NetworkType Type { get; set; } = NetworkType.None;
        /// <summary>The hardware address, as "aa:bb:cc:dd:ee:ff".</summary>
        public string Mac { get; set; } = "";
        /// <summary>The IPv4 address.</summary>
        public string Ip { get; set; } = "";
        /// <summary>The local IPv4 address (the same as <see cref="Ip"/> for a PC adapter).</summary>
        public string LocalIp { get; set; } = "";
        /// <summary>The adapter's name (the interface name, such as "eth0", on Linux).</summary>
        public string AdapterName { get; set; } = "";
        /// <summary>The network's name: the SSID of a wireless network.</summary>
        public string Ssid { get; set; } = "";
        /// <summary>The adapter's IPv4 gateways.</summary>
        public List<string> Gateways { get; set; } = new List<string>();
        /// <summary>The DHCP servers the adapter's addresses came from.</summary>
        public List<string> DhcpServers { get; set; } = new List<string>();

        /// <summary>The type, name, MAC, address and state on one line.</summary>
        /// <returns>"Wired eth0 aa:bb:cc:dd:ee:ff 192.0.2.5 up" and the like.</returns>
        public override string ToString()
        {
            return Type + " " + AdapterName + " " + Mac + " " + Ip + (Connected ? " up" : " down");
        }
    }

    /// <summary>An adapter list split into wired and wireless records.</summary>
    public sealed class NetworkInfoList
    {
        /// <summary>The wired records (and the board's).</summary>
        public List<NetworkInfo> Wired { get; set; } = new List<NetworkInfo>();
        /// <summary>The wireless records.</summary>
        public List<NetworkInfo> Wireless { get; set; } = new List<NetworkInfo>();
    }

    /// <summary>A hardware device, as the netcards <see cref="NetworkUtils.GetNetworks"/> takes.</summary>
    public sealed class DeviceInfo
    {
        /// <summary>The device's description.</summary>
        public string Desc { get; set; } = "";
        /// <summary>Its first hardware id.</summary>
        public string Hid { get; set; } = "";
        /// <summary>Its friendly name.</summary>
        public string FriendlyName { get; set; } = "";
        /// <summary>The instance id of its parent device.</summary>
        public string ParentHid { get; set; } = "";
    }

    /// <summary>The adapter list after a change: wired records first, then wireless ones.</summary>
    public sealed class NetworksChangedEventArgs : EventArgs
    {
        /// <summary>An event's arguments with the new list.</summary>
        /// <param name="networks">The adapter list after the change.</param>
        public NetworksChangedEventArgs(List<NetworkInfo> networks) { Networks = networks; }
        /// <summary>The adapter list after the change.</summary>
        public List<NetworkInfo> Networks { get; }
    }

    /// <summary>The library itself: its versions and the process-wide log callback.</summary>
    public static class Library
    {
        /// <summary>The library's version, "1.0.0".</summary>
        public static string Version { get { return Native.Text(Native.orvane_version()); } }
        /// <summary>The version of the C interface the library serves; this assembly needs 2.</summary>
        public static uint CApiVersion { get { return Native.orvane_capi_version(); } }

        static readonly Native.LogFn s_deliverLog = DeliverLog;
        static LogCallback s_log;

        /// <summary>Installs, or with null removes, the process-wide log callback. It may run on
        /// several threads at once; once this returns, the previous one is not called again.</summary>
        /// <param name="callback">The callback, or null for no log.</param>
        public static void SetLogCallback(LogCallback callback)
        {
            s_log = callback;
            Native.orvane_set_log_callback(callback != null ? s_deliverLog : null, IntPtr.Zero);
        }

        static void DeliverLog(IntPtr user, IntPtr file, int line, IntPtr function, int level,
                               IntPtr message)
        {
            Native.Background();
            LogCallback callback = s_log;
            if (callback != null)
            {
                callback(Native.Text(file), line, Native.Text(function), (LogLevel)level,
                         Native.Text(message));
            }
        }
    }

    /// <summary>The adapter lists read once and the address helpers, without an SDK object.</summary>
    public static class NetworkUtils
    {
        /// <summary>Whether an IPv4 text is a usable address.</summary>
        /// <param name="ip">The address; null is not valid.</param>
        /// <returns>False only for null, 0.0.0.0, 127.0.0.1 and 169.254.0.0/16 (in any form
        /// inet_addr reads).</returns>
        /// <exception cref="ArgumentException"><paramref name="ip"/> holds a NUL.</exception>
        public static bool IsValidIpAddr(string ip)
        {
            return ip != null && Native.orvane_is_valid_ip_addr(Native.Utf8(ip, "ip")) != 0;
        }

        /// <summary>Appends the PC's usable physical adapters to <paramref name="list"/>.</summary>
        /// <param name="list">Receives the wired and the wireless records.</param>
        /// <param name="inner">The inner netcard, or null.</param>
        /// <param name="outer">The outer netcard, or null.</param>
        /// <exception cref="ArgumentNullException"><paramref name="list"/> is null.</exception>
        /// <exception cref="ArgumentException">A text of a device holds a NUL.</exception>
        public static void GetNetworks(NetworkInfoList list, DeviceInfo inner, DeviceInfo outer)
        {
            if (list == null)
            {
                throw new ArgumentNullException("list");
            }
            using (var innerDevice = new NativeDevice(inner, "inner"))
            using (var outerDevice = new NativeDevice(outer, "outer"))
            {
                IntPtr found;
                if (Native.orvane_get_networks(innerDevice.Pointer, outerDevice.Pointer,
                                               out found) != Native.Ok)
                {
                    return;
                }
                using (var owned = new NetworkListHandle(found))
                {
                    int wired = (int)Native.orvane_network_list_wired_count(found);
                    List<NetworkInfo> records = Native.ReadAll(found);
                    for (int i = 0; i < records.Count; ++i)
                    {
                        (i < wired ? list.Wired : list.Wireless).Add(records[i]);
                    }
                }
            }
        }

        /// <summary>What <c>new OrvaneSDK(false).GetNetworkInfos()</c> gives at once, read once on
        /// the calling thread: no SDK object, no monitor thread.</summary>
        /// <returns>Wired records first, then wireless ones; empty when the read failed.</returns>
        public static List<NetworkInfo> ReadNetworkInfosOnce()
        {
            IntPtr found;
            if (Native.orvane_read_networks(out found) != Native.Ok)
            {
                return new List<NetworkInfo>();
            }
            using (var owned = new NetworkListHandle(found)) { return Native.ReadAll(found); }
        }

        /// <summary>The current network of a list.</summary>
        /// <param name="list">The records to choose from.</param>
        /// <param name="mode">0 and 1: the first connected wired record, else the last connected
        /// wireless one; other modes: the first connected wired one.</param>
        /// <returns>One of the list's own records, or null when none is connected.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="list"/> is null.</exception>
        /// <exception cref="ArgumentException">A text of a record holds a NUL.</exception>
        public static NetworkInfo GetNetworkInfo(NetworkInfoList list, uint mode)
        {
            if (list == null)
            {
                throw new ArgumentNullException("list");
            }
            IntPtr created;
            if (Native.orvane_network_list_create(out created) != Native.Ok)
            {
                return null;
            }
            using (var owned = new NetworkListHandle(created))
            {
                var order = new List<NetworkInfo>();
                foreach (NetworkInfo info in list.Wired)
                {
                    order.Add(info);
                    Native.Add(created, false, info);
                }
                foreach (NetworkInfo info in list.Wireless)
                {
                    order.Add(info);
                    Native.Add(created, true, info);
                }
                UIntPtr index;
                if (Native.orvane_get_network_info(created, mode, out index) != Native.Ok)
                {
                    return null;
                }
                return order[(int)index];
            }
        }
    }

    /// <summary>The SDK object: the PC's adapter list with change notification, and the
    /// display's Wake-on-LAN through the board MCU or, on a v machine, the broker.</summary>
    /// <remarks>Dispose of every object before the program ends; every call on a disposed object
    /// throws <see cref="ObjectDisposedException"/>.</remarks>
    public sealed class OrvaneSDK : IDisposable
    {
        // The library calls these with a GCHandle of the object's Callbacks as its user pointer;
        // they are static, so they live as long as the process.
        static readonly Native.NetworksFn s_onNetworks = OnNetworks;
        static readonly Native.StateFn s_onState = OnState;
        static readonly Native.MacFn s_onMac = OnMac;

        readonly SdkHandle m_handle;
        readonly Callbacks m_callbacks = new Callbacks();
        // Set by Dispose at once; the handle counts as closed only once no call holds it.
        volatile bool m_disposed;

        /// <summary>Creates the object: its monitor starts at once.</summary>
        /// <param name="startService">Whether to start the board network service (the board
        /// MCU's route of Wake-on-LAN and the board's network in the list).</param>
        public OrvaneSDK(bool startService = true) : this(null, startService) { }

        /// <summary>Creates the object with a callback for later changes of the list, never
        /// the initial one.</summary>
        /// <param name="notify">Called on the monitor thread with the new list, or null.</param>
        /// <param name="startService">Whether to start the board network service.</param>
        public OrvaneSDK(Action<List<NetworkInfo>> notify, bool startService)
        {
            m_callbacks.Notify = notify;
            m_callbacks.Sender = new WeakReference<OrvaneSDK>(this);
            GCHandle user = GCHandle.Alloc(m_callbacks);
            IntPtr sdk;
            if (Native.orvane_sdk_create(startService ? 1 : 0, notify != null ? s_onNetworks : null,
                                         GCHandle.ToIntPtr(user), out sdk) != Native.Ok)
            {
                sdk = IntPtr.Zero;
            }
            m_handle = new SdkHandle(sdk, user);
        }

        /// <summary>Stops the object and its threads; no callback of it runs once this returns
        /// (except the one calling it). Pending tasks fail with
        /// <see cref="ObjectDisposedException"/>. Calling it again does nothing.</summary>
        public void Dispose()
        {
            m_disposed = true;
            m_handle.Dispose();
            m_callbacks.States.Abandon();
            m_callbacks.Macs.Abandon();
        }

        /// <summary>True once <see cref="Dispose"/> has been called.</summary>
        public bool IsDisposed { get { return m_disposed; } }

        /// <summary>Raised on the object's monitor thread when the adapter list changes (never
        /// for the initial list). A handler may dispose of the object; it must not wait for the
        /// object's threads. Adding a handler to a disposed object throws
        /// <see cref="ObjectDisposedException"/>; removing one never throws.</summary>
        public event EventHandler<NetworksChangedEventArgs> NetworksChanged
        {
            add
            {
                ThrowIfDisposed();
                lock (m_callbacks) { m_callbacks.Changed += value; }
                UpdateNetworkCallback();
            }
            remove
            {
                lock (m_callbacks) { m_callbacks.Changed -= value; }
                if (!IsDisposed)
                {
                    try
                    {
                        UpdateNetworkCallback();
                    }
                    catch (ObjectDisposedException)
                    {
                        // Disposed meanwhile: nothing is called back any more anyway.
                    }
                }
            }
        }

        /// <summary>The current adapter list: wired records first, then wireless ones.</summary>
        /// <exception cref="ObjectDisposedException">The object is disposed.</exception>
        public List<NetworkInfo> Networks { get { return GetNetworkInfos(); } }

        /// <summary>Replaces the callback for later changes of the list.</summary>
        /// <param name="notify">The new callback, or null for none.</param>
        /// <exception cref="ObjectDisposedException">The object is disposed.</exception>
        public void RegisterNetworkNotify(Action<List<NetworkInfo>> notify)
        {
            ThrowIfDisposed();
            lock (m_callbacks) { m_callbacks.Notify = notify; }
            UpdateNetworkCallback();
        }

        // The library hears of the object only while a callback or a handler wants changes.
        void UpdateNetworkCallback()
        {
            bool wanted;
            lock (m_callbacks) { wanted = m_callbacks.Notify != null || m_callbacks.Changed != null; }
            Call(sdk => Native.orvane_sdk_set_network_callback(sdk, wanted ? s_onNetworks : null,
                                                               m_handle.User));
        }

        /// <summary>The current adapter list: wired records first, then wireless ones.</summary>
        /// <returns>A new list of new records.</returns>
        /// <exception cref="ObjectDisposedException">The object is disposed.</exception>
        public List<NetworkInfo> GetNetworkInfos()
        {
            var networks = new List<NetworkInfo>();
            Call(sdk => {
                IntPtr list;
                int status = Native.orvane_sdk_get_networks(sdk, out list);
                if (status == Native.Ok)
                {
                    using (var owned = new NetworkListHandle(list)) { networks = Native.ReadAll(list); }
                }
                return status;
            });
            return networks;
        }

        /// <summary>The broker of a v machine; the first call creates the session, later calls
        /// change nothing. With an address the SDK does not take, the session never connects
        /// (<see cref="GetWakeOnLanRoute"/> says why).</summary>
        /// <param name="deviceId">The display's device id.</param>
        /// <param name="version">The version the requests carry; null counts as "".</param>
        /// <param name="serverAddress">The broker, in the forms <see cref="WolSession"/> takes.</param>
        /// <exception cref="ArgumentNullException"><paramref name="deviceId"/> or
        /// <paramref name="serverAddress"/> is null.</exception>
        /// <exception cref="ArgumentException">A text holds a NUL.</exception>
        /// <exception cref="ObjectDisposedException">The object is disposed.</exception>
        public void SetMQTTParam(string deviceId, string version, string serverAddress)
        {
            byte[] id = Native.Required(deviceId, "deviceId");
            byte[] text = Native.Utf8(version, "version");
            byte[] address = Native.Required(serverAddress, "serverAddress");
            Call(sdk => Native.orvane_sdk_set_mqtt_param(sdk, id, text, address));
        }

        /// <summary>Switches the display's Wake-on-LAN on or off.</summary>
        /// <param name="on">True for on.</param>
        /// <returns>True when a route took the request.</returns>
        /// <exception cref="ObjectDisposedException">The object is disposed.</exception>
        public bool SetWakeOnLanState(bool on)
        {
            return Call(sdk => Native.orvane_sdk_set_wol_state(sdk, on ? 1 : 0)) == Native.Ok;
        }

        /// <summary>The route the next Wake-on-LAN request takes and its state now; sends
        /// nothing.</summary>
        /// <returns>A new record.</returns>
        /// <exception cref="ObjectDisposedException">The object is disposed.</exception>
        public WolRoute GetWakeOnLanRoute()
        {
            Native.Route route = Native.NewRoute();
            int status = Call(sdk => Native.orvane_sdk_get_wol_route(sdk, ref route));
            return Native.ToWolRoute(status, route);
        }

        /// <summary>Asks for the display's Wake-on-LAN state.</summary>
        /// <param name="callback">Called later, on one of the SDK's threads, with the state: 1
        /// on, 0 off, -1 when the board did not answer.</param>
        /// <returns>True when the request went out.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="callback"/> is null.</exception>
        /// <exception cref="ObjectDisposedException">The object is disposed.</exception>
        public bool GetWakeOnLanState(Action<int> callback)
        {
            return Ask(m_callbacks.States, callback, "callback",
                       sdk => Native.orvane_sdk_get_wol_state(sdk, s_onState, m_handle.User));
        }

        /// <summary>Asks for the MAC address that wakes the display.</summary>
        /// <param name="callback">Called, on this thread or one of the SDK's, with the MAC, or ""
        /// when the board did not answer.</param>
        /// <returns>True when <paramref name="callback"/> has been or will be called.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="callback"/> is null.</exception>
        /// <exception cref="ObjectDisposedException">The object is disposed.</exception>
        public bool GetWakeOnLanMac(Action<string> callback)
        {
            return Ask(m_callbacks.Macs, callback, "callback",
                       sdk => Native.orvane_sdk_get_wol_mac(sdk, s_onMac, m_handle.User));
        }

        /// <summary>The display's Wake-on-LAN state, as <see cref="GetWakeOnLanState"/> gives it.</summary>
        /// <param name="cancellationToken">Cancels the wait (the broker route may never answer).</param>
        /// <returns>1 on, 0 off. The task fails with <see cref="InvalidOperationException"/> when
        /// no route took the request, with <see cref="TimeoutException"/> when the board did not
        /// answer, with <see cref="ObjectDisposedException"/> when the object is disposed before
        /// the answer.</returns>
        /// <exception cref="ObjectDisposedException">The object is disposed.</exception>
        public Task<int> GetWakeOnLanStateAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            ThrowIfDisposed();
            return Wait(m_callbacks.States, state => {
                if (state < 0)
                {
                    throw new TimeoutException("the board did not answer");
                }
                return state;
            }, sdk => Native.orvane_sdk_get_wol_state(sdk, s_onState, m_handle.User),
                        cancellationToken);
        }

        /// <summary>The MAC address that wakes the display, as <see cref="GetWakeOnLanMac"/>
        /// gives it.</summary>
        /// <param name="cancellationToken">Cancels the wait.</param>
        /// <returns>The MAC; the task fails as that of <see cref="GetWakeOnLanStateAsync"/>
        /// does.</returns>
        /// <exception cref="ObjectDisposedException">The object is disposed.</exception>
        public Task<string> GetWakeOnLanMacAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            ThrowIfDisposed();
            return Wait(m_callbacks.Macs, mac => {
                if (mac.Length == 0)
                {
                    throw new TimeoutException("the board did not answer");
                }
                return mac;
            }, sdk => Native.orvane_sdk_get_wol_mac(sdk, s_onMac, m_handle.User),
                        cancellationToken);
        }

        void ThrowIfDisposed()
        {
            if (m_disposed)
            {
                throw new ObjectDisposedException("OrvaneSDK");
            }
        }

        bool Ask<T>(Answers<T> answers, Action<T> callback, string name, Func<IntPtr, int> request)
        {
            if (callback == null)
            {
                throw new ArgumentNullException(name);
            }
            ThrowIfDisposed();
            Action<T> previous;
            lock (answers) { previous = answers.Callback; answers.Callback = callback; }
            int status;
            try
            {
                status = Call(request);
            }
            catch (ObjectDisposedException)
            {
                lock (answers) { answers.Callback = previous; }
                throw;
            }
            if (status == Native.Ok)
            {
                return true;
            }
            // Not sent: an earlier request may still be answered, to its own callback.
            lock (answers) { answers.Callback = previous; }
            return false;
        }

        Task<TResult> Wait<T, TResult>(Answers<T> answers, Func<T, TResult> result,
                                       Func<IntPtr, int> request,
                                       CancellationToken cancellationToken)
        {
            // Continuations run on the thread pool, never on the SDK's thread that answered.
            var done = new TaskCompletionSource<TResult>(
                TaskCreationOptions.RunContinuationsAsynchronously);
            if (cancellationToken.IsCancellationRequested)
            {
                done.SetCanceled();
                return done.Task;
            }
            var waiter = new Waiter<T>(value => {
                try
                {
                    done.TrySetResult(result(value));
                }
                catch (Exception e)
                {
                    done.TrySetException(e);
                }
            }, e => done.TrySetException(e));
            Action<T> previous;
            lock (answers)
            {
                answers.Waiters.Add(waiter);
                // The next accepted request takes the answers from an older callback.
                previous = answers.Callback;
                answers.Callback = null;
            }
            int status;
            try
            {
                status = Call(request);
            }
            catch (ObjectDisposedException e)
            {
                status = Native.InvalidArgument;
                done.TrySetException(e);
            }
            if (status != Native.Ok)
            {
                lock (answers)
                {
                    answers.Waiters.Remove(waiter);
                    answers.Callback = previous;
                }
                done.TrySetException(new InvalidOperationException("no route took the request"));
                return done.Task;
            }
            if (cancellationToken.CanBeCanceled)
            {
                CancellationTokenRegistration registration = cancellationToken.Register(() => {
                    lock (answers) { answers.Waiters.Remove(waiter); }
                    done.TrySetCanceled(cancellationToken);
                });
                done.Task.ContinueWith(t => registration.Dispose(), TaskScheduler.Default);
            }
            return done.Task;
        }

        // The handle stays valid for the call even if another thread disposes of the object.
        int Call(Func<IntPtr, int> body)
        {
            bool added = false;
            try
            {
                m_handle.DangerousAddRef(ref added);
                IntPtr sdk = m_handle.DangerousGetHandle();
                return sdk == IntPtr.Zero ? Native.InvalidArgument : body(sdk);
            }
            catch (ObjectDisposedException) when (!added)
            {
                throw new ObjectDisposedException("OrvaneSDK");
            }
            finally
            {
                if (added)
                {
                    m_handle.DangerousRelease();
                }
            }
        }

        // A task waiting for the next answer, or for the object's disposal.
        sealed class Waiter<T>
        {
            public readonly Action<T> Answer;
            public readonly Action<Exception> Fail;
            public Waiter(Action<T> answer, Action<Exception> fail)
            {
                Answer = answer;
                Fail = fail;
            }
        }

        // The answers of one kind: the callback of the callback form, kept for every later
        // answer until the next request (as the library keeps it), and the waiting tasks, each
        // completed by the next answer.
        sealed class Answers<T>
        {
            public Action<T> Callback;
            public List<Waiter<T>> Waiters = new List<Waiter<T>>();

            List<Waiter<T>> TakeWaiters()
            {
                lock (this)
                {
                    List<Waiter<T>> waiters = Waiters;
                    Waiters = new List<Waiter<T>>();
                    return waiters;
                }
            }

            public void Deliver(T value)
            {
                Action<T> callback;
                lock (this) { callback = Callback; }
                foreach (Waiter<T> waiter in TakeWaiters())
                {
                    waiter.Answer(value);
                }
                if (callback != null)
                {
                    callback(value);
                }
            }

            // The object is gone: no answer comes any more.
            public void Abandon()
            {
                foreach (Waiter<T> waiter in TakeWaiters())
                {
                    waiter.Fail(new ObjectDisposedException("OrvaneSDK"));
                }
            }
        }

        sealed class Callbacks
        {
            public Action<List<NetworkInfo>> Notify;
            public EventHandler<NetworksChangedEventArgs> Changed;
            // Weak: the callbacks' GCHandle must not keep an undisposed object from its finalizer.
            public WeakReference<OrvaneSDK> Sender;
            public readonly Answers<int> States = new Answers<int>();
            public readonly Answers<string> Macs = new Answers<string>();
        }

        static Callbacks From(IntPtr user) { return (Callbacks)GCHandle.FromIntPtr(user).Target; }

        static void OnNetworks(IntPtr user, IntPtr list)
        {
            Native.Background();
            Callbacks callbacks = From(user);
            Action<List<NetworkInfo>> notify;
            EventHandler<NetworksChangedEventArgs> changed;
            lock (callbacks)
            {
                notify = callbacks.Notify;
                changed = callbacks.Changed;
            }
            if (notify == null && changed == null)
            {
                return;
            }
            List<NetworkInfo> networks = Native.ReadAll(list);
            if (notify != null)
            {
                notify(networks);
            }
            OrvaneSDK sender;
            if (changed != null && callbacks.Sender.TryGetTarget(out sender))
            {
                changed(sender, new NetworksChangedEventArgs(networks));
            }
        }

        static void OnState(IntPtr user, int state)
        {
            Native.Background();
            From(user).States.Deliver(state);
        }

        static void OnMac(IntPtr user, IntPtr mac)
        {
            Native.Background();
            From(user).Macs.Deliver(Native.Text(mac));
        }

        // Destroys the SDK object, then frees the callbacks' handle: no callback runs after the
        // destruction, except the one that may be disposing of the object right now, which
        // already holds what it needs.
        sealed class SdkHandle : SafeHandle
        {
            GCHandle m_user;

            public SdkHandle(IntPtr sdk, GCHandle user) : base(IntPtr.Zero, true)
            {
                SetHandle(sdk);
                m_user = user;
            }

            public IntPtr User { get { return GCHandle.ToIntPtr(m_user); } }

            public override bool IsInvalid { get { return false; } }

            protected override bool ReleaseHandle()
            {
                if (handle != IntPtr.Zero)
                {
                    Native.orvane_sdk_destroy(handle);
                }
                m_user.Free();
                return true;
            }
        }
    }

    /// <summary>A Wake-on-LAN session with a display's broker, on its own: what a tool on any PC
    /// uses. Every call on a disposed session throws <see cref="ObjectDisposedException"/>.</summary>
    public sealed class WolSession : IDisposable
    {
        readonly SessionHandle m_handle;
        TimeSpan m_timeout = TimeSpan.FromSeconds(10);
        // Set by Dispose at once; the handle counts as closed only once no call holds it.
        volatile bool m_disposed;

        /// <summary>Starts connecting at once; the calls below wait for the connection.</summary>
        /// <param name="serverAddress">"host", "host:port", "tcp://host[:port]" or
        /// "mqtt://host[:port]" (port 1883 when none is given), "ssl://host[:port]" or
        /// "mqtts://host[:port]" over TLS (port 8883); the host is a name, an IPv4 address or an
        /// IPv6 address in brackets ("[::1]:1883").</param>
        /// <param name="deviceId">The display's device id.</param>
        /// <param name="version">The version the requests carry; null counts as "".</param>
        /// <exception cref="ArgumentNullException"><paramref name="serverAddress"/> or
        /// <paramref name="deviceId"/> is null.</exception>
        /// <exception cref="ArgumentException">A text holds a NUL, the address is in none of
        /// these forms, or the device id is one the SDK refuses.</exception>
        /// <exception cref="InvalidOperationException">The SDK could not start the session.</exception>
        public WolSession(string serverAddress, string deviceId, string version)
        {
            byte[] address = Native.Required(serverAddress, "serverAddress");
            byte[] id = Native.Required(deviceId, "deviceId");
            byte[] text = Native.Utf8(version, "version");
            IntPtr session;
            int status = Native.orvane_wol_session_open(address, id, text, out session);
            if (status == Native.InvalidArgument)
            {
                throw new ArgumentException("OrvaneSDK takes no session with the broker address \"" +
                                            serverAddress + "\" and the device id \"" + deviceId +
                                            "\" (see the address forms of serverAddress)");
            }
            if (status != Native.Ok)
            {
                throw new InvalidOperationException("OrvaneSDK could not start the session (status " +
                                                    status + ")");
            }
            m_handle = new SessionHandle(session);
        }

        /// <summary>Closes the connection; it returns at once, whatever the connection is doing.
        /// A blocking call running on another thread ends within its time-out. Calling it again
        /// does nothing.</summary>
        public void Dispose()
        {
            m_disposed = true;
            m_handle.Dispose();
        }

        /// <summary>True once <see cref="Dispose"/> has been called.</summary>
        public bool IsDisposed { get { return m_disposed; } }

        /// <summary>How long the asynchronous calls wait for the connection and the answer; 10 s
        /// unless set.</summary>
        /// <exception cref="ArgumentOutOfRangeException">The value is negative.</exception>
        public TimeSpan Timeout
        {
            get { return m_timeout; }
            set
            {
                if (value < TimeSpan.Zero)
                {
                    throw new ArgumentOutOfRangeException("value", "a time-out is not negative");
                }
                m_timeout = value;
            }
        }

        /// <summary>Sends the switch once connected.</summary>
        /// <param name="on">True for on.</param>
        /// <param name="timeoutMs">How long to wait for the connection, in milliseconds.</param>
        /// <returns>True once the request went out; false when no connection came up in time or
        /// none can come up (see <see cref="GetRoute"/>).</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="timeoutMs"/> is negative.</exception>
        /// <exception cref="ObjectDisposedException">The session is disposed.</exception>
        public bool SetWakeOnLanState(bool on, int timeoutMs)
        {
            return SetState(on, Milliseconds(timeoutMs)) == Native.Ok;
        }

        /// <summary>The connection now: <see cref="WolRouteState.BrokerConnecting"/>,
        /// <see cref="WolRouteState.BrokerConnected"/> or <see cref="WolRouteState.BrokerRefused"/>
        /// with its reason.</summary>
        /// <returns>A new record.</returns>
        /// <exception cref="ObjectDisposedException">The session is disposed.</exception>
        public WolRoute GetRoute()
        {
            ThrowIfDisposed();
            Native.Route route = Native.NewRoute();
            int status = Native.orvane_wol_session_get_route(m_handle, ref route);
            return Native.ToWolRoute(status, route);
        }

        /// <summary>Asks for the display's state and waits for its answer.</summary>
        /// <param name="timeoutMs">How long to wait for the connection and the answer in all, in
        /// milliseconds; 0 sends nothing.</param>
        /// <param name="state">The answer: 1 on, 0 off; 0 without one.</param>
        /// <returns>True with the display's answer; false without one in time.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="timeoutMs"/> is negative.</exception>
        /// <exception cref="ObjectDisposedException">The session is disposed.</exception>
        public bool TryGetWakeOnLanState(int timeoutMs, out int state)
        {
            return GetState(Milliseconds(timeoutMs), out state) == Native.Ok;
        }

        /// <summary>Sends the switch once connected, waiting on the thread pool.</summary>
        /// <param name="on">True for on.</param>
        /// <param name="cancellationToken">Ends the task at once; the wait itself ends within
        /// <see cref="Timeout"/>.</param>
        /// <returns>A task that completes once the request went out, and fails with
        /// <see cref="TimeoutException"/> when no connection came up within
        /// <see cref="Timeout"/>, with <see cref="InvalidOperationException"/> when none can come
        /// up (the broker's certificate was refused), with
        /// <see cref="ObjectDisposedException"/> when the session was disposed meanwhile.</returns>
        /// <exception cref="ObjectDisposedException">The session is disposed.</exception>
        public Task SetWakeOnLanStateAsync(bool on, CancellationToken cancellationToken = default(CancellationToken))
        {
            ThrowIfDisposed();
            uint timeoutMs = TimeoutMs();
            return Run(() => {
                Raise(SetState(on, timeoutMs), "no connection to the broker in time");
                return true;
            }, cancellationToken);
        }

        /// <summary>The display's state, as <see cref="TryGetWakeOnLanState"/> gives it.</summary>
        /// <param name="cancellationToken">Ends the task at once; the wait itself ends within
        /// <see cref="Timeout"/>.</param>
        /// <returns>1 on, 0 off. The task fails with <see cref="TimeoutException"/> without a
        /// connection or an answer within <see cref="Timeout"/>, and otherwise as that of
        /// <see cref="SetWakeOnLanStateAsync"/> does.</returns>
        /// <exception cref="ObjectDisposedException">The session is disposed.</exception>
        public Task<int> GetWakeOnLanStateAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            ThrowIfDisposed();
            uint timeoutMs = TimeoutMs();
            return Run(() => {
                int state;
                Raise(GetState(timeoutMs, out state), "no answer from the display in time");
                return state;
            }, cancellationToken);
        }

        int SetState(bool on, uint timeoutMs)
        {
            ThrowIfDisposed();
            return Native.orvane_wol_session_set_state(m_handle, on ? 1 : 0, timeoutMs);
        }

        int GetState(uint timeoutMs, out int state)
        {
            ThrowIfDisposed();
            state = 0;
            int status = Native.orvane_wol_session_get_state(m_handle, timeoutMs, out state);
            if (status != Native.Ok)
            {
                state = 0;
            }
            return status;
        }

        // The exception a task of this session fails with for a status; a session disposed
        // while waiting says so, whatever the wait returned.
        void Raise(int status, string timedOut)
        {
            ThrowIfDisposed();
            switch (status)
            {
                case Native.Ok:
                    return;
                case Native.Timeout:
                    throw new TimeoutException(timedOut);
                case Native.NotAccepted:
                    string reason = GetRoute().Reason;
                    throw new InvalidOperationException(
                        "no connection to the broker can come up" + (reason.Length > 0 ? ": " + reason : ""));
                default:
                    throw new InvalidOperationException("the request failed (status " + status + ")");
            }
        }

        static uint Milliseconds(int timeoutMs)
        {
            if (timeoutMs < 0)
            {
                throw new ArgumentOutOfRangeException("timeoutMs", "a time-out is not negative");
            }
            return (uint)timeoutMs;
        }

        uint TimeoutMs() { return (uint)Math.Min(uint.MaxValue, m_timeout.TotalMilliseconds); }

        void ThrowIfDisposed()
        {
            if (m_disposed)
            {
                throw new ObjectDisposedException("WolSession");
            }
        }

        // The blocking call on the thread pool; the task ends at cancellation without it.
        static Task<T> Run<T>(Func<T> body, CancellationToken cancellationToken)
        {
            Task<T> work = Task.Run(body);
            if (!cancellationToken.CanBeCanceled)
            {
                return work;
            }
            var done = new TaskCompletionSource<T>(TaskCreationOptions.RunContinuationsAsynchronously);
            CancellationTokenRegistration registration =
                cancellationToken.Register(() => done.TrySetCanceled(cancellationToken));
            work.ContinueWith(t => {
                registration.Dispose();
                if (t.IsFaulted)
                {
                    done.TrySetException(t.Exception.InnerExceptions);
                }
                else
                {
                    done.TrySetResult(t.Result);
                }
            }, TaskScheduler.Default);
            return done.Task;
        }

        sealed class SessionHandle : SafeHandle
        {
            public SessionHandle(IntPtr session) : base(IntPtr.Zero, true) { SetHandle(session); }
            public override bool IsInvalid { get { return handle == IntPtr.Zero; } }
            protected override bool ReleaseHandle()
            {
                Native.orvane_wol_session_close(handle);
                return true;
            }
        }
    }

    sealed class NetworkListHandle : IDisposable
    {
        IntPtr m_list;
        public NetworkListHandle(IntPtr list) { m_list = list; }
        public void Dispose()
        {
            Native.orvane_network_list_free(m_list);
            m_list = IntPtr.Zero;
        }
    }

    // A device record in unmanaged memory for the length of a call; null stays null.
    sealed class NativeDevice : IDisposable
    {
        readonly List<IntPtr> m_blocks = new List<IntPtr>();
        readonly string m_name;
        public IntPtr Pointer { get; private set; }

        public NativeDevice(DeviceInfo device, string name)
        {
            m_name = name;
            if (device == null)
            {
                return;
            }
            var record = new Native.Device();
            record.size = (UIntPtr)Marshal.SizeOf(typeof(Native.Device));
            record.desc = Keep(device.Desc);
            record.hid = Keep(device.Hid);
            record.friendlyName = Keep(device.FriendlyName);
            record.parentHid = Keep(device.ParentHid);
            Pointer = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(Native.Device)));
            m_blocks.Add(Pointer);
            Marshal.StructureToPtr(record, Pointer, false);
        }

        IntPtr Keep(string text) { return Native.Keep(m_blocks, text, m_name); }

        public void Dispose()
        {
            foreach (IntPtr block in m_blocks)
            {
                Marshal.FreeHGlobal(block);
            }
            m_blocks.Clear();
        }
    }

    // Finds the library where DllImport's own probing does not: libOrvaneSDK.so.1, the file of
    // the Linux runtime package and of the NuGet package's linux-x64 assets (without the -dev
    // package there is no libOrvaneSDK.so). Under mono, Orvane.dll.config maps the name instead;
    // on .NET Core 3 and later this installs a DllImport resolver, found by reflection since
    // netstandard2.0 has no such API. Elsewhere it does nothing.
    static class Loader
    {
        public const string Library = "OrvaneSDK";
        const string LinuxFile = "libOrvaneSDK.so.1";
        static MethodInfo s_tryLoad;

        public static void Install()
        {
            Type nativeLibrary = Type.GetType("System.Runtime.InteropServices.NativeLibrary");
            Type resolver = Type.GetType("System.Runtime.InteropServices.DllImportResolver");
            if (nativeLibrary == null || resolver == null)
            {
                return;
            }
            s_tryLoad = nativeLibrary.GetMethod("TryLoad", new[] {
                typeof(string), typeof(Assembly), typeof(DllImportSearchPath?),
                typeof(IntPtr).MakeByRefType() });
            MethodInfo set = nativeLibrary.GetMethod("SetDllImportResolver");
            MethodInfo resolve = typeof(Loader).GetMethod("Resolve",
                                                          BindingFlags.NonPublic | BindingFlags.Static);
            if (s_tryLoad == null || set == null)
            {
                return;
            }
            try
            {
                set.Invoke(null, new object[] { typeof(Loader).Assembly,
                                                Delegate.CreateDelegate(resolver, resolve) });
            }
            catch (TargetInvocationException)
            {
                // The application has set a resolver of its own for this assembly: it decides.
            }
        }

        static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            if (name != Library || Environment.OSVersion.Platform != PlatformID.Unix)
            {
                return IntPtr.Zero;
            }
            // The same probing as DllImport's (the application's folder, the package's native
            // assets, the system's search), for the versioned file.
            var arguments = new object[] { LinuxFile, assembly, searchPath, IntPtr.Zero };
            return (bool)s_tryLoad.Invoke(null, arguments) ? (IntPtr)arguments[3] : IntPtr.Zero;
        }
    }

    static class Native
    {
        const string Lib = Loader.Library;
        public const int Ok = 0;
        public const int InvalidArgument = -1;
        public const int NotAccepted = -2;
        public const int Timeout = -3;
        public const int NotAcknowledged = -6; // sent to the broker, not acknowledged in time

        // Loads the library at once, so that a failure names the architecture this process needs.
        static Native()
        {
            Loader.Install();
            try
            {
                orvane_capi_version();
            }
            catch (Exception e) when (e is DllNotFoundException || e is BadImageFormatException)
            {
                int bits = IntPtr.Size * 8;
                string where = Environment.OSVersion.Platform == PlatformID.Unix
                    ? "libOrvaneSDK.so.1 (the liborvanesdk1 package, or the files of runtimes/linux-x64/native " +
                          "of the NuGet package Orvane beside the program; under mono with " +
                          "Orvane.dll.config beside Orvane.dll)"
                    : "OrvaneSDK.dll with its runtime DLLs beside the program (the files of the bin\\ folder of " +
                          (bits == 64 ? "OrvaneSDK-VERSION-win64.zip, or runtimes\\win-x64\\native"
                                      : "OrvaneSDK-VERSION-win32.zip, or runtimes\\win-x86\\native") +
                          " of the NuGet package Orvane)";
                throw new DllNotFoundException(
                    "OrvaneSDK could not be loaded into this " + bits + "-bit process: it needs " +
                        "the " + bits + "-bit library " + where + ". " + e.GetType().Name + ": " +
                        e.Message,
                    e);
            }
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct Network
        {
            public UIntPtr size;
            public uint index;
            public int connected;
            public int isOuterNetcard;
            public int type;
            public IntPtr mac, ip, localIp, adapterName, ssid;
            public IntPtr gateways;
            public UIntPtr gatewayCount;
            public IntPtr dhcpServers;
            public UIntPtr dhcpServerCount;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct Device
        {
            public UIntPtr size;
            public IntPtr desc, hid, friendlyName, parentHid;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct Route
        {
            public UIntPtr size;
            public int state;
            public int vMachine;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)]
            public byte[] reason;
        }

        public static Route NewRoute()
        {
            var route = new Route();
            route.size = (UIntPtr)Marshal.SizeOf(typeof(Route));
            route.reason = new byte[256];
            return route;
        }

        public static WolRoute ToWolRoute(int status, Route route)
        {
            var result = new WolRoute();
            if (status != Ok)
            {
                return result;
            }
            int length = Array.IndexOf(route.reason, (byte)0);
            result.State = (WolRouteState)route.state;
            result.VMachine = route.vMachine != 0;
            result.Reason = Encoding.UTF8.GetString(route.reason, 0,
                                                    length < 0 ? route.reason.Length : length);
            return result;
        }

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void LogFn(IntPtr user, IntPtr file, int line, IntPtr function,
                                   int level, IntPtr message);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void NetworksFn(IntPtr user, IntPtr list);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void StateFn(IntPtr user, int state);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void MacFn(IntPtr user, IntPtr mac);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr orvane_version();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint orvane_capi_version();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern void orvane_set_log_callback(LogFn callback, IntPtr user);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern UIntPtr orvane_network_list_count(IntPtr list);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern UIntPtr orvane_network_list_wired_count(IntPtr list);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_network_list_get(IntPtr list, UIntPtr i,
                                                         ref Network record);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_network_list_create(out IntPtr list);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_network_list_add(IntPtr list, int wireless,
                                                         ref Network record);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern void orvane_network_list_free(IntPtr list);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_is_valid_ip_addr(byte[] ip);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_get_networks(IntPtr inner, IntPtr outer, out IntPtr list);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_get_network_info(IntPtr list, uint mode,
                                                         out UIntPtr index);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_sdk_create(int startService, NetworksFn onChange,
                                                   IntPtr user, out IntPtr sdk);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern void orvane_sdk_destroy(IntPtr sdk);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_sdk_set_network_callback(IntPtr sdk, NetworksFn onChange,
                                                                 IntPtr user);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_sdk_get_networks(IntPtr sdk, out IntPtr list);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_sdk_set_mqtt_param(IntPtr sdk, byte[] deviceId,
                                                           byte[] version, byte[] serverAddress);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_sdk_set_wol_state(IntPtr sdk, int on);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_sdk_get_wol_state(IntPtr sdk, StateFn callback,
                                                          IntPtr user);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_sdk_get_wol_mac(IntPtr sdk, MacFn callback, IntPtr user);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_wol_session_open(byte[] serverAddress, byte[] deviceId,
                                                         byte[] version, out IntPtr session);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_wol_session_set_state(SafeHandle session, int on,
                                                              uint timeoutMs);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_wol_session_get_state(SafeHandle session, uint timeoutMs,
                                                              out int state);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern void orvane_wol_session_close(IntPtr session);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_read_networks(out IntPtr list);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_sdk_get_wol_route(IntPtr sdk, ref Route route);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_wol_session_get_route(SafeHandle session, ref Route route);

        // The SDK's own threads, some process-wide, enter the runtime through the callbacks;
        // as background threads they do not keep the process from ending.
        public static void Background()
        {
            Thread current = Thread.CurrentThread;
            if (!current.IsBackground)
            {
                current.IsBackground = true;
            }
        }

        // NUL-terminated UTF-8; null becomes the empty text. A NUL inside would cut the text
        // short in the library: another device id, another address.
        public static byte[] Utf8(string text, string name)
        {
            if (text != null && text.IndexOf('\0') >= 0)
            {
                throw new ArgumentException("a text holding NUL cannot be passed to OrvaneSDK", name);
            }
            return Encoding.UTF8.GetBytes((text ?? "") + "\0");
        }

        // The same for a text that must be given.
        public static byte[] Required(string text, string name)
        {
            if (text == null)
            {
                throw new ArgumentNullException(name);
            }
            return Utf8(text, name);
        }

        public static string Text(IntPtr text)
        {
            if (text == IntPtr.Zero)
            {
                return "";
            }
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
            {
                ++length;
            }
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }

        static List<string> Texts(IntPtr texts, UIntPtr count)
        {
            var result = new List<string>();
            for (int i = 0; i < (int)count; ++i)
            {
                result.Add(Text(Marshal.ReadIntPtr(texts, i * IntPtr.Size)));
            }
            return result;
        }

        public static List<NetworkInfo> ReadAll(IntPtr list)
        {
            var records = new List<NetworkInfo>();
            int count = (int)orvane_network_list_count(list);
            for (int i = 0; i < count; ++i)
            {
                var c = new Network();
                c.size = (UIntPtr)Marshal.SizeOf(typeof(Network));
                if (orvane_network_list_get(list, (UIntPtr)i, ref c) != Ok)
                {
                    continue;
                }
                records.Add(new NetworkInfo {
                    Index = c.index,
                    Connected = c.connected != 0,
                    IsOuterNetcard = c.isOuterNetcard != 0,
                    Type = (NetworkType)c.type,
                    Mac = Text(c.mac),
                    Ip = Text(c.ip),
                    LocalIp = Text(c.localIp),
                    AdapterName = Text(c.adapterName),
                    Ssid = Text(c.ssid),
                    Gateways = Texts(c.gateways, c.gatewayCount),
                    DhcpServers = Texts(c.dhcpServers, c.dhcpServerCount),
                });
            }
            return records;
        }

        // A NUL-terminated UTF-8 copy of text in unmanaged memory, freed with blocks.
        public static IntPtr Keep(List<IntPtr> blocks, string text, string name)
        {
            byte[] bytes = Utf8(text, name);
            IntPtr block = Marshal.AllocHGlobal(bytes.Length);
            blocks.Add(block);
            Marshal.Copy(bytes, 0, block, bytes.Length);
            return block;
        }

        // Copies info into list; the texts live in unmanaged memory only for the call.
        public static void Add(IntPtr list, bool wireless, NetworkInfo info)
        {
            var blocks = new List<IntPtr>();
            Func<string, IntPtr> keep = text => Keep(blocks, text, "list");
            Func<List<string>, IntPtr> keepAll = texts => {
                IntPtr array = Marshal.AllocHGlobal(Math.Max(1, texts.Count) * IntPtr.Size);
                blocks.Add(array);
                for (int i = 0; i < texts.Count; ++i)
                {
                    Marshal.WriteIntPtr(array, i * IntPtr.Size, keep(texts[i]));
                }
                return array;
            };
            try
            {
                var c = new Network();
                c.size = (UIntPtr)Marshal.SizeOf(typeof(Network));
                c.index = info.Index;
                c.connected = info.Connected ? 1 : 0;
                c.isOuterNetcard = info.IsOuterNetcard ? 1 : 0;
                c.type = (int)info.Type;
                c.mac = keep(info.Mac);
                c.ip = keep(info.Ip);
                c.localIp = keep(info.LocalIp);
                c.adapterName = keep(info.AdapterName);
                c.ssid = keep(info.Ssid);
                c.gateways = keepAll(info.Gateways);
                c.gatewayCount = (UIntPtr)info.Gateways.Count;
                c.dhcpServers = keepAll(info.DhcpServers);
                c.dhcpServerCount = (UIntPtr)info.DhcpServers.Count;
                orvane_network_list_add(list, wireless ? 1 : 0, ref c);
            }
            finally
            {
                foreach (IntPtr block in blocks)
                {
                    Marshal.FreeHGlobal(block);
                }
            }
        }
    }
}
