r"""OrvaneSDK for Python: a thin ctypes layer over the SDK's C interface (orvane.h).

The library is found through ORVANE_LIBRARY (a path), else beside this package, else by the
system's search (OrvaneSDK.dll, libOrvaneSDK.so.1). On Windows the DLL must match the
interpreter: a 64-bit Python loads win64\OrvaneSDK.dll beside the package (a 32-bit one
win32\OrvaneSDK.dll), then OrvaneSDK.dll beside it or on the search path. When none loads,
the import raises LibraryNotLoadedError (an ImportError, and an orvane.Error), naming each
path tried with the system's reason.

On Linux a user opens the display board's MCU only once its udev rule is installed:
`python3 -m orvane udev` says how.

Callbacks run on the SDK's own threads; a callback may close the object it came from. Once
close() has returned, no callback of that object runs any more. The waiting calls block the
calling thread; their *_async forms wait in asyncio instead.
"""

import asyncio
import atexit
import ctypes
import ctypes.util
import enum
import os
import sys
import threading
from dataclasses import dataclass, field
from typing import Any, Callable, List, Optional, Type, TypeVar, Union

# The package's version, that of the library it comes with (version() is the loaded library's).
__version__ = "1.0.0"

__all__ = [
    "Error", "LibraryNotLoadedError", "NetworkType", "LogLevel", "NetworkInfo",
    "NetworkInfoList", "DeviceInfo", "version", "capi_version", "set_log_callback",
    "is_valid_ip_addr", "get_networks", "get_network_info", "OrvaneSDK", "WolSession",
    "NotAcceptedError", "read_networks", "WolRoute", "WolRouteState",
]


def __dir__() -> List[str]:
    # The interface, not the modules and helpers it is written with.
    return sorted(__all__ + [name for name in globals() if name.startswith("__")])


OK = 0
INVALID_ARGUMENT = -1
NOT_ACKNOWLEDGED = -6  # a broker session's request sent, not acknowledged in time


class NetworkType(enum.IntEnum):
    """NetworkInfo.type: an adapter's kind, or the display board's own network."""
    WIRED = 0
    WIRELESS = 1
    NONE = 3
    BOARD = -1


class LogLevel(enum.IntEnum):
    """The level of a log line."""
    INFO = 1
    WARNING = 2
    ERROR = 3


class WolRouteState(enum.IntEnum):
    """WolRoute.state: the route a Wake-on-LAN request takes, and how it stands."""
    NONE = 0               # no route: not a v machine, no board service
    BOARD_STARTING = 1     # the board MCU's link is starting
    BOARD_READY = 2        # the board MCU's link is up
    BOARD_FAILED = 3       # it failed to start
    BROKER_UNSET = 4       # a v machine before set_mqtt_param
    BROKER_CONNECTING = 5  # connecting to the broker, or again after a loss
    BROKER_CONNECTED = 6   # connected: requests are taken
    BROKER_REFUSED = 7     # the last attempt failed, or none can be made: see reason


_E = TypeVar("_E", bound=enum.IntEnum)


def _member(kind: Type[_E], value: int) -> Union[_E, int]:
    """value as a member of kind; a value a newer library may add stays the plain int."""
    try:
        return kind(value)
    except ValueError:
        return value


class Error(Exception):
    """The library could not be loaded, or refused to create an object."""


class LibraryNotLoadedError(Error, ImportError):
    """No OrvaneSDK library loads into this interpreter: raised by `import orvane`, with each
    path tried and the system's reason."""


class NotAcceptedError(Error):
    """No route took the request: no broker connection, the board link not ready."""


@dataclass
class WolRoute:
    """The route a Wake-on-LAN request takes and its state: why a request was not taken."""
    # The states by their older names, WolRoute.BROKER_CONNECTED and so on.
    NONE = WolRouteState.NONE
    BOARD_STARTING = WolRouteState.BOARD_STARTING
    BOARD_READY = WolRouteState.BOARD_READY
    BOARD_FAILED = WolRouteState.BOARD_FAILED
    BROKER_UNSET = WolRouteState.BROKER_UNSET
    BROKER_CONNECTING = WolRouteState.BROKER_CONNECTING
    BROKER_CONNECTED = WolRouteState.BROKER_CONNECTED
    BROKER_REFUSED = WolRouteState.BROKER_REFUSED

    state: Union[WolRouteState, int] = WolRouteState.NONE
    v_machine: bool = False
    reason: str = ""


def _route(call, function) -> Optional[WolRoute]:
    """call(function, route) read into a WolRoute; None when the object is closed."""
    route = _Route()
    route.size = ctypes.sizeof(_Route)
    result = call(function, ctypes.byref(route))
    if result is None:
        return None
    if result != OK:
        return WolRoute()
    return WolRoute(_member(WolRouteState, route.state), route.v_machine != 0,
                    _text(route.reason))


@dataclass
class NetworkInfo:
    index: int = 0
    connected: bool = False
    is_outer_netcard: bool = False
    type: Union[NetworkType, int] = NetworkType.NONE
    mac: str = ""
    ip: str = ""
    local_ip: str = ""
    adapter_name: str = ""
    ssid: str = ""
    gateways: List[str] = field(default_factory=list)
    dhcp_servers: List[str] = field(default_factory=list)


@dataclass
class NetworkInfoList:
    wired: List[NetworkInfo] = field(default_factory=list)
    wireless: List[NetworkInfo] = field(default_factory=list)


@dataclass
class DeviceInfo:
    desc: str = ""
    hid: str = ""
    friendly_name: str = ""
    parent_hid: str = ""


class _Network(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("index", ctypes.c_uint32),
        ("connected", ctypes.c_int32),
        ("is_outer_netcard", ctypes.c_int32),
        ("type", ctypes.c_int32),
        ("mac", ctypes.c_char_p),
        ("ip", ctypes.c_char_p),
        ("local_ip", ctypes.c_char_p),
        ("adapter_name", ctypes.c_char_p),
        ("ssid", ctypes.c_char_p),
        ("gateways", ctypes.POINTER(ctypes.c_char_p)),
        ("gateway_count", ctypes.c_size_t),
        ("dhcp_servers", ctypes.POINTER(ctypes.c_char_p)),
        ("dhcp_server_count", ctypes.c_size_t),
    ]


class _Route(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("state", ctypes.c_int32),
        ("v_machine", ctypes.c_int32),
        ("reason", ctypes.c_char * 256),
    ]


class _Device(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("desc", ctypes.c_char_p),
        ("hid", ctypes.c_char_p),
        ("friendly_name", ctypes.c_char_p),
        ("parent_hid", ctypes.c_char_p),
    ]


# The C calling convention on every platform: CFUNCTYPE, never WINFUNCTYPE.
_LogFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32,
                          ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p)
_NetworksFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
_StateFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32)
_MacFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)

_P = ctypes.c_void_p
_PP = ctypes.POINTER(ctypes.c_void_p)
_S = ctypes.c_int32
_SIGNATURES = {
    "orvane_version": (ctypes.c_char_p, []),
    "orvane_capi_version": (ctypes.c_uint32, []),
    "orvane_set_log_callback": (None, [_LogFn, _P]),
    "orvane_network_list_count": (ctypes.c_size_t, [_P]),
    "orvane_network_list_wired_count": (ctypes.c_size_t, [_P]),
    "orvane_network_list_get": (_S, [_P, ctypes.c_size_t, ctypes.POINTER(_Network)]),
    "orvane_network_list_create": (_S, [_PP]),
    "orvane_network_list_add": (_S, [_P, ctypes.c_int32, ctypes.POINTER(_Network)]),
    "orvane_network_list_free": (None, [_P]),
    "orvane_is_valid_ip_addr": (ctypes.c_int32, [ctypes.c_char_p]),
    "orvane_get_networks": (_S, [ctypes.POINTER(_Device), ctypes.POINTER(_Device), _PP]),
    "orvane_get_network_info": (_S, [_P, ctypes.c_uint32, ctypes.POINTER(ctypes.c_size_t)]),
    "orvane_sdk_create": (_S, [ctypes.c_int32, _NetworksFn, _P, _PP]),
    "orvane_sdk_destroy": (None, [_P]),
    "orvane_sdk_set_network_callback": (_S, [_P, _NetworksFn, _P]),
    "orvane_sdk_get_networks": (_S, [_P, _PP]),
    "orvane_sdk_set_mqtt_param": (_S, [_P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]),
    "orvane_sdk_set_wol_state": (_S, [_P, ctypes.c_int32]),
    "orvane_sdk_get_wol_state": (_S, [_P, _StateFn, _P]),
    "orvane_sdk_get_wol_mac": (_S, [_P, _MacFn, _P]),
    "orvane_wol_session_open": (_S, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, _PP]),
    "orvane_wol_session_set_state": (_S, [_P, ctypes.c_int32, ctypes.c_uint32]),
    "orvane_wol_session_get_state": (_S, [_P, ctypes.c_uint32, ctypes.POINTER(ctypes.c_int32)]),
    "orvane_wol_session_close": (None, [_P]),
    "orvane_read_networks": (_S, [_PP]),
    "orvane_sdk_get_wol_route": (_S, [_P, ctypes.POINTER(_Route)]),
    "orvane_wol_session_get_route": (_S, [_P, ctypes.POINTER(_Route)]),
}


def _load() -> ctypes.CDLL:
    import struct

    bits = 8 * struct.calcsize("P")
    candidates = []
    if os.environ.get("ORVANE_LIBRARY"):
        candidates.append(os.environ["ORVANE_LIBRARY"])
    here = os.path.dirname(os.path.abspath(__file__))
    if sys.platform == "win32":
        # A process loads only a DLL of its own architecture: the folder of this one's first.
        names = ["OrvaneSDK.dll"]
        candidates.append(os.path.join(here, "win64" if bits == 64 else "win32", names[0]))
    else:
        names = ["libOrvaneSDK.so.1", "libOrvaneSDK.so"]
    candidates += [os.path.join(here, name) for name in names]
    candidates += names
    found = ctypes.util.find_library("OrvaneSDK")
    if found:
        candidates.append(found)
    reasons = []
    for candidate in candidates:
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            # A path that is there but does not load (another architecture, a missing runtime
            # DLL) says why first; names the search did not find follow.
            there = os.path.isabs(candidate) and os.path.exists(candidate)
            text = str(error) if candidate in str(error) else "%s: %s" % (candidate, error)
            reasons.append((not there, text))
            continue
        for name, (result, arguments) in _SIGNATURES.items():
            function = getattr(library, name)
            function.restype = result
            function.argtypes = arguments
        return library
    reasons.sort(key=lambda reason: reason[0])
    raise LibraryNotLoadedError(
        "OrvaneSDK library not loaded into this %d-bit Python (set ORVANE_LIBRARY to the %d-bit "
        "library); tried:\n  %s" % (bits, bits, "\n  ".join(text for _, text in reasons)))


_lib = _load()


def _bytes(text: Optional[str]) -> bytes:
    return (text or "").encode("utf-8")


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


def version() -> str:
    """The library's version, "1.0.0"."""
    return _text(_lib.orvane_version())


def capi_version() -> int:
    """The version of the C interface the library serves; this package needs 1."""
    return _lib.orvane_capi_version()


_log_lock = threading.Lock()
_log_function = None  # keeps the ctypes callback alive while the library may call it


def set_log_callback(callback: Optional[Callable[[str, int, str, int, str], None]]) -> None:
    """Installs (or with None removes) the process-wide log callback:
    callback(file, line, function, level, message), on any of the SDK's threads; level is a
    LogLevel."""
    global _log_function
    with _log_lock:
        if callback is None:
            _lib.orvane_set_log_callback(_LogFn(), None)
            _log_function = None
            return

        def deliver(_user, file, line, function, level, message):
            callback(_text(file), line, _text(function), _member(LogLevel, level),
                     _text(message))

        function = _LogFn(deliver)
        _lib.orvane_set_log_callback(function, None)
        # The previous one is dropped only now: nothing calls it any more.
        _log_function = function


@atexit.register
def _silence_at_exit():
    # The SDK's process-wide threads may log while the interpreter shuts down.
    _lib.orvane_set_log_callback(_LogFn(), None)


def is_valid_ip_addr(ip: str) -> bool:
    """False only for 0.0.0.0, 127.0.0.1 and 169.254.0.0/16 (in any form inet_addr reads)."""
    return ip is not None and _lib.orvane_is_valid_ip_addr(_bytes(ip)) != 0


def _read(list_pointer, i: int) -> NetworkInfo:
    record = _Network(size=ctypes.sizeof(_Network))
    if _lib.orvane_network_list_get(list_pointer, i, ctypes.byref(record)) != OK:
        return NetworkInfo()
    return NetworkInfo(
        index=record.index,
        connected=record.connected != 0,
        is_outer_netcard=record.is_outer_netcard != 0,
        type=_member(NetworkType, record.type),
        mac=_text(record.mac),
        ip=_text(record.ip),
        local_ip=_text(record.local_ip),
        adapter_name=_text(record.adapter_name),
        ssid=_text(record.ssid),
        gateways=[_text(record.gateways[k]) for k in range(record.gateway_count)],
        dhcp_servers=[_text(record.dhcp_servers[k]) for k in range(record.dhcp_server_count)],
    )


def _read_all(list_pointer) -> List[NetworkInfo]:
    return [_read(list_pointer, i) for i in range(_lib.orvane_network_list_count(list_pointer))]


def _device(info: Optional[DeviceInfo]):
    if info is None:
        return None
    return ctypes.byref(_Device(ctypes.sizeof(_Device), _bytes(info.desc), _bytes(info.hid),
                                _bytes(info.friendly_name), _bytes(info.parent_hid)))


def get_networks(inner: Optional[DeviceInfo] = None,
                 outer: Optional[DeviceInfo] = None) -> NetworkInfoList:
    """The PC's usable physical adapters: inner is left out, outer is flagged."""
    found = ctypes.c_void_p()
    result = NetworkInfoList()
    if _lib.orvane_get_networks(_device(inner), _device(outer), ctypes.byref(found)) != OK:
        return result
    try:
        wired = _lib.orvane_network_list_wired_count(found)
        for i, info in enumerate(_read_all(found)):
            (result.wired if i < wired else result.wireless).append(info)
    finally:
        _lib.orvane_network_list_free(found)
    return result


def read_networks() -> List[NetworkInfo]:
    """What OrvaneSDK(start_service=False).get_network_infos() gives at once, read once on the
    calling thread: no SDK object, no monitor thread."""
    found = ctypes.c_void_p()
    if _lib.orvane_read_networks(ctypes.byref(found)) != OK:
        return []
    try:
        return _read_all(found)
    finally:
        _lib.orvane_network_list_free(found)


def _add(list_pointer, wireless: bool, info: NetworkInfo) -> None:
    gateways = (ctypes.c_char_p * max(1, len(info.gateways)))(*map(_bytes, info.gateways))
    dhcp = (ctypes.c_char_p * max(1, len(info.dhcp_servers)))(*map(_bytes, info.dhcp_servers))
    record = _Network(
        ctypes.sizeof(_Network), info.index, int(info.connected), int(info.is_outer_netcard),
        info.type, _bytes(info.mac), _bytes(info.ip), _bytes(info.local_ip),
        _bytes(info.adapter_name), _bytes(info.ssid),
        ctypes.cast(gateways, ctypes.POINTER(ctypes.c_char_p)), len(info.gateways),
        ctypes.cast(dhcp, ctypes.POINTER(ctypes.c_char_p)), len(info.dhcp_servers))
    _lib.orvane_network_list_add(list_pointer, int(wireless), ctypes.byref(record))


def get_network_info(networks: NetworkInfoList, mode: int) -> Optional[NetworkInfo]:
    """The current network: modes 0 and 1 the first connected wired record, else the last
    connected wireless one; other modes only the first connected wired one. None if none."""
    created = ctypes.c_void_p()
    if _lib.orvane_network_list_create(ctypes.byref(created)) != OK:
        return None
    try:
        order = list(networks.wired) + list(networks.wireless)
        for i, info in enumerate(order):
            _add(created, i >= len(networks.wired), info)
        index = ctypes.c_size_t()
        if _lib.orvane_get_network_info(created, mode, ctypes.byref(index)) != OK:
            return None
        return order[index.value]
    finally:
        _lib.orvane_network_list_free(created)


class _Owner:
    """Owns one object of the library: a context manager whose close() frees it once.

    A call in progress on another thread keeps the object: close() then marks it closed, and
    the last call to return frees it, so the library never sees an object used after its
    destruction (a session's waits can last their whole time-out)."""

    _free: Callable[[Any], None]

    def _own(self, handle: ctypes.c_void_p) -> None:
        self._guard = threading.Lock()
        self._users = 0
        self._closing = False
        self._handle: Optional[ctypes.c_void_p] = handle

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_guard", None) is not None:
            self.close()

    @property
    def closed(self) -> bool:
        return self._handle is None or self._closing

    def _enter(self) -> Optional[ctypes.c_void_p]:
        with self._guard:
            if self._handle is None or self._closing:
                return None
            self._users += 1
            return self._handle

    def _leave(self) -> None:
        with self._guard:
            self._users -= 1
            handle = self._take_if_unused()
        if handle:
            type(self)._free(handle)

    def _take_if_unused(self) -> Optional[ctypes.c_void_p]:
        if not self._closing or self._users or self._handle is None:
            return None
        handle, self._handle = self._handle, None
        return handle

    def close(self) -> None:
        with self._guard:
            self._closing = True
            handle = self._take_if_unused()
        if handle:
            type(self)._free(handle)

    def _call(self, function: Callable[..., int], *arguments: Any) -> Optional[int]:
        """function(handle, *arguments), or None once the object is closed."""
        handle = self._enter()
        if handle is None:
            return None
        try:
            return function(handle, *arguments)
        finally:
            self._leave()


class _Waiter:
    """One answer awaited by a thread (event) or a coroutine (future on its loop)."""

    def __init__(self, loop: Optional[asyncio.AbstractEventLoop] = None):
        self.loop = loop
        self.future = loop.create_future() if loop else None
        self.event = threading.Event()
        self.value: Any = None

    def settle(self, value: Any) -> None:
        self.value = value
        self.event.set()
        if self.loop is not None:
            try:
                self.loop.call_soon_threadsafe(self._resolve, value)
            except RuntimeError:
                pass  # the loop has closed: nobody awaits the answer any more

    def _resolve(self, value: Any) -> None:
        if not self.future.done():
            self.future.set_result(value)


class _Answers:
    """The answers of one kind (state or MAC) of an SDK object: the callback of the older,
    callback form (kept for every later answer, as the library keeps it, until the next
    request) and the waiters of the waiting forms, each settled by the next answer."""

    def __init__(self):
        self.lock = threading.Lock()
        self.callback: Optional[Callable[[Any], None]] = None
        self.waiters: List[_Waiter] = []

    def deliver(self, value: Any) -> None:
        with self.lock:
            callback, waiters, self.waiters = self.callback, self.waiters, []
        for waiter in waiters:
            waiter.settle(value)
        if callback:
            callback(value)


NetworksCallback = Callable[[List[NetworkInfo]], None]


class OrvaneSDK(_Owner):
    """The SDK object: its monitor starts at once, and with start_service the board network
    service. Use it as a context manager or call close().

    notify(networks) runs on the object's monitor thread when the adapter list changes (never
    for the initial list); Wake-on-LAN answers come on the MQTT library's or the board link's
    threads. A callback may close the object; it must not wait for the object's own threads."""

    def __init__(self, notify: Optional[NetworksCallback] = None, start_service: bool = True):
        self._notify_lock = threading.Lock()
        self._notify = notify
        self._states = _Answers()
        self._macs = _Answers()
        # Kept alive as long as the object: the library calls them until close() returns.
        self._on_networks = _NetworksFn(self._deliver_networks)
        self._on_state = _StateFn(lambda _user, state: self._states.deliver(state))
        self._on_mac = _MacFn(lambda _user, mac: self._macs.deliver(_text(mac)))
        handle = ctypes.c_void_p()
        if _lib.orvane_sdk_create(int(start_service),
                                  self._on_networks if notify else _NetworksFn(), None,
                                  ctypes.byref(handle)) != OK:
            raise Error("the SDK object could not be created")
        self._own(handle)

    # close() stops and frees the SDK object; it may be called from its own callbacks.
    _free = staticmethod(_lib.orvane_sdk_destroy)

    def register_network_notify(self, notify: Optional[NetworksCallback]) -> None:
        """Replaces the change callback (None switches it off); when this returns the previous
        one is no longer running, unless it is the caller."""
        with self._notify_lock:
            self._notify = notify
        self._call(_lib.orvane_sdk_set_network_callback,
                   self._on_networks if notify else _NetworksFn(), None)

    def get_network_infos(self) -> List[NetworkInfo]:
        """The current adapter list: wired records first, then wireless ones."""
        current = ctypes.c_void_p()
        if self._call(_lib.orvane_sdk_get_networks, ctypes.byref(current)) != OK:
            return []
        try:
            return _read_all(current)
        finally:
            _lib.orvane_network_list_free(current)

    @property
    def networks(self) -> List[NetworkInfo]:
        """The current adapter list, as get_network_infos() gives it."""
        return self.get_network_infos()

    def set_mqtt_param(self, device_id: str, version: str, server_address: str) -> None:
        """The broker of a v machine; the first call creates the session, later ones change
        nothing."""
        self._call(_lib.orvane_sdk_set_mqtt_param, _bytes(device_id), _bytes(version),
                   _bytes(server_address))

    def set_wake_on_lan_state(self, on: bool) -> bool:
        """True when a route took the request."""
        return self._call(_lib.orvane_sdk_set_wol_state, int(on)) == OK

    def get_wake_on_lan_route(self) -> WolRoute:
        """The route the next Wake-on-LAN request takes and its state now; sends nothing.
        WolRoute.NONE once closed."""
        return _route(self._call, _lib.orvane_sdk_get_wol_route) or WolRoute()

    def get_wake_on_lan_state(
            self, timeout: Union[float, Callable[[int], None]] = 10.0) -> Union[int, bool]:
        """The display's Wake-on-LAN state, 1 on or 0 off, waiting up to timeout seconds.
        Raises TimeoutError without an answer in time (the board's -1 included) and
        NotAcceptedError when no route took the request.

        Given a callable instead, the older form: True when the request went out, and
        callback(state) follows on an SDK thread (-1 when the board did not answer)."""
        if callable(timeout):
            return self._ask_with_callback(self._states, timeout, _lib.orvane_sdk_get_wol_state,
                                           self._on_state)
        state = self._wait(self._states, _lib.orvane_sdk_get_wol_state, self._on_state, timeout)
        if state == -1:
            raise TimeoutError("the board did not answer")
        return state

    def get_wake_on_lan_mac(
            self, timeout: Union[float, Callable[[str], None]] = 10.0) -> Union[str, bool]:
        """The MAC address that wakes the display, waiting up to timeout seconds; raises as
        get_wake_on_lan_state does. Given a callable, the older form: True when callback(mac)
        has been or will be called ("" when the board did not answer)."""
        if callable(timeout):
            return self._ask_with_callback(self._macs, timeout, _lib.orvane_sdk_get_wol_mac,
                                           self._on_mac)
        mac = self._wait(self._macs, _lib.orvane_sdk_get_wol_mac, self._on_mac, timeout)
        if not mac:
            raise TimeoutError("the board did not answer")
        return mac

    async def get_wake_on_lan_state_async(self, timeout: float = 10.0) -> int:
        """get_wake_on_lan_state(timeout) for asyncio: the loop goes on while it waits."""
        state = await self._wait_async(self._states, _lib.orvane_sdk_get_wol_state,
                                       self._on_state, timeout)
        if state == -1:
            raise TimeoutError("the board did not answer")
        return state

    async def get_wake_on_lan_mac_async(self, timeout: float = 10.0) -> str:
        """get_wake_on_lan_mac(timeout) for asyncio."""
        mac = await self._wait_async(self._macs, _lib.orvane_sdk_get_wol_mac, self._on_mac,
                                     timeout)
        if not mac:
            raise TimeoutError("the board did not answer")
        return mac

    def _ask_with_callback(self, answers: _Answers, callback, request, trampoline) -> bool:
        with answers.lock:
            previous, answers.callback = answers.callback, callback
        if self._call(request, trampoline, None) == OK:
            return True
        # Not sent: an earlier request may still be answered, to its own callback.
        with answers.lock:
            answers.callback = previous
        return False

    def _send(self, answers: _Answers, waiter: _Waiter, request, trampoline) -> None:
        with answers.lock:
            answers.waiters.append(waiter)
            previous, answers.callback = answers.callback, None
        if self._call(request, trampoline, None) == OK:
            return
        with answers.lock:
            if waiter in answers.waiters:
                answers.waiters.remove(waiter)
            answers.callback = previous
        raise NotAcceptedError("no route took the request")

    def _forget(self, answers: _Answers, waiter: _Waiter) -> None:
        with answers.lock:
            if waiter in answers.waiters:
                answers.waiters.remove(waiter)

    def _wait(self, answers: _Answers, request, trampoline, timeout: float):
        waiter = _Waiter()
        self._send(answers, waiter, request, trampoline)
        if not waiter.event.wait(max(0.0, timeout)):
            self._forget(answers, waiter)
            raise TimeoutError("no answer within %g s" % timeout)
        return waiter.value

    async def _wait_async(self, answers: _Answers, request, trampoline, timeout: float):
        waiter = _Waiter(asyncio.get_running_loop())
        self._send(answers, waiter, request, trampoline)
        try:
            return await asyncio.wait_for(asyncio.shield(waiter.future), max(0.0, timeout))
        except asyncio.TimeoutError:
            raise TimeoutError("no answer within %g s" % timeout) from None
        finally:
            self._forget(answers, waiter)

    def _deliver_networks(self, _user, list_pointer) -> None:
        with self._notify_lock:
            notify = self._notify
        if notify:
            notify(_read_all(list_pointer))


class WolSession(_Owner):
    """A Wake-on-LAN session with a display's broker, on its own. Connects in the background;
    the calls wait for the connection within their time-out, in seconds. Use it as a context
    manager or call close()."""

    def __init__(self, server_address: str, device_id: str, version: str = "1.0"):
        handle = ctypes.c_void_p()
        if _lib.orvane_wol_session_open(_bytes(server_address), _bytes(device_id),
                                        _bytes(version), ctypes.byref(handle)) != OK:
            raise Error("the session could not be opened")
        self._own(handle)

    _free = staticmethod(_lib.orvane_wol_session_close)

    def set_wake_on_lan_state(self, on: bool, timeout: float = 10.0) -> None:
        """Sends the switch once connected; TimeoutError when no connection came up in time."""
        result = self._call(_lib.orvane_wol_session_set_state, int(on), _milliseconds(timeout))
        if result is None:
            raise Error("the session is closed")
        if result != OK:
            raise TimeoutError("no connection to the broker within %g s" % timeout)

    def get_wake_on_lan_state(self, timeout: float = 10.0) -> int:
        """The display's answer, 1 on or 0 off; TimeoutError without a connection or an
        answer in time."""
        state = ctypes.c_int32()
        result = self._call(_lib.orvane_wol_session_get_state, _milliseconds(timeout),
                            ctypes.byref(state))
        if result is None:
            raise Error("the session is closed")
        if result != OK:
            raise TimeoutError("no answer from the display within %g s" % timeout)
        return state.value

    def get_route(self) -> WolRoute:
        """The connection now: WolRoute.BROKER_CONNECTING, BROKER_CONNECTED or BROKER_REFUSED
        with its reason."""
        route = _route(self._call, _lib.orvane_wol_session_get_route)
        if route is None:
            raise Error("the session is closed")
        return route

    async def set_wake_on_lan_state_async(self, on: bool, timeout: float = 10.0) -> None:
        """set_wake_on_lan_state for asyncio: waits on a worker thread, not on the loop."""
        await asyncio.get_running_loop().run_in_executor(None, self.set_wake_on_lan_state, on,
                                                         timeout)

    async def get_wake_on_lan_state_async(self, timeout: float = 10.0) -> int:
        """get_wake_on_lan_state for asyncio: waits on a worker thread, not on the loop."""
        return await asyncio.get_running_loop().run_in_executor(None,
                                                                self.get_wake_on_lan_state,
                                                                timeout)


def _milliseconds(seconds: float) -> int:
    return min(0xFFFFFFFF, max(0, int(seconds * 1000)))
