"""The Python binding against the built library (ORVANE_LIBRARY) or as installed from a wheel
or a package (ORVANE_EXPECT_PACKAGE_DIR: where the package must come from); the broker tests
run under the project's harness, which sets ORVANE_TEST_BROKER and ORVANE_TEST_DEVICE."""
import asyncio
import enum
import importlib.metadata
import json
import os
import re
import subprocess
import sys
import threading
import time

import pytest

import orvane


def test_the_library_serves_this_binding():
    assert orvane.capi_version() == 2
    assert orvane.version().count(".") == 2


def loaded_libraries():
    with open("/proc/self/maps") as maps:
        return {line.split()[-1] for line in maps if "libOrvaneSDK" in line}


def test_the_package_is_the_installed_one():
    expected = os.environ.get("ORVANE_EXPECT_PACKAGE_DIR")
    if not expected:
        pytest.skip("not run against an installed package")
    package = os.path.dirname(os.path.abspath(orvane.__file__))
    assert package.startswith(os.path.realpath(expected)), package
    assert os.path.exists(os.path.join(package, "py.typed"))
    library = os.environ.get("ORVANE_EXPECT_LIBRARY")  # beside the module in a platform wheel
    if library:
        assert loaded_libraries() == {os.path.join(package, library)}


def test_the_version_is_the_librarys_and_the_installed_metadatas():
    assert orvane.__version__ == orvane.version()
    if os.environ.get("ORVANE_EXPECT_PACKAGE_DIR"):
        # A wheel or the Debian package: installed with its metadata.
        assert importlib.metadata.version("orvane") == orvane.__version__


def test_the_module_shows_its_interface_only():
    shown = {name for name in dir(orvane) if not name.startswith("__")}
    assert shown == set(orvane.__all__)
    assert all(hasattr(orvane, name) for name in orvane.__all__)
    assert "__version__" in dir(orvane)


def header_constants():
    """{(NETWORK|WOL_ROUTE|LOG, NAME): value} of orvane.h's #defines."""
    source = os.environ.get("ORVANE_SOURCE_DIR")
    if not source:
        pytest.skip("no source tree to read orvane.h from")
    with open(os.path.join(source, "include", "orvane.h")) as header:
        text = header.read().replace("\\\n", " ")
    return {(kind, name): int(value) for kind, name, value in re.findall(
        r"#define ORVANE_(NETWORK|WOL_ROUTE|LOG)_(\w+)\s+\(?(-?\d+)\)?", text)}


@pytest.mark.parametrize("kind, enumeration", [("NETWORK", orvane.NetworkType),
                                               ("WOL_ROUTE", orvane.WolRouteState),
                                               ("LOG", orvane.LogLevel)])
def test_the_enumerations_are_the_c_interfaces(kind, enumeration):
    assert issubclass(enumeration, enum.IntEnum)
    constants = {name: value for (k, name), value in header_constants().items() if k == kind}
    assert {member.name: member.value for member in enumeration} == constants
    # A value a newer library may add stays the plain number.
    assert orvane._member(enumeration, 99) == 99 and type(orvane._member(enumeration, 99)) is int
    assert orvane._member(enumeration, list(enumeration)[0].value) is list(enumeration)[0]
    if enumeration is orvane.WolRouteState:  # the older names on WolRoute stay the same
        assert all(getattr(orvane.WolRoute, name) is member
                   for name, member in enumeration.__members__.items())


@pytest.mark.parametrize("ip, valid", [
    ("0.0.0.0", False), ("127.0.0.1", False), ("169.254.10.20", False), ("127.1", False),
    ("0", False), ("127.0.0.2", True), ("169.255.0.1", True), ("192.168.1.5", True),
    ("", True), ("abc", True), ("255.255.255.255", True), (None, False),
])
def test_is_valid_ip_addr(ip, valid):
    assert orvane.is_valid_ip_addr(ip) is valid


def eth0():
    """What `ip -j addr` says of eth0: (mac, first IPv4 address), or None."""
    try:
        shown = json.loads(subprocess.run(["ip", "-j", "addr", "show", "dev", "eth0"],
                                          capture_output=True, check=True, text=True).stdout)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return None
    inet = [a["local"] for a in shown[0].get("addr_info", []) if a.get("family") == "inet"]
    return (shown[0]["address"], inet[0]) if shown and inet else None


def test_the_sdk_lists_eth0_as_ip_shows_it():
    expected = eth0()
    if expected is None:
        pytest.skip("this machine has no eth0 with an IPv4 address")
    with orvane.OrvaneSDK(start_service=False) as sdk:
        networks = sdk.get_network_infos()
    found = [n for n in networks if n.adapter_name == "eth0"]
    assert len(found) == 1, networks
    assert (found[0].mac, found[0].ip, found[0].local_ip) == (expected[0], expected[1],
                                                              expected[1])
    assert found[0].type is orvane.NetworkType.WIRED and found[0].connected


def test_get_networks_holds_what_the_sdk_object_lists():
    everything = orvane.get_networks()
    with orvane.OrvaneSDK(start_service=False) as sdk:
        for network in sdk.get_network_infos():
            assert network in everything.wired + everything.wireless


def test_read_networks_is_what_a_new_object_without_the_service_lists():
    # An adapter that changes between the two reads (another program's) is read again.
    for _ in range(3):
        once = orvane.read_networks()
        with orvane.OrvaneSDK(start_service=False) as sdk:
            fresh = sdk.get_network_infos()
        if once == fresh:
            break
    assert once == fresh


def test_log_lines_reach_the_callback():
    lines = []
    lock = threading.Lock()

    def keep(file, line, function, level, message):
        with lock:
            lines.append((file, function, level, message))

    orvane.set_log_callback(keep)
    try:
        orvane.OrvaneSDK(start_service=False).close()
    finally:
        orvane.set_log_callback(None)
    assert lines
    assert all(file and function and isinstance(level, orvane.LogLevel)
               for file, function, level, _ in lines)


def test_without_the_service_there_is_no_route_to_the_display():
    answers = []
    with orvane.OrvaneSDK(start_service=False) as sdk:
        assert not sdk.set_wake_on_lan_state(True)
        assert not sdk.get_wake_on_lan_state(answers.append)
        assert not sdk.get_wake_on_lan_mac(answers.append)
        with pytest.raises(orvane.NotAcceptedError):
            sdk.get_wake_on_lan_state(1.0)
        with pytest.raises(orvane.NotAcceptedError):
            asyncio.run(sdk.get_wake_on_lan_mac_async(1.0))
        assert sdk.get_wake_on_lan_route() == orvane.WolRoute(orvane.WolRouteState.NONE, False, "")
        assert sdk.get_wake_on_lan_route().state is orvane.WolRouteState.NONE
        sdk.register_network_notify(answers.append)
        sdk.register_network_notify(None)
        assert not sdk.closed
    assert answers == [] and sdk.closed
    sdk.close()  # closing twice is harmless
    assert sdk.get_network_infos() == [] and sdk.networks == []
    assert not sdk.set_wake_on_lan_state(True)


class Answering:
    """Stands in for the library's answer to a waiting call: the answer comes from another
    thread after the call has begun to wait, as the SDK's threads give it."""

    def __init__(self, sdk, answers, value, after=0.05):
        self.sdk, self.answers, self.value, self.after = sdk, answers, value, after

    def __call__(self, handle, trampoline, user):
        def later():
            time.sleep(self.after)
            self.answers.deliver(self.value)
        threading.Thread(target=later).start()
        return orvane.OK


@pytest.mark.parametrize("kind, value, result", [
    ("state", 1, 1), ("state", 0, 0), ("state", -1, TimeoutError),
    ("mac", "00:e0:4c:68:01:02", "00:e0:4c:68:01:02"), ("mac", "", TimeoutError),
])
@pytest.mark.parametrize("form", ["blocking", "asyncio"])
def test_the_waiting_forms_give_the_answer_or_raise(monkeypatch, kind, value, result, form):
    with orvane.OrvaneSDK(start_service=False) as sdk:
        answers = sdk._states if kind == "state" else sdk._macs
        request = "orvane_sdk_get_wol_state" if kind == "state" else "orvane_sdk_get_wol_mac"
        monkeypatch.setattr(orvane._lib, request, Answering(sdk, answers, value))
        method = getattr(sdk, "get_wake_on_lan_" + kind + ("_async" if form == "asyncio" else ""))

        def call():
            return asyncio.run(method(5.0)) if form == "asyncio" else method(5.0)
        if result is TimeoutError:
            with pytest.raises(TimeoutError):
                call()
        else:
            assert call() == result
        assert answers.waiters == []


@pytest.mark.parametrize("form", ["blocking", "asyncio"])
def test_a_wait_without_an_answer_ends_at_its_time_out(monkeypatch, form):
    with orvane.OrvaneSDK(start_service=False) as sdk:
        monkeypatch.setattr(orvane._lib, "orvane_sdk_get_wol_state",
                            lambda handle, trampoline, user: orvane.OK)
        began = time.monotonic()
        with pytest.raises(TimeoutError):
            if form == "asyncio":
                asyncio.run(sdk.get_wake_on_lan_state_async(0.2))
            else:
                sdk.get_wake_on_lan_state(0.2)
        assert 0.2 <= time.monotonic() - began < 3
        assert sdk._states.waiters == []
        # A late answer settles nobody and raises nothing.
        sdk._states.deliver(1)


def test_the_asyncio_loop_runs_while_a_call_waits(monkeypatch):
    ticks = []

    async def main(sdk):
        async def tick():
            while True:
                ticks.append(time.monotonic())
                await asyncio.sleep(0.01)
        ticker = asyncio.ensure_future(tick())
        state = await sdk.get_wake_on_lan_state_async(5.0)
        ticker.cancel()
        return state
    with orvane.OrvaneSDK(start_service=False) as sdk:
        monkeypatch.setattr(orvane._lib, "orvane_sdk_get_wol_state",
                            Answering(sdk, sdk._states, 1, after=0.3))
        assert asyncio.run(main(sdk)) == 1
    assert len(ticks) >= 5


def test_a_callback_of_the_older_form_hears_every_answer_until_the_next_request(monkeypatch):
    heard = []
    with orvane.OrvaneSDK(start_service=False) as sdk:
        monkeypatch.setattr(orvane._lib, "orvane_sdk_get_wol_state",
                            lambda handle, trampoline, user: orvane.OK)
        assert sdk.get_wake_on_lan_state(heard.append)
        sdk._states.deliver(1)
        sdk._states.deliver(0)
        # A waiting request replaces it, as the next accepted request does in the library.
        with pytest.raises(TimeoutError):
            sdk.get_wake_on_lan_state(0.05)
        sdk._states.deliver(1)
    assert heard == [1, 0]


@pytest.mark.parametrize("connected, mode, picked", [
    ((True, True), 0, "wired"),
    ((True, True), 1, "wired"),
    ((False, True), 0, "wireless"),
    ((False, True), 2, None),
    ((False, False), 0, None),
])
def test_get_network_info(connected, mode, picked):
    wired = orvane.NetworkInfo(type=orvane.NetworkType.WIRED, connected=connected[0],
                               mac="wired", gateways=["10.0.0.1"])
    wireless = orvane.NetworkInfo(type=orvane.NetworkType.WIRELESS, connected=connected[1],
                                  mac="wireless")
    chosen = orvane.get_network_info(orvane.NetworkInfoList([wired], [wireless]), mode)
    assert (chosen.mac if chosen else None) == picked


def broker():
    address, device = os.environ.get("ORVANE_TEST_BROKER"), os.environ.get("ORVANE_TEST_DEVICE")
    if not address or not device:
        pytest.skip("no test broker (the project's harness starts one)")
    return address, device


def test_the_session_reads_and_switches_the_display():
    address, device = broker()
    with orvane.WolSession(address, device, "1.0") as session:
        assert session.get_wake_on_lan_state(10) == 1
        session.set_wake_on_lan_state(False, 10)
        assert session.get_wake_on_lan_state(10) == 0

        async def back_on():
            await session.set_wake_on_lan_state_async(True, 10)
            return await session.get_wake_on_lan_state_async(10)
        assert asyncio.run(back_on()) == 1


@pytest.mark.parametrize("form", ["blocking", "asyncio"])
def test_a_session_without_a_broker_times_out(form):
    with orvane.WolSession("127.0.0.1:1", "nobody") as session:
        for call in (lambda: session.set_wake_on_lan_state(True, 0.1),
                     lambda: session.get_wake_on_lan_state(0.1)):
            with pytest.raises(TimeoutError):
                call() if form == "blocking" else asyncio.run(
                    session.get_wake_on_lan_state_async(0.1))
    with pytest.raises(orvane.Error):
        session.get_wake_on_lan_state(0.1)


def test_a_session_tells_its_connection_and_a_refusal():
    address, device = broker()
    cases = [(address, orvane.WolRoute.BROKER_CONNECTED),
             ("127.0.0.1:1", orvane.WolRoute.BROKER_REFUSED)]
    for where, expected in cases:
        with orvane.WolSession(where, device) as session:
            deadline = time.monotonic() + 10
            route = session.get_route()
            while route.state == orvane.WolRoute.BROKER_CONNECTING and time.monotonic() < deadline:
                time.sleep(0.02)
                route = session.get_route()
            assert (route.state, route.v_machine) == (expected, False)
    with pytest.raises(orvane.Error):
        session.get_route()
    with pytest.raises(orvane.Error):
        orvane.WolSession("[::1", device)


def test_closing_a_session_while_another_thread_waits_in_it():
    session = orvane.WolSession("127.0.0.1:1", "nobody")
    outcome = []

    def wait():
        try:
            session.get_wake_on_lan_state(0.5)
        except TimeoutError:
            outcome.append("timed out")
    waiting = threading.Thread(target=wait)
    waiting.start()
    time.sleep(0.1)
    began = time.monotonic()
    session.close()  # returns at once; the session goes when the wait returns
    assert time.monotonic() - began < 0.3 and session.closed
    waiting.join()
    assert outcome == ["timed out"] and session._handle is None
