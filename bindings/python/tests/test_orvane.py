"""The Python binding against the built library (ORVANE_LIBRARY); the broker tests run under
the project's harness, which sets ORVANE_TEST_BROKER and ORVANE_TEST_DEVICE."""
import json
import os
import subprocess
import threading

import pytest

import orvane


def test_the_library_serves_this_binding():
    assert orvane.capi_version() == 1
    assert orvane.version().count(".") == 2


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
    assert found[0].type == orvane.NetworkType.WIRED and found[0].connected


def test_get_networks_holds_what_the_sdk_object_lists():
    everything = orvane.get_networks()
    with orvane.OrvaneSDK(start_service=False) as sdk:
        for network in sdk.get_network_infos():
            assert network in everything.wired + everything.wireless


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
    assert all(file and function and level in (1, 2, 3) for file, function, level, _ in lines)


def test_without_the_service_there_is_no_route_to_the_display():
    answers = []
    with orvane.OrvaneSDK(start_service=False) as sdk:
        assert not sdk.set_wake_on_lan_state(True)
        assert not sdk.get_wake_on_lan_state(answers.append)
        assert not sdk.get_wake_on_lan_mac(answers.append)
        sdk.register_network_notify(answers.append)
        sdk.register_network_notify(None)
    assert answers == []
    sdk.close()  # closing twice is harmless
    assert sdk.get_network_infos() == []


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
        assert session.get_wake_on_lan_state(10000) == 1
        assert session.set_wake_on_lan_state(False, 10000)
        assert session.get_wake_on_lan_state(10000) == 0
        assert session.set_wake_on_lan_state(True, 10000)
        assert session.get_wake_on_lan_state(10000) == 1


def test_a_session_without_a_broker_times_out():
    with orvane.WolSession("127.0.0.1:1", "nobody", "1.0") as session:
        assert not session.set_wake_on_lan_state(True, 100)
        assert session.get_wake_on_lan_state(100) is None
