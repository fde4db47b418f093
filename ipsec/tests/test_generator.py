"""The configuration generator /etc/init.d/ipsec: a table of `ipsec` packages
whose generated files must match the expected files byte for byte and load
in Debian's strongSwan starter and charon without a parsing error or an
ignored conn; hostile values; include lines; file modes."""

import os
import re
import subprocess
import time

import pytest

import rig
from cases import CASES, DEVICES, NETWORK

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(HERE, "expected")
GENERATED = ("ipsec.conf", "ipsec.secrets", "strongswan.conf")
# Sourcing the start script gives its functions without running an action.
GENERATE = '. /etc/init.d/ipsec; prepare_env; echo "$ENABLED $WAIT_FOR_INTF"'

# The daemon's own problems with a file: any of these means a conn was lost.
STARTER_ERRORS = ("parsing error", "fatal", "ignored", "cannot have both", "unterminated", "# bad",
                  "unable to", "invalid", "failed")


def certificates(side):
    """A CA, the router's key and certificate and the peer's certificate, where
    the pages would have stored the uploads."""
    side.run(r"""
set -e
d=/etc/luci-uploads
mkdir -p "$d"
cd /tmp
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out "$d/cbid.ipsec.hq.cacert" -days 30 -subj /CN=Test-CA 2>/dev/null
for who in leftcert rightcert; do
	openssl req -newkey rsa:2048 -nodes -keyout "$who.key" -out "$who.csr" -subj "/CN=$who.example.net" 2>/dev/null
	openssl x509 -req -in "$who.csr" -CA "$d/cbid.ipsec.hq.cacert" -CAkey ca.key -CAcreateserial -days 30 -out "$d/cbid.ipsec.hq.$who" 2>/dev/null
done
cp leftcert.key "$d/cbid.ipsec.hq.key"
cp leftcert.key "$d/cbid.ipsec.nocerts.key"
chmod 600 "$d"/*.key
""", check=True, shell="/bin/sh")


def prepare(side, package):
    side.write("/etc/config/network", NETWORK)
    side.write("/etc/config/ipsec", package, 0o600)
    side.run(DEVICES, check=True)
    certificates(side)


def generate(side):
    r = side.run(GENERATE)
    assert r.returncode == 0, r.stderr
    return r


def load_in_daemon(side, conns):
    """Runs the starter on the generated configuration until charon lists the
    conns (or a time-out); returns the starter's output and the last
    `ipsec statusall` text."""
    log = os.path.join(side.tmp, "starter.log")
    with open(log, "w") as out:
        starter = side.spawn("exec /usr/lib/ipsec/starter --daemon charon --nofork", stdout=out,
                             stderr=subprocess.STDOUT)
    status = ""
    try:
        def loaded():
            nonlocal status
            r = side.run("ipsec statusall")
            status = r.stdout
            return "Listening IP addresses" in status and sorted(conn_names(status)) == sorted(conns)
        rig.wait_for(loaded, timeout=15)
        # Late conns or complaints would show up now.
        time.sleep(0.3)
        status = side.run("ipsec statusall").stdout
    finally:
        # What "ipsec stop" does, without its wait for a pid that is our
        # child (and stays a zombie until we reap it).
        starter.terminate()
        try:
            starter.wait(timeout=10)
        except subprocess.TimeoutExpired:
            starter.kill()
            starter.wait()
    with open(log) as f:
        return f.read(), status


def conn_names(statusall):
    """Names of the conns charon lists (Connections and Shunted Connections)."""
    names = []
    section = None
    for line in statusall.splitlines():
        if line.startswith(("Connections:", "Shunted Connections:")):
            section = line
            continue
        if line.startswith(("Security Associations", "Listening", "Status of")):
            section = None
            continue
        if section:
            m = re.match(r"\s*([^\s:]+?)(\{\d+\})?:\s", line)
            if m and m.group(1) not in names:
                names.append(m.group(1))
    return names


@pytest.fixture
def side():
    with rig.Side() as s:
        yield s


@pytest.mark.parametrize("case", sorted(CASES))
def test_generated_files_match_and_load(side, case):
    package, conns, decision = CASES[case]
    prepare(side, package)
    r = generate(side)
    assert r.stdout == decision + "\n"

    exp = os.path.join(EXPECTED, case)
    for name in GENERATED:
        with open(os.path.join(exp, name)) as f:
            assert side.read("/var/ipsec/" + name) == f.read(), name
    with open(os.path.join(exp, "stderr")) as f:
        assert r.stderr == f.read()

    # Each platform file keeps exactly one include line, the last one, when
    # there is an `ipsec` section, and none without.
    want_include = "config ipsec" in package
    for name in GENERATED:
        lines = side.read("/etc/" + name).splitlines()
        incl = [ln for ln in lines if "/var/ipsec/" in ln]
        assert incl == (["include /var/ipsec/" + name] if want_include else []), name
        if want_include:
            assert lines[-1] == "include /var/ipsec/" + name
    assert os.stat(side.path("/var/ipsec/ipsec.secrets")).st_mode & 0o777 == 0o600
    if not want_include:
        return
    assert os.stat(side.path("/etc/ipsec.secrets")).st_mode & 0o777 == 0o600
    out, status = load_in_daemon(side, conns)
    for bad in STARTER_ERRORS:
        assert bad not in out.lower(), out
    assert sorted(conn_names(status)) == sorted(conns), status


def test_secrets_reach_the_daemon(side):
    """The PSK forms (quoted, and hex for a key the quotes cannot carry) load
    as secrets, and charon reports the identities they belong to."""
    hostile_psk = 'a"b\\c' + "\nd : PSK x"
    prepare(side, CASES["psk_ikev1"][0])
    side.run('uci set ipsec.office.pre_shared_key="$1" && uci commit ipsec', hostile_psk, check=True)
    generate(side)
    secrets = side.read("/var/ipsec/ipsec.secrets")
    hexed = hostile_psk.encode().hex()
    assert secrets == ("# generated by /etc/init.d/ipsec\n"
                       f"router@example.com office.example.com : PSK 0x{hexed}\n")
    side.write("/etc/strongswan.conf", "charon {\n filelog {\n  test {\n   path = /tmp/charon.log\n   default = 1\n  }\n }\n}\n"
               + side.read("/etc/strongswan.conf"))
    out, _ = load_in_daemon(side, CASES["psk_ikev1"][1])
    log = side.read("/tmp/charon.log")
    assert "loaded IKE secret for router@example.com office.example.com" in log, log
    for bad in STARTER_ERRORS:
        assert bad not in out.lower(), out


HOSTILE = [
    # (section, option, value): each must make the generator skip its instance.
    ("office", "local_identifier", "me\nconn injected\n  right=%any"),
    ("office", "remote_identifier", "peer %any"),
    ("office", "remote_identifier", 'x" : PSK "y'),
    ("office", "gateway", "203.0.113.5\n  leftupdown=/bin/touch /tmp/pwned"),
    ("office", "key", '/etc/k"\ninclude /etc/passwd'),
    ("office_c", "dpddelay", "30 seconds"),
    ("office_c", "dpdaction", "maybe"),
    ("office_c", "local_updown", "/bin/touch /tmp/pwned"),
    ("office_c", "remote_subnet", "10.1.0.0/24 #"),
    ("office_c", "remote_subnet", "10.1.0.0/255.0.255.0"),
    ("office_c", "rightprotoport", "47\n  leftupdown=/x"),
    ("office_c", "keyexchange", "ikev3"),
    ("office_c", "remote_subnet", "*"),
    ("office", "crypto_proposal", "/etc/*"),
    ("office_ph2", "encryption_algorithm", "aes256\n  auto=start"),
]


@pytest.mark.parametrize("sec,opt,value", HOSTILE)
def test_hostile_value_skips_its_instance(side, sec, opt, value):
    package = CASES["psk_ikev1"][0] + """
config remote 'other'
	option enabled '1'
	option gateway '198.51.100.20'
	option authentication_method 'psk'
	option pre_shared_key 'other-key'
	list tunnel 'other_c'

config connection 'other_c'
	list remote_subnet '10.20.0.0/24'
	option keyexchange 'ikev2'
"""
    prepare(side, package)
    side.run('uci set "$1=$2" && uci commit ipsec', f"ipsec.{sec}.{opt}", value, check=True)
    r = generate(side)
    assert r.stderr.startswith("WARNING: instance office skipped: "), r.stderr
    assert r.stderr.count("\n") == 1
    conf = side.read("/var/ipsec/ipsec.conf")
    secrets = side.read("/var/ipsec/ipsec.secrets")
    assert "office" not in conf and "office" not in secrets
    assert "conn other-other_c\n" in conf
    assert secrets == '# generated by /etc/init.d/ipsec\n 198.51.100.20 : PSK "other-key"\n'
    out, status = load_in_daemon(side, ["other-other_c"])
    assert conn_names(status) == ["other-other_c"]
    assert not side.exists("/tmp/pwned")


def test_repeated_runs_keep_one_include_line(side):
    prepare(side, CASES["psk_ikev2"][0])
    side.write("/etc/ipsec.conf", "# own\nconfig setup\ninclude /var/ipsec/ipsec.conf\n  uniqueids=no\n")
    side.run("rm -f /etc/ipsec.secrets && mkdir /etc/ipsec.secrets", check=True)
    for _ in range(3):
        generate(side)
    assert side.read("/etc/ipsec.conf") == "# own\nconfig setup\n  uniqueids=no\ninclude /var/ipsec/ipsec.conf\n"
    # A directory in the way is removed only when it is empty; here it was.
    assert side.read("/etc/ipsec.secrets") == "include /var/ipsec/ipsec.secrets\n"
    first = side.read("/var/ipsec/ipsec.conf")
    assert first.count("# generated by") == 1
    with open(os.path.join(EXPECTED, "psk_ikev2", "ipsec.conf")) as f:
        assert first == f.read()
    # Temporary files are gone.
    assert not [f for f in os.listdir(side.path("/tmp")) if f.startswith("ipsec-init-")]


def test_without_ipsec_section_files_do_not_grow(side):
    prepare(side, CASES["no_ipsec_section"][0])
    side.write("/etc/ipsec.conf", "include /var/ipsec/ipsec.conf\n")
    generate(side)
    one = side.read("/var/ipsec/ipsec.conf")
    generate(side)
    assert side.read("/var/ipsec/ipsec.conf") == one
    assert side.read("/etc/ipsec.conf") == ""
