"""OrvaneSDK for Python: a thin ctypes layer over the SDK's C interface (orvane.h).

The library is found through ORVANE_LIBRARY (a path), else beside this package, else by the
system's search (OrvaneSDK.dll, libOrvaneSDK.so.1). On Windows the DLL must match the
interpreter: a 64-bit Python loads win64\OrvaneSDK.dll beside the package (a 32-bit one
win32\OrvaneSDK.dll), then OrvaneSDK.dll beside it or on the search path. When none loads,
Error names each path tried with the system's reason.

Callbacks run on the SDK's own threads; a callback may close the object it came from. Once
close() has returned, no callback of that object runs any more.
"""

import atexit
import ctypes
import ctypes.util
import os
import sys
import threading
from dataclasses import dataclass, field
from typing import Callable, List, Optional

__all__ = [
    "Error", "NetworkType", "LogLevel", "NetworkInfo", "NetworkInfoList", "DeviceInfo",
    "version", "capi_version", "set_log_callback", "is_valid_ip_addr", "get_networks",
    "get_network_info", "OrvaneSDK", "WolSession",
]

OK = 0
INVALID_ARGUMENT = -1


class NetworkType:
    WIRED = 0
    WIRELESS = 1
    NONE = 3
    BOARD = -1


class LogLevel:
    INFO = 1
    WARNING = 2
    ERROR = 3


class Error(Exception):
    """The library could not be loaded, or refused to create an object."""


@dataclass
class NetworkInfo:
    index: int = 0
    connected: bool = False
    is_outer_netcard: bool = False
    type: int = NetworkType.NONE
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
    raise Error("OrvaneSDK library not loaded into this %d-bit Python (set ORVANE_LIBRARY to the "
                "%d-bit library); tried:\n  %s" % (bits, bits,
                                                   "\n  ".join(text for _, text in reasons)))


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
    callback(file, line, function, level, message), on any of the SDK's threads."""
    global _log_function
    with _log_lock:
        if callback is None:
            _lib.orvane_set_log_callback(_LogFn(), None)
            _log_function = None
            return

        def deliver(_user, file, line, function, level, message):
            callback(_text(file), line, _text(function), level, _text(message))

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
        type=record.type,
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
    """Owns one object of the library: a context manager whose close() frees it once."""

    _handle = None
    _free = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def close(self) -> None:
        handle, self._handle = self._handle, None
        if handle:
            type(self)._free(handle)


class OrvaneSDK(_Owner):
    """The SDK object: its monitor starts at once, and with start_service the board network
    service. Use it as a context manager or call close()."""

    def __init__(self, notify: Optional[Callable[[List[NetworkInfo]], None]] = None,
                 start_service: bool = True):
        self._lock = threading.Lock()
        self._notify = notify
        self._state: Optional[Callable[[int], None]] = None
        self._mac: Optional[Callable[[str], None]] = None
        # Kept alive as long as the object: the library calls them until close() returns.
        self._on_networks = _NetworksFn(self._deliver_networks)
        self._on_state = _StateFn(self._deliver_state)
        self._on_mac = _MacFn(self._deliver_mac)
        handle = ctypes.c_void_p()
        if _lib.orvane_sdk_create(int(start_service),
                                  self._on_networks if notify else _NetworksFn(), None,
                                  ctypes.byref(handle)) != OK:
            raise Error("the SDK object could not be created")
        self._handle = handle

    # close() stops and frees the SDK object; it may be called from its own callbacks.
    _free = staticmethod(_lib.orvane_sdk_destroy)

    def register_network_notify(self, notify: Optional[Callable[[List[NetworkInfo]], None]]):
        with self._lock:
            self._notify = notify
        if self._handle:
            _lib.orvane_sdk_set_network_callback(self._handle,
                                                 self._on_networks if notify else _NetworksFn(),
                                                 None)

    def get_network_infos(self) -> List[NetworkInfo]:
        current = ctypes.c_void_p()
        if not self._handle or _lib.orvane_sdk_get_networks(self._handle,
                                                            ctypes.byref(current)) != OK:
            return []
        try:
            return _read_all(current)
        finally:
            _lib.orvane_network_list_free(current)

    def set_mqtt_param(self, device_id: str, version: str, server_address: str) -> None:
        if self._handle:
            _lib.orvane_sdk_set_mqtt_param(self._handle, _bytes(device_id), _bytes(version),
                                           _bytes(server_address))

    def set_wake_on_lan_state(self, on: bool) -> bool:
        return bool(self._handle) and _lib.orvane_sdk_set_wol_state(self._handle, int(on)) == OK

    def get_wake_on_lan_state(self, callback: Callable[[int], None]) -> bool:
        """True when the request went out; callback(state) follows on an SDK thread."""
        return self._ask("_state", callback, _lib.orvane_sdk_get_wol_state, self._on_state)

    def get_wake_on_lan_mac(self, callback: Callable[[str], None]) -> bool:
        """True when callback(mac) has been or will be called."""
        return self._ask("_mac", callback, _lib.orvane_sdk_get_wol_mac, self._on_mac)

    def _ask(self, slot, callback, request, trampoline) -> bool:
        if not self._handle or callback is None:
            return False
        with self._lock:
            previous = getattr(self, slot)
            setattr(self, slot, callback)
        if request(self._handle, trampoline, None) == OK:
            return True
        # Not sent: an earlier request may still be answered, to its own callback.
        with self._lock:
            setattr(self, slot, previous)
        return False

    def _deliver_networks(self, _user, list_pointer):
        with self._lock:
            notify = self._notify
        if notify:
            notify(_read_all(list_pointer))

    def _deliver_state(self, _user, state):
        with self._lock:
            callback = self._state
        if callback:
            callback(state)

    def _deliver_mac(self, _user, mac):
        with self._lock:
            callback = self._mac
        if callback:
            callback(_text(mac))


class WolSession(_Owner):
    """A Wake-on-LAN session with a display's broker, on its own. Connects in the background;
    the calls wait for the connection up to their time-out."""

    def __init__(self, server_address: str, device_id: str, version: str):
        handle = ctypes.c_void_p()
        if _lib.orvane_wol_session_open(_bytes(server_address), _bytes(device_id),
                                        _bytes(version), ctypes.byref(handle)) != OK:
            raise Error("the session could not be opened")
        self._handle = handle

    _free = staticmethod(_lib.orvane_wol_session_close)

    def set_wake_on_lan_state(self, on: bool, timeout_ms: int) -> bool:
        """True once the request went out; False when no connection came up in time."""
        return bool(self._handle) and _lib.orvane_wol_session_set_state(
            self._handle, int(on), max(0, timeout_ms)) == OK

    def get_wake_on_lan_state(self, timeout_ms: int) -> Optional[int]:
        """The display's answer (1 on, 0 off), or None without one in time."""
        state = ctypes.c_int32()
        if not self._handle or _lib.orvane_wol_session_get_state(
                self._handle, max(0, timeout_ms), ctypes.byref(state)) != OK:
            return None
        return state.value
