"""The network daemon's side of a protocol handler, as the stand-in runner
plays it: only the options a handler declares reach it, with their types,
and its reports decide the interface state."""
import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))

HANDLER = r'''#!/bin/sh
. /lib/netifd/netifd-proto.sh
init_proto "$@"

proto_probe_init_config() {
	proto_config_add_string apn
	proto_config_add_int mtu
	proto_config_add_boolean autoconnect
	proto_config_add_array dns
	proto_config_add_defaults
}

proto_probe_setup() {
	local keys
	json_get_keys keys
	echo "keys: $keys"
	echo "ifname: $2"
	json_get_vars apn mtu autoconnect
	json_get_type t mtu
	echo "apn=$apn mtu=$mtu/$t autoconnect=$autoconnect"
	[ "$apn" = fail ] && { proto_notify_error "$1" PROBE_FAILED; proto_block_restart "$1"; return 1; }
	proto_init_update "probe0" 1
	proto_add_ipv4_address 10.1.2.3 24
	proto_add_ipv4_route 0.0.0.0 0 10.1.2.1
	proto_add_dns_server 10.1.2.53
	proto_add_data
	json_add_string session 77
	proto_close_data
	proto_send_update "$1"
}

proto_probe_teardown() {
	local session
	proto_get_data session session
	echo "teardown of session $session"
	proto_init_update "*" 0
	proto_send_update "$1"
}

add_protocol probe
'''


def run(tree, work, network, cmd):
    os.makedirs(os.path.join(tree, "lib/netifd/proto"), exist_ok=True)
    with open(os.path.join(tree, "lib/netifd/proto/probe.sh"), "w") as f:
        f.write(HANDLER)
    with open(os.path.join(tree, "etc/config/network"), "w") as f:
        f.write(network)
    p = subprocess.run([os.path.join(HERE, "board-root"), tree, work, cmd],
                       capture_output=True, text=True, timeout=60)
    notify = os.path.join(work, "qmi/netifd/WAN9.notify")
    reports = [json.loads(l) for l in open(notify)] if os.path.exists(notify) else []
    return p.returncode, p.stdout + p.stderr, reports


NETWORK = """
config interface 'WAN9'
	option proto 'probe'
	option apn '%s'
	option mtu '1400'
	option autoconnect 'yes'
	list dns '1.1.1.1'
	list dns '9.9.9.9'
	option secret 'not declared'
	option metric '5'
"""


def test_declared_options_and_reports(tree, tmp_path):
    rc, out, reports = run(tree, str(tmp_path), NETWORK % "internet",
                           "netifd-proto-run setup WAN9 && netifd-proto-run teardown WAN9")
    assert rc == 0, out
    keys = [l for l in out.splitlines() if "keys: " in l][0].split("keys: ")[1].split()
    assert sorted(keys) == ["apn", "autoconnect", "dns", "metric", "mtu"]
    assert "apn=internet mtu=1400/int autoconnect=1" in out
    # A protocol with a device of its own gets the configured one (none here).
    assert [l.split("): ", 1)[1] for l in out.splitlines() if "ifname:" in l] == ["ifname: "]
    assert "interface WAN9: up" in out
    up = reports[0]
    assert up["action"] == 0 and up["link-up"] is True and up["ifname"] == "probe0"
    assert up["ipaddr"] == [{"ipaddr": "10.1.2.3", "mask": "24"}]
    assert up["routes"] == [{"target": "0.0.0.0", "netmask": "0", "gateway": "10.1.2.1"}]
    assert up["dns"] == ["10.1.2.53"]
    assert up["interface"] == "WAN9"
    # Teardown reads back the data the set-up reported.
    assert "teardown of session 77" in out
    assert reports[-1]["link-up"] is False
    assert "interface WAN9: down" in out


def test_error_report(tree, tmp_path):
    rc, out, reports = run(tree, str(tmp_path), NETWORK % "fail", "netifd-proto-run setup WAN9")
    assert rc == 1
    assert [r["action"] for r in reports] == [3, 4]
    assert reports[0]["error"] == ["PROBE_FAILED"]
    assert "interface WAN9: down (error: PROBE_FAILED)" in out


def test_unknown_interface_or_protocol(tree, tmp_path):
    rc, out, _ = run(tree, str(tmp_path), NETWORK % "x",
                     "netifd-proto-run setup NOPE; echo rc=$?; uci set network.WAN9.proto='../x'; "
                     "netifd-proto-run setup WAN9; echo rc=$?")
    assert "no interface NOPE" in out and "bad proto" in out
    assert out.count("rc=1") == 2
