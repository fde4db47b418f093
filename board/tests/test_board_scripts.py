"""The board's scripts on their own: MAC address arithmetic, the condition
under which the default configuration is generated, the firewall's IPsec
rule and the root password of the build."""
import os
import re
import subprocess

import pytest


HERE = os.path.dirname(os.path.abspath(__file__))
BOARD = os.path.dirname(HERE)




def in_root(tree, work, cmd):
    p = subprocess.run([os.path.join(HERE, "board-root"), tree, work, cmd],
                       capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout + p.stderr


@pytest.mark.parametrize("mac,n,want", [
    ("00:11:22:33:44:55", 1, "00:11:22:33:44:56"),
    ("00:11:22:33:44:FF", 1, "00:11:22:33:45:00"),
    ("00:11:22:ff:ff:ff", 1, "00:11:22:00:00:00"),
    ("AA:BB:CC:00:ff:ff", 2, "aa:bb:cc:01:00:01"),
    ("00:11:22:33:44", 1, None),
    ("00:11:22:33:44:5g", 1, None),
    ("00:11:22:33:44:55", "x", None),
    ("", 1, None),
])
def test_macaddr_add(tree, tmp_path, mac, n, want):
    rc, out = in_root(tree, str(tmp_path), ". /lib/functions/system.sh; macaddr_add '%s' '%s'" % (mac, n))
    if want is None:
        assert rc != 0 and out == ""
    else:
        assert (rc, out) == (0, want + "\n")


GENERATE = """
rm -f /etc/board.json /etc/config/network /etc/config/system
mkdir -p /tmp/sysinfo /sys/class/net/eth0
echo talvik,qt-58 > /tmp/sysinfo/board_name
echo 00:11:22:33:44:ff > /sys/class/net/eth0/address
%s
/bin/board_detect && /bin/config_generate || exit 1
echo "network: $(uci -q get network.lan.ifname) $(uci -q get network.wan_eth0_2_dev.macaddr) $(uci -q get network.keep.proto)"
echo "system: $(uci -q get system.@system[0].hostname) $(uci -q get system.keep.x)"
"""


@pytest.mark.parametrize("before,network,system", [
    ("", "eth0.1 00:11:22:33:45:00", "Orvo"),
    (": > /etc/config/network; : > /etc/config/system", "eth0.1 00:11:22:33:45:00", "Orvo"),
    ("printf \"config interface keep\\n\\toption proto none\\n\" > /etc/config/network",
     "none", "Orvo"),
    ("printf \"config x keep\\n\\toption x 1\\n\" > /etc/config/system",
     "eth0.1 00:11:22:33:45:00", "1"),
], ids=["missing", "empty", "network-kept", "system-kept"])
def test_generated_only_when_missing_or_empty(tree, tmp_path, before, network, system):
    rc, out = in_root(tree, str(tmp_path), GENERATE % before)
    assert rc == 0, out
    lines = out.splitlines()
    assert lines[-2].split(None, 1)[1].strip() == network
    assert lines[-1].split(None, 1)[1].strip() == system


def test_firewall_user_accepts_ipsec_ahead_of_nat():
    # A network namespace of its own, with the wan zone's masquerading in place.
    script = os.path.join(BOARD, "files/etc/firewall.user")
    p = subprocess.run(["unshare", "-n", "sh", "-c",
                        "iptables -t nat -A POSTROUTING -o eth0.2 -j MASQUERADE && sh '%s' && "
                        "iptables -t nat -S POSTROUTING" % script],
                       capture_output=True, text=True, timeout=30)
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines()[1:] == [
        "-A POSTROUTING -m policy --dir out --pol ipsec -j ACCEPT",
        "-A POSTROUTING -o eth0.2 -j MASQUERADE",
    ]


def mkshadow(tmp_path, password):
    out = str(tmp_path / "shadow")
    env = dict(os.environ, QT58_ROOT_PASSWORD=password)
    subprocess.run(["sh", os.path.join(BOARD, "mkshadow"), out], check=True, env=env)
    return out, open(out).read()


def test_root_password_from_the_build_setting(tmp_path):
    path, text = mkshadow(tmp_path, "Fa1r pass'word")
    root = text.splitlines()[0].split(":")
    m = re.fullmatch(r"\$1\$([./0-9A-Za-z]{1,8})\$[./0-9A-Za-z]{22}", root[1])
    assert root[0] == "root" and m, root
    check = subprocess.run(["openssl", "passwd", "-1", "-salt", m.group(1), "-stdin"],
                           input="Fa1r pass'word\n", capture_output=True, text=True, check=True)
    assert check.stdout.strip() == root[1]
    assert "Fa1r" not in text
    assert oct(os.stat(path).st_mode & 0o777) == "0o600"
    # A new salt each time the file is made.
    assert mkshadow(tmp_path, "Fa1r pass'word")[1] != text


def test_no_password_setting_locks_root(tmp_path):
    _, text = mkshadow(tmp_path, "")
    assert text.splitlines()[0] == "root:!:0:0:99999:7:::"


def test_image_shadow_is_private(tree):
    st = os.stat(os.path.join(tree, "etc/shadow"))
    assert oct(st.st_mode & 0o777) == "0o600"
    assert open(os.path.join(tree, "etc/shadow")).read().startswith("root:")


LED_SETUP = r"""
for l in a b; do
  d=/sys/class/leds/qt-58:blue:ur$l
  mkdir -p $d && echo "[none] timer netdev" > $d/trigger && echo 0 > $d/brightness
  for f in delay_on delay_off device_name tx rx link; do : > $d/$f; done
done
mkdir -p /tmp/victim && echo keep > /tmp/victim/trigger
cat > /etc/config/system <<'EOC'
config led
	option sysfs 'qt-58:blue:ura'
	option trigger 'timer'
	option default '1'
	option delayon '100'
	option delayoff '900'

config led
	option sysfs 'qt-58:blue:urb'
	option trigger 'netdev'
	option dev 'wwan1'
	list mode 'link'
	list mode 'rx'

config led
	option sysfs '../../../tmp/victim'
	option trigger 'timer'
EOC
/etc/init.d/led start
cd /sys/class/leds/qt-58:blue:ura && echo "a: $(cat trigger brightness delay_on delay_off)"
cd /sys/class/leds/qt-58:blue:urb && echo "b: $(cat trigger brightness device_name link rx tx)"
echo "victim: $(cat /tmp/victim/trigger)"
"""


def test_led_service(tree, tmp_path):
    rc, out = in_root(tree, str(tmp_path), LED_SETUP)
    assert rc == 0, out
    lines = out.split()
    text = " ".join(lines)
    assert "a: timer 255 100 900" in text
    assert "b: netdev 0 wwan1 1 1" in text  # tx stays off
    # A name that leaves the LED class is not followed.
    assert "victim: keep" in text
