"""The value checks of /lib/functions/value_checks.sh, a table of good and bad
values per check, run under busybox's shell as the router runs them (with
file name expansion off, as the generator calls them)."""

import os
import subprocess

import pytest

from fwtest import rig

LIBRARY = os.path.join(rig.TOP, "ipsec", "files", "lib", "functions", "value_checks.sh")

# Runs CHECK on each case: "COUNT ARG..." in the arguments; prints, for each,
# the exit status and what the check printed, NUL-terminated.
RUNNER = r"""
set -f
. "$1"
check="$2"
shift 2
subnets() { local words; normalise_subnets words "$1" && printf '%s' "$words"; }
while [ $# -gt 0 ]; do
	count="$1"
	shift
	case "$count" in
		1) out="$("$check" "$1")" ;;
		2) out="$("$check" "$1" "$2")" ;;
		*) out="$("$check" "$@")" ;;
	esac
	printf '%s %s\0' "$?" "$out"
	shift "$count"
done
"""

# A case is a value (or a tuple of arguments) and what the check gives:
# True/False for a check, the printed text or None (fails) for a normaliser.
TABLE = {
    "is_uint": [
        ("0", True), ("7", True), ("00012", True), ("12345678901234567890", True),
        ("", False), ("-1", False), ("+1", False), ("1.0", False), (" 1", False), ("1 ", False), ("1e3", False),
        # With a maximum: at most five digits, at most the maximum.
        (("59", "59"), True), (("60", "59"), False), (("00059", "59"), True), (("000059", "59"), False),
        (("0", "23"), True), (("1440", "1440"), True), (("99999", "1440"), False),
        (("99999999999999999999", "1440"), False), (("", "59"), False), (("x", "59"), False),
    ],
    "is_name": [
        ("lan", True), ("LTE1", True), ("office_c", True), ("_", True), ("0", True),
        ("", False), ("a-b", False), ("a.b", False), ("a b", False), ("a\nb", False), ("*", False), ("\u00e9", False),
    ],
    "is_one_of": [
        (("add", "start", "add", "route"), True), (("route", "start", "add", "route"), True),
        (("ad", "start", "add", "route"), False), (("", "start"), False), (("start start", "start"), False),
        (("yes",), False),
    ],
    "is_ipv4": [
        ("0.0.0.0", True), ("255.255.255.255", True), ("192.168.1.1", True), ("010.1.1.1", True),
        ("256.1.1.1", False), ("1.2.3", False), ("1.2.3.4.5", False), ("1..2.3", False), (".1.2.3", False),
        ("1.2.3.", False), ("0255.1.1.1", False), ("1.2.3.a", False), ("", False), ("1.2.3.4/24", False),
        (" 1.2.3.4", False),
    ],
    "is_ipv6": [
        ("::", True), ("2001:db8::1", True), ("::ffff:1.2.3.4", True), ("FE80::1", True),
        ("2001:db8::g", False), ("1.2.3.4", False), ("", False), ("fe80::1%eth0", False), ("[::1]", False),
    ],
    "is_address": [
        ("192.0.2.1", True), ("::1", True), ("vpn.example", False), ("", False),
    ],
    "mask_prefix_length": [
        ("255.255.255.0", "24"), ("255.255.255.255", "32"), ("0.0.0.0", "0"), ("255.255.128.0", "17"),
        ("254.0.0.0", "7"), ("255.255.252.0", "22"), ("255.248.0.0", "13"), ("255.255.255.192", "26"),
        ("255.0.255.0", None), ("255.255.255.1", None), ("128.255.0.0", None), ("24", None), ("255.255.255", None),
    ],
    "strip_leading_zeros": [
        ("024", "24"), ("0", "0"), ("000", "0"), ("10", "10"), ("", ""),
    ],
    "normalise_subnet": [
        ("10.0.0.0/24", "10.0.0.0/24"), ("10.0.0.0/024", "10.0.0.0/24"), ("10.0.0.0/255.255.0.0", "10.0.0.0/16"),
        ("10.0.0.1", "10.0.0.1"), ("0.0.0.0/0", "0.0.0.0/0"), ("192.168.1.1/32", "192.168.1.1/32"),
        ("10.0.0.0/0000000000032", "10.0.0.0/32"), ("2001:db8::/64", "2001:db8::/64"),
        ("2001:db8::/0128", "2001:db8::/128"), ("2001:db8::1", "2001:db8::1"),
        ("10.0.0.0/33", None), ("10.0.0.0/255.0.255.0", None), ("10.0.0.0/", None), ("10.0.0.0/x", None),
        ("2001:db8::/129", None), ("2001:db8::/255.255.0.0", None), ("host/24", None), ("300.0.0.0/8", None),
        ("1.2.3.4/24/8", None), ("*", None), ("", None),
    ],
    "subnets": [
        ("10.0.0.0/24 10.1.0.0/255.255.0.0", "10.0.0.0/24 10.1.0.0/16"), ("", ""), ("  10.0.0.1  ", "10.0.0.1"),
        ("10.0.0.0/24 bad", None), ("*", None),
    ],
    "is_source_ip": [
        ("%config", True), ("%config4", True), ("%config6", True), ("10.0.0.1", True),
        ("10.77.0.0/255.255.255.0", True),
        ("%any", False), ("%config7", False), ("", False), ("pool", False),
    ],
    "normalise_source_ip": [
        ("", ""), ("%config", "%config"), ("%config6", "%config6"), ("10.0.1.0/255.255.255.0", "10.0.1.0/24"),
        ("bad", None),
    ],
    "is_host": [
        ("vpn_site9.test", True), ("192.0.2.1", True), ("2001:db8::1", True), ("a-b.example", True),
        ("", False), ("-gw", False), ("https://vpn.example", False), ("a b", False), ("a;b", False),
        ("host\n", False), ("192.0.2.1/24", False),
    ],
    "is_time": [
        ("0", True), ("30", True), ("30s", True), ("9m", True), ("3h", True), ("1d", True),
        ("", False), ("h", False), ("1.5h", False), ("30 seconds", False), ("10x", False), ("1hh", False),
        ("s30", False), ("-1", False), ("1s2", False),
    ],
    "is_keying_tries": [
        ("%forever", True), ("0", True), ("3", True),
        ("forever", False), ("-1", False), ("", False), ("%forever2", False),
    ],
    "is_protocol_port": [
        ("47", True), ("17/%any", True), ("tcp/", True), ("udp/500", True), ("%any", True),
        ("", False), ("/tcp", False), ("a/b/c", False), ("tcp smtp", False), ("tcp/50-60", False),
    ],
    "is_file_path": [
        ("/etc/k", True), ("/etc/luci-uploads/key=1 of files", True), ("/", True),
        ("", False), ("etc/k", False), ("./k", False), ("~/k", False),
    ],
    "is_script_path": [
        ("/usr/lib/ipsec/_updown", True), ("/a+b@c=d-e.f", True),
        ("/bin/touch /tmp/pwned", False), ("/a;b", False), ("/a$(x)", False), ("rel/x", False), ("", False),
        ("/a\nb", False),
    ],
    "is_identity": [
        ("C=DE, O=Acme, CN=gw", True), (":", True), ("include", True), ("a:b", True), ("back\\slash", True),
        ("", False), ('peer"gw', False), ("a : b", False), ("tab\there", False), ("line\nfeed", False),
    ],
    "is_custom_setting": [
        ("reqid=1", True), ("reqid=1=2", True), ("aaa_identity=C=DE, O=x", True),
        ("reqid", False), ("=1", False), ("reqid=", False), ("re-qid=1", False), ("a b=c", False),
    ],
}


def run(check, cases):
    argv = [rig.BUSYBOX, "sh", "-c", RUNNER, "sh", LIBRARY, check]
    for args, _ in cases:
        args = args if isinstance(args, tuple) else (args,)
        argv += [str(len(args)), *args]
    r = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    results = r.stdout.split("\0")[:-1]
    assert len(results) == len(cases)
    return [tuple(res.split(" ", 1)) for res in results]


@pytest.mark.parametrize("check", sorted(TABLE))
def test_check(check):
    cases = TABLE[check]
    wrong = []
    for (args, want), (status, out) in zip(cases, run(check, cases)):
        if isinstance(want, bool):
            got = status == "0"
            if out:
                wrong.append((args, "printed " + repr(out)))
        else:
            got = out if status == "0" else None
        if got != want:
            wrong.append((args, want, got))
    assert not wrong, wrong
