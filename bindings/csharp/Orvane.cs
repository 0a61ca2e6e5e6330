// OrvaneSDK for .NET: a thin layer over the SDK's C interface (orvane.h), built as Orvane.dll
// (netstandard2.0, in the NuGet package Orvane) or added to a project as this one file. It
// loads OrvaneSDK.dll on Windows and libOrvaneSDK.so.1 on Linux (the runtime package's file:
// through Orvane.dll.config under mono, a DllImport resolver on .NET Core 3 and later), through
// P/Invoke with the C calling convention.
//
// A process loads only a DLL of its own architecture, and an "AnyCPU" program runs 64-bit on a
// 64-bit Windows. To serve both, ship the two zips' bin\ folders (each DLL with its runtime
// DLLs) as runtimes/win-x86/native (OrvaneSDK-VERSION-win32.zip) and runtimes/win-x64/native
// (OrvaneSDK-VERSION-win64.zip): a NuGet package with that layout gives each process its own;
// a program that ships without NuGet copies the folder of its architecture beside itself.
// When the library does not load, the first use of this file throws a TypeInitializationException
// whose inner DllNotFoundException says which architecture the process needs, and why the
// system refused (the loader's own exception is inside that one).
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
    public enum NetworkType { Wired = 0, Wireless = 1, None = 3, Board = -1 }

    public enum LogLevel { Info = 1, Warning = 2, Error = 3 }

    // The route a Wake-on-LAN request takes and its state (ORVANE_WOL_ROUTE_*).
    public enum WolRouteState
    {
        NoRoute = 0,           // not a v machine, no board service
        BoardStarting = 1,     // the board MCU's link is starting
        BoardReady = 2,        // the board MCU's link is up
        BoardFailed = 3,       // it failed to start
        BrokerUnset = 4,       // a v machine before SetMQTTParam
        BrokerConnecting = 5,  // connecting to the broker, or again after a loss
        BrokerConnected = 6,   // connected: requests are taken
        BrokerRefused = 7      // the last attempt failed, or none can be made: see Reason
    }

    // Why a Wake-on-LAN request was not taken.
    public sealed class WolRoute
    {
        public WolRouteState State { get; set; }
        public bool VMachine { get; set; }
        // With BrokerRefused, why, where known; else "".
        public string Reason { get; set; } = "";
    }

    public delegate void LogCallback(string file, int line, string function, LogLevel level,
                                     string message);

    // One adapter, or the board's own network (Type Board).
    public sealed class NetworkInfo
    {
        public uint Index { get; set; }
        public bool Connected { get; set; }
        public bool IsOuterNetcard { get; set; }
        public NetworkType Type { get; set; } = NetworkType.None;
        public string Mac { get; set; } = "";
        public string Ip { get; set; } = "";
        public string LocalIp { get; set; } = "";
        public string AdapterName { get; set; } = "";
        public string Ssid { get; set; } = "";
        public List<string> Gateways { get; set; } = new List<string>();
        public List<string> DhcpServers { get; set; } = new List<string>();

        public override string ToString()
        {
            return Type + " " + AdapterName + " " + Mac + " " + Ip + (Connected ? " up" : " down");
        }
    }

    public sealed class NetworkInfoList
    {
        public List<NetworkInfo> Wired { get; set; } = new List<NetworkInfo>();
        public List<NetworkInfo> Wireless { get; set; } = new List<NetworkInfo>();
    }

    // A hardware device, as the netcards GetNetworks takes.
    public sealed class DeviceInfo
    {
        public string Desc { get; set; } = "";
        public string Hid { get; set; } = "";
        public string FriendlyName { get; set; } = "";
        public string ParentHid { get; set; } = "";
    }

    // The adapter list after a change: wired records first, then wireless ones.
    public sealed class NetworksChangedEventArgs : EventArgs
    {
        public NetworksChangedEventArgs(List<NetworkInfo> networks) { Networks = networks; }
        public List<NetworkInfo> Networks { get; }
    }

    public static class Library
    {
        // The library's version, "1.0.0".
        public static string Version { get { return Native.Text(Native.orvane_version()); } }
        // The version of the C interface the library serves; this file needs 1.
        public static uint CApiVersion { get { return Native.orvane_capi_version(); } }

        static readonly Native.LogFn s_deliverLog = DeliverLog;
        static LogCallback s_log;

        // Installs, or with null removes, the process-wide log callback. It may run on several
        // threads at once.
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

    public static class NetworkUtils
    {
        // False only for 0.0.0.0, 127.0.0.1 and 169.254.0.0/16 (in any form inet_addr reads).
        public static bool IsValidIpAddr(string ip)
        {
            return ip != null && Native.orvane_is_valid_ip_addr(Native.Utf8(ip)) != 0;
        }

        // Appends the PC's usable physical adapters to list; inner and outer may be null.
        public static void GetNetworks(NetworkInfoList list, DeviceInfo inner, DeviceInfo outer)
        {
            using (var innerDevice = new NativeDevice(inner))
            using (var outerDevice = new NativeDevice(outer))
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

        // What new OrvaneSDK(false).GetNetworkInfos() gives at once, read once on the calling
        // thread: no SDK object, no monitor thread.
        public static List<NetworkInfo> ReadNetworkInfosOnce()
        {
            IntPtr found;
            if (Native.orvane_read_networks(out found) != Native.Ok)
            {
                return new List<NetworkInfo>();
            }
            using (var owned = new NetworkListHandle(found)) { return Native.ReadAll(found); }
        }

        // The current network of a list (modes 0 and 1: the first connected wired record, else
        // the last connected wireless one; other modes: the first connected wired one), or
        // null when none is connected.
        public static NetworkInfo GetNetworkInfo(NetworkInfoList list, uint mode)
        {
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

    public sealed class OrvaneSDK : IDisposable
    {
        // The library calls these with a GCHandle of the object's Callbacks as its user pointer;
        // they are static, so they live as long as the process.
        static readonly Native.NetworksFn s_onNetworks = OnNetworks;
        static readonly Native.StateFn s_onState = OnState;
        static readonly Native.MacFn s_onMac = OnMac;

        readonly SdkHandle m_handle;
        readonly Callbacks m_callbacks = new Callbacks();

        public OrvaneSDK(bool startService = true) : this(null, startService) { }

        // notify hears later changes of the list, never the initial one.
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

        public void Dispose() { m_handle.Dispose(); }

        public bool IsDisposed { get { return m_handle.IsClosed; } }

        // Raised on the object's monitor thread when the adapter list changes (never for the
        // initial list). A handler may dispose of the object; it must not wait for the
        // object's threads.
        public event EventHandler<NetworksChangedEventArgs> NetworksChanged
        {
            add
            {
                lock (m_callbacks) { m_callbacks.Changed += value; }
                UpdateNetworkCallback();
            }
            remove
            {
                lock (m_callbacks) { m_callbacks.Changed -= value; }
                UpdateNetworkCallback();
            }
        }

        // The current adapter list: wired records first, then wireless ones.
        public List<NetworkInfo> Networks { get { return GetNetworkInfos(); } }

        public void RegisterNetworkNotify(Action<List<NetworkInfo>> notify)
        {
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

        public void SetMQTTParam(string deviceId, string version, string serverAddress)
        {
            Call(sdk => Native.orvane_sdk_set_mqtt_param(sdk, Native.Utf8(deviceId),
                                                         Native.Utf8(version),
                                                         Native.Utf8(serverAddress)));
        }

        public bool SetWakeOnLanState(bool on)
        {
            return Call(sdk => Native.orvane_sdk_set_wol_state(sdk, on ? 1 : 0)) == Native.Ok;
        }

        // The route the next Wake-on-LAN request takes and its state now; sends nothing.
        // NoRoute once disposed.
        public WolRoute GetWakeOnLanRoute()
        {
            Native.Route route = Native.NewRoute();
            int status = Call(sdk => Native.orvane_sdk_get_wol_route(sdk, ref route));
            return Native.ToWolRoute(status, route);
        }

        // True when the request went out; the state (1 on, 0 off, -1 no answer from the
        // board) comes later through callback, on one of the SDK's threads.
        public bool GetWakeOnLanState(Action<int> callback)
        {
            return callback != null && Ask(m_callbacks.States, callback,
                                           sdk => Native.orvane_sdk_get_wol_state(
                                               sdk, s_onState, m_handle.User));
        }

        // True when callback has been or will be called with the MAC that wakes the display
        // ("" when the board did not answer).
        public bool GetWakeOnLanMac(Action<string> callback)
        {
            return callback != null && Ask(m_callbacks.Macs, callback,
                                           sdk => Native.orvane_sdk_get_wol_mac(
                                               sdk, s_onMac, m_handle.User));
        }

        // The display's Wake-on-LAN state, true for on. Fails with InvalidOperationException
        // when no route took the request, with TimeoutException when the board did not
        // answer; cancelled through cancellationToken (the broker route may never answer).
        public Task<bool> GetWakeOnLanStateAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            return Wait(m_callbacks.States, state => {
                if (state < 0)
                {
                    throw new TimeoutException("the board did not answer");
                }
                return state == 1;
            }, sdk => Native.orvane_sdk_get_wol_state(sdk, s_onState, m_handle.User),
                        cancellationToken);
        }

        // The MAC address that wakes the display; fails as GetWakeOnLanStateAsync does.
        public Task<string> GetWakeOnLanMacAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            return Wait(m_callbacks.Macs, mac => {
                if (mac.Length == 0)
                {
                    throw new TimeoutException("the board did not answer");
                }
                return mac;
            }, sdk => Native.orvane_sdk_get_wol_mac(sdk, s_onMac, m_handle.User),
                        cancellationToken);
        }

        bool Ask<T>(Answers<T> answers, Action<T> callback, Func<IntPtr, int> request)
        {
            Action<T> previous;
            lock (answers) { previous = answers.Callback; answers.Callback = callback; }
            if (Call(request) == Native.Ok)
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
            Action<T> waiter = value => {
                try
                {
                    done.TrySetResult(result(value));
                }
                catch (Exception e)
                {
                    done.TrySetException(e);
                }
            };
            Action<T> previous;
            lock (answers)
            {
                answers.Waiters.Add(waiter);
                // The next accepted request takes the answers from an older callback.
                previous = answers.Callback;
                answers.Callback = null;
            }
            if (Call(request) != Native.Ok)
            {
                lock (answers)
                {
                    answers.Waiters.Remove(waiter);
                    answers.Callback = previous;
                }
                done.SetException(new InvalidOperationException("no route took the request"));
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
            catch (ObjectDisposedException)
            {
                return Native.InvalidArgument;
            }
            finally
            {
                if (added)
                {
                    m_handle.DangerousRelease();
                }
            }
        }

        // The answers of one kind: the callback of the callback form, kept for every later
        // answer until the next request (as the library keeps it), and the waiting tasks, each
        // completed by the next answer.
        sealed class Answers<T>
        {
            public Action<T> Callback;
            public List<Action<T>> Waiters = new List<Action<T>>();

            public void Deliver(T value)
            {
                Action<T> callback;
                List<Action<T>> waiters;
                lock (this)
                {
                    callback = Callback;
                    waiters = Waiters;
                    Waiters = new List<Action<T>>();
                }
                foreach (Action<T> waiter in waiters)
                {
                    waiter(value);
                }
                if (callback != null)
                {
                    callback(value);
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

    // A Wake-on-LAN session with a display's broker, on its own: what a tool on any PC uses.
    public sealed class WolSession : IDisposable
    {
        readonly SessionHandle m_handle;

        // Starts connecting at once; the calls below wait for the connection.
        public WolSession(string serverAddress, string deviceId, string version)
        {
            IntPtr session;
            if (Native.orvane_wol_session_open(Native.Utf8(serverAddress), Native.Utf8(deviceId),
                                               Native.Utf8(version), out session) != Native.Ok)
            {
                session = IntPtr.Zero;
            }
            m_handle = new SessionHandle(session);
        }

        public void Dispose() { m_handle.Dispose(); }

        public bool IsDisposed { get { return m_handle.IsClosed; } }

        // How long the asynchronous calls wait for the connection and the answer.
        public TimeSpan Timeout { get; set; } = TimeSpan.FromSeconds(10);

        // True once the request went out; false when no connection came up in time.
        public bool SetWakeOnLanState(bool on, int timeoutMs)
        {
            return !m_handle.IsInvalid && !m_handle.IsClosed &&
                   Native.orvane_wol_session_set_state(m_handle, on ? 1 : 0,
                                                       (uint)Math.Max(0, timeoutMs)) == Native.Ok;
        }

        // The connection now: BrokerConnecting, BrokerConnected or BrokerRefused with its
        // reason; ObjectDisposedException after Dispose.
        public WolRoute GetRoute()
        {
            if (m_handle.IsClosed)
            {
                throw new ObjectDisposedException("WolSession");
            }
            Native.Route route = Native.NewRoute();
            int status = m_handle.IsInvalid ? Native.InvalidArgument
                                            : Native.orvane_wol_session_get_route(m_handle, ref route);
            return Native.ToWolRoute(status, route);
        }

        // True with the display's answer (1 on, 0 off); false without one in time.
        public bool TryGetWakeOnLanState(int timeoutMs, out int state)
        {
            state = 0;
            return !m_handle.IsInvalid && !m_handle.IsClosed &&
                   Native.orvane_wol_session_get_state(m_handle, (uint)Math.Max(0, timeoutMs),
                                                       out state) == Native.Ok;
        }

        // Sends the switch once connected, waiting on the thread pool; TimeoutException when no
        // connection came up within Timeout, ObjectDisposedException after Dispose.
        public Task SetWakeOnLanStateAsync(bool on, CancellationToken cancellationToken = default(CancellationToken))
        {
            int timeoutMs = TimeoutMs();
            return Run(() => {
                if (!SetWakeOnLanState(on, timeoutMs))
                {
                    ThrowIfDisposed();
                    throw new TimeoutException("no connection to the broker in time");
                }
                return true;
            }, cancellationToken);
        }

        // The display's state, true for on; TimeoutException without a connection or an
        // answer within Timeout. A cancelled call's wait ends on its own, within Timeout.
        public Task<bool> GetWakeOnLanStateAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            int timeoutMs = TimeoutMs();
            return Run(() => {
                int state;
                if (!TryGetWakeOnLanState(timeoutMs, out state))
                {
                    ThrowIfDisposed();
                    throw new TimeoutException("no answer from the display in time");
                }
                return state == 1;
            }, cancellationToken);
        }

        int TimeoutMs() { return (int)Math.Min(int.MaxValue, Math.Max(0, Timeout.TotalMilliseconds)); }

        void ThrowIfDisposed()
        {
            if (m_handle.IsClosed)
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
        public IntPtr Pointer { get; private set; }

        public NativeDevice(DeviceInfo device)
        {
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

        IntPtr Keep(string text)
        {
            byte[] bytes = Native.Utf8(text ?? "");
            IntPtr block = Marshal.AllocHGlobal(bytes.Length);
            m_blocks.Add(block);
            Marshal.Copy(bytes, 0, block, bytes.Length);
            return block;
        }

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
                string where = bits == 64 ? "win64.zip, runtimes/win-x64/native"
                                          : "win32.zip, runtimes/win-x86/native";
                throw new DllNotFoundException(
                    "OrvaneSDK could not be loaded into this " + bits + "-bit process: it needs " +
                        "the " + bits + "-bit library (on Windows OrvaneSDK-VERSION-" + where +
                        ") with its runtime DLLs beside it. " + e.GetType().Name + ": " +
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

        // NUL-terminated UTF-8; null becomes the empty text.
        public static byte[] Utf8(string text)
        {
            return Encoding.UTF8.GetBytes((text ?? "") + "\0");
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

        // Copies info into list; the texts live in unmanaged memory only for the call.
        public static void Add(IntPtr list, bool wireless, NetworkInfo info)
        {
            var blocks = new List<IntPtr>();
            Func<string, IntPtr> keep = text => {
                byte[] bytes = Utf8(text);
                IntPtr block = Marshal.AllocHGlobal(bytes.Length);
                blocks.Add(block);
                Marshal.Copy(bytes, 0, block, bytes.Length);
                return block;
            };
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
