"""The configuration generator /etc/init.d/ipsec: a table of `ipsec` packages
whose generated files must match the expected files byte for byte and load
in Debian's strongSwan starter and charon without a parsing error or an
ignored conn; hostile values; include lines; file modes."""

import os
import re
import subprocess
import time

import pytest

from fwtest import rig
from fwtest.proc import stop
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
        stop(starter, 10)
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
    # (section, option, value): each must make the generator skip its instance;
    # the section is the instance (R), its connection (C) or ESP proposal (P).
    ("R", "local_identifier", "me\nconn injected\n  right=%any"),
    ("R", "local_identifier", "tab\there"),
    ("R", "remote_identifier", 'x" : PSK "y'),
    # ipsec.secrets ends the selectors at the first " : ", quotes or not
    ("R", "remote_identifier", "a : b"),
    ("R", "gateway", "203.0.113.5\n  leftupdown=/bin/touch /tmp/pwned"),
    ("R", "gateway", "https://vpn.example"),
    ("R", "key", '/etc/k"\ninclude /etc/passwd'),
    ("R", "cacert", '/etc/luci-uploads/ca"cert'),
    ("R", "crypto_proposal", "/etc/*"),
    ("C", "dpddelay", "30 seconds"),
    ("C", "dpdaction", "maybe"),
    ("C", "local_updown", "/bin/touch /tmp/pwned"),
    ("C", "remote_subnet", "10.1.0.0/24 #"),
    ("C", "remote_subnet", "10.1.0.0/255.0.255.0"),
    ("C", "remote_subnet", "*"),
    ("C", "rightprotoport", "47\n  leftupdown=/x"),
    ("C", "keyexchange", "ikev3"),
    ("C", "custom", "reqid"),
    ("C", "custom", 'reqid="1"'),
    ("P", "encryption_algorithm", "aes256\n  auto=start"),
]

BAD_INSTANCE = """
config remote 'bad{n}'
	option enabled '1'
	option gateway '203.0.113.5'
	option authentication_method 'psk'
	option pre_shared_key 'k'
	option crypto_proposal 'bad{n}_ph1'
	list tunnel 'bad{n}_c'

config connection 'bad{n}_c'
	list remote_subnet '10.1.0.0/24'
	option keyexchange 'ikev2'
	option crypto_proposal 'bad{n}_ph2'

config proposal 'bad{n}_ph1'
	option encryption_algorithm 'aes128'

config proposal 'bad{n}_ph2'
	option encryption_algorithm 'aes128'
"""


def test_hostile_values_skip_only_their_instances(side):
    """One instance per hostile value and one good instance: each bad one is
    named in a warning and leaves no trace in the files, the good one loads."""
    package = "config ipsec\n" + "".join(BAD_INSTANCE.format(n=n) for n in range(len(HOSTILE))) + """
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
    for n, (role, opt, value) in enumerate(HOSTILE):
        sec = {"R": f"bad{n}", "C": f"bad{n}_c", "P": f"bad{n}_ph2"}[role]
        verb = "add_list" if opt == "custom" else "set"
        side.run(f'uci {verb} "$1=$2"', f"ipsec.{sec}.{opt}", value, check=True)
    side.run("uci commit ipsec", check=True)
    r = generate(side)
    warned = re.findall(r"^WARNING: instance (\S+) skipped: (.*)$", r.stderr, re.M)
    assert [w[0] for w in warned] == [f"bad{n}" for n in range(len(HOSTILE))], r.stderr
    assert r.stderr.count("\n") == len(HOSTILE), r.stderr
    conf = side.read("/var/ipsec/ipsec.conf")
    secrets = side.read("/var/ipsec/ipsec.secrets")
    assert "bad" not in conf and "bad" not in secrets
    assert "conn other-other_c\n" in conf
    assert secrets == '# generated by /etc/init.d/ipsec\n 198.51.100.20 : PSK "other-key"\n'
    out, status = load_in_daemon(side, ["other-other_c"])
    assert conn_names(status) == ["other-other_c"]
    for bad in STARTER_ERRORS:
        assert bad not in out.lower(), out
    assert not side.exists("/tmp/pwned")


QUOTED = """
config ipsec

config remote 'dn'
	option enabled '1'
	option gateway 'vpn_site9.test'
	option authentication_method 'psk'
	option pre_shared_key 'k1'
	option local_identifier 'C=DE, O=Acme Router, CN=rtr gw'
	option remote_identifier 'CN=gw.example'
	list tunnel 'dn_c'

config connection 'dn_c'
	list remote_subnet '10.1.0.0/24'
	option keyexchange 'ikev2'
	option local_firewall 'no'
	list custom 'aaa_identity=C=DE, O=Acme, CN=radius #1'

config remote 'marks'
	option enabled '1'
	option gateway '192.0.2.30'
	option authentication_method 'psk'
	option pre_shared_key 'k2'
	option local_identifier ':'
	option remote_identifier 'include'
	list tunnel 'marks_c'

config connection 'marks_c'
	option mode 'add'
	list remote_subnet '10.3.0.0/24'
	option local_sourceip '10.0.1.0/255.255.255.0'
	option keyexchange 'ikev2'

config remote 'signs'
	option enabled '1'
	option gateway '2001:db8::30'
	option authentication_method 'psk'
	option pre_shared_key 'k3'
	option local_identifier 'back\\slash'
	list tunnel 'signs_c'

config connection 'signs_c'
	option mode 'add'
	list remote_subnet '10.4.0.0/024'
	option keyexchange 'ikev2'

config remote 'files'
	option enabled '1'
	option gateway '192.0.2.31'
	option authentication_method 'x509'
	option key '/etc/luci-uploads/key=1 of files'
	option leftcert '/etc/luci-uploads/cert=1 of files'
	option remote_identifier "O=Acme's, CN=hq #2"
	list tunnel 'files_c'

config connection 'files_c'
	option mode 'add'
	list remote_subnet '10.2.0.0/24'
	option keyexchange 'ikev2'
	list custom 'reqid=1=2'
"""


def test_values_written_quoted_read_back_unchanged(side):
    """Identities, paths and custom values with "=", ",", "#", blanks, ":" or
    a backslash: quoted in both files, and the daemon reads them back as they
    stand. A custom value the daemon cannot use costs its conn alone."""
    prepare(side, QUOTED)
    side.run(r"""cd /etc/luci-uploads && cp cbid.ipsec.hq.key 'key=1 of files'
cp cbid.ipsec.hq.leftcert 'cert=1 of files'""", check=True)
    r = generate(side)
    assert r.stderr == ""
    conf = side.read("/var/ipsec/ipsec.conf")
    for line in ('  right=vpn_site9.test\n', '  leftid="C=DE, O=Acme Router, CN=rtr gw"\n',
                 '  rightid="CN=gw.example"\n', '  leftupdown="/sbin/hotplug-call ipsec"\n',
                 '  aaa_identity="C=DE, O=Acme, CN=radius #1"\n', '  leftid=:\n', '  rightid=include\n',
                 '  leftsourceip=10.0.1.0/24\n', '  leftid="back\\\\slash"\n', '  right=2001:db8::30\n',
                 '  rightsubnet=10.4.0.0/24\n', '  leftcert="/etc/luci-uploads/cert=1 of files"\n',
                 '  rightid="O=Acme\'s, CN=hq #2"\n', '  reqid="1=2"\n'):
        assert line in conf, line
    assert side.read("/var/ipsec/ipsec.secrets") == (
        '# generated by /etc/init.d/ipsec\n'
        '"C=DE, O=Acme Router, CN=rtr gw" "CN=gw.example" : PSK "k1"\n'
        '":" "include" : PSK "k2"\n'
        '"back\\slash" "2001:db8::30" : PSK "k3"\n'
        ' "O=Acme\'s, CN=hq #2" : RSA "/etc/luci-uploads/key=1 of files"\n')

    side.write("/etc/strongswan.conf", "charon {\n filelog {\n  test {\n   path = /tmp/charon.log\n   default = 1\n"
               "  }\n }\n}\n" + side.read("/etc/strongswan.conf"))
    out, status = load_in_daemon(side, ["dn-dn_c", "marks-marks_c", "signs-signs_c"])
    # reqid="1=2" is a bad number to the daemon: that conn goes, the file stands.
    assert "# ignored conn 'files-files_c' due to 1 parsing error" in out, out
    assert "### 1 parsing error (0 fatal) ###" in out and "syntax error" not in out, out
    for shown in ("local:  [C=DE, O=Acme Router, CN=rtr gw]", "remote: [CN=gw.example]", "%any...vpn_site9.test",
                  "local:  [:]", "remote: [include]", "local:  [back\\slash]", "%any...2001:db8::30"):
        assert shown in status, (shown, status)
    # Every secret loaded, the private key from the path with blanks too.
    log = side.read("/tmp/charon.log")
    assert log.count("loaded IKE secret for") == 3, log
    assert "loaded RSA private key from '/etc/luci-uploads/key=1 of files'" in log, log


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


def test_missing_platform_files_are_made_quietly(side):
    """At the first boot the platform files do not exist yet: they are made
    with their include line, and nothing complains on the console."""
    prepare(side, CASES["shipped"][0])
    side.run("rm -f /etc/ipsec.conf /etc/ipsec.secrets /etc/strongswan.conf", check=True)
    r = generate(side)
    assert r.stderr == ""
    for name in GENERATED:
        assert side.read("/etc/" + name) == "include /var/ipsec/" + name + "\n"


def test_without_ipsec_section_files_do_not_grow(side):
    prepare(side, CASES["no_ipsec_section"][0])
    side.write("/etc/ipsec.conf", "include /var/ipsec/ipsec.conf\n")
    generate(side)
    one = side.read("/var/ipsec/ipsec.conf")
    generate(side)
    assert side.read("/var/ipsec/ipsec.conf") == one
    assert side.read("/etc/ipsec.conf") == ""
