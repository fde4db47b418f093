#!/usr/bin/python3
"""The emulator-only archive that run-target hands to the Malta kernel after
the image's own: the kernel modules of the emulated devices (with the
modules they depend on, in load order) and one start script that loads
them, registers the flash partitions as MTD devices and makes the device
nodes and links the product opens. Nothing of the image is replaced.

    emu-archive.py --modules DIR --flash FILE --eth0-mac MAC [--wan ADDR/LEN]
                   --board-name NAME --model TEXT OUT

DIR is the kernel's /lib/modules/VERSION; FILE lists the partitions, one
"mtdN NAME ADDRESS SIZE" a line (physical address of the emulated flash).
A module the kernel has neither as a file nor built in stops it with the
module's name."""
import argparse
import io
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "image", "tools"))
import mkinitramfs  # noqa: E402

# What the emulated board needs of the kernel, and why.
MODULES = [
    "virtio_pci", "virtio_net",           # Ethernet (user networking, the tunnel network)
    "virtio_console",                     # the modems' AT ports
    "phram",                              # the flash partitions
    "xfrm_user", "esp4", "authenc", "echainiv",   # IPsec with the kernel's ESP
    "ctr", "sha512_generic",              # what the random number generator's variants use
    "jitterentropy_rng", "drbg",          # the random numbers of ESP's IVs (stdrng)
    "ip_gre",                             # GRE over IPsec
    "crc32c_generic",                     # before the connection tracking's libcrc32c
    "ip_tables", "iptable_filter", "iptable_nat", "xt_nat", "xt_MASQUERADE",
    "xt_policy", "xt_comment", "xt_conntrack", "xt_state", "xt_tcpudp", "ipt_REJECT",
]

# The modems' AT ports, in the order of run-target's virtconsole ports
# (hvc0, hvc1, ...): LTE1 ttyUSB2 (profile preset) and ttyUSB3 (status),
# LTE2 ttyUSB6 and ttyUSB7.
AT_PORTS = ["ttyUSB2", "ttyUSB3", "ttyUSB6", "ttyUSB7"]


def norm(name):
    return name.replace("-", "_")


def load_order(moddir, wanted):
    deps = {}
    with open(os.path.join(moddir, "modules.dep")) as f:
        for line in f:
            path, _, rest = line.partition(":")
            deps[norm(os.path.basename(path)[:-3])] = (path, rest.split())
    builtin = set()
    with open(os.path.join(moddir, "modules.builtin")) as f:
        for line in f:
            builtin.add(norm(os.path.basename(line.strip())[:-3]))
    order, seen = [], set()

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        path, needs = deps[name]
        # modules.dep lists every module needed, nearest first
        for d in reversed(needs):
            visit(norm(os.path.basename(d)[:-3]))
        order.append(path)

    for m in wanted:
        m = norm(m)
        if m in builtin:
            continue
        if m not in deps:
            sys.exit("emu-archive: the kernel (%s) has no module %s" % (os.path.basename(moddir), m))
        visit(m)
    return order


SCRIPT = r"""#!/bin/sh
# The emulated QT-58 board (run-target's archive, not part of the image):
# the devices' modules, the flash partitions as MTD devices, the device
# nodes and links the product opens, the board's name, the Ethernet address.
[ "$1" = boot ] || [ "$1" = start ] || exit 0
m=/lib/modules/%(kver)s
for mod in %(modules)s; do
	insmod "$m/$mod" || echo "emulated board: insmod $mod failed" > /dev/console
done
%(flash)s
# Device nodes (no device file system is mounted): the user serial port and
# the console UART, the AT ports behind their links, the flash partitions.
mknod -m 600 /dev/ttyS0 c 4 64 2>/dev/null
mknod -m 600 /dev/ttyS1 c 4 65 2>/dev/null
%(ports)s
# the product's daemons open the AT ports later: each holder has set its
# port by then (at most 2 s)
n=0
while [ $n -lt 20 ]; do
	raw=1
	for p in %(hvcs)s; do
		stty -F "$p" -a 2>/dev/null | grep -q -- '-icanon .*-echo ' || raw=0
	done
	[ $raw = 1 ] && break
	n=$((n + 1))
	sleep 0.1
done
[ $raw = 1 ] || echo "emulated board: the AT ports are not raw" > /dev/console
mkdir -p /tmp/sysinfo
echo '%(board)s' > /tmp/sysinfo/board_name
echo '%(model)s' > /tmp/sysinfo/model
# The loopback device, as the router runner brings it up for the host tree.
ip link set lo up
ip link set eth0 address %(mac)s
ip link set eth0 up
ip addr add 10.0.2.15/24 dev eth0
ip route add default via 10.0.2.2
%(wan)s
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--modules", required=True)
    ap.add_argument("--flash", required=True)
    ap.add_argument("--eth0-mac", required=True)
    ap.add_argument("--wan")
    ap.add_argument("--board-name", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("out")
    a = ap.parse_args()
    moddir = os.path.abspath(a.modules)
    kver = os.path.basename(moddir)
    order = load_order(moddir, MODULES)

    flash = []
    with open(a.flash) as f:
        for line in f:
            mtd, name, addr, size = line.split()
            flash.append("echo '%s,%s,%s' > /sys/module/phram/parameters/phram" % (name, addr, size))
            n = int(mtd[3:])
            flash.append("mknod -m 600 /dev/%s c 90 %d 2>/dev/null" % (mtd, 2 * n))
    ports = []
    for i, port in enumerate(AT_PORTS):
        ports.append("mknod -m 600 /dev/hvc%d c 229 %d 2>/dev/null; ln -sf hvc%d /dev/%s" % (i, i, i, port))
        # The modem's USB serial port comes up raw, without echo, as the
        # simulated modem keeps its pty on the host; this driver resets the
        # settings at the last close, so a holder keeps the port open. The
        # holder opens it first and sets it on that open: set through a
        # second open, the settings were lost whenever that one closed
        # before the holder had opened the port (the port then echoed the
        # modem's replies back to it, and every reply was off by some).
        ports.append("sh -c 'stty raw -echo && exec sleep 2147483647' < /dev/hvc%d > /dev/null 2>&1 &" % i)
    wan = ""
    if a.wan:
        wan = "ip link set eth1 up\nip addr add %s dev eth1" % a.wan
    for text in (a.board_name, a.model):
        if "'" in text or "\n" in text:
            sys.exit("emu-archive: no quotes or line ends in the board's name or model")
    script = SCRIPT % {"kver": kver, "modules": " ".join(order), "flash": "\n".join(flash),
                       "ports": "\n".join(ports), "hvcs": " ".join("/dev/hvc%d" % i for i in range(len(AT_PORTS))),
                       "board": a.board_name, "model": a.model,
                       "mac": a.eth0_mac, "wan": wan}

    buf = io.BytesIO()
    w = mkinitramfs.Writer(buf, int(os.environ.get("SOURCE_DATE_EPOCH", "0")))
    dirs = set()
    for path in order:
        parts = ("lib/modules/%s/%s" % (kver, path)).split("/")
        for i in range(1, len(parts)):
            d = "/".join(parts[:i])
            if d not in dirs:
                dirs.add(d)
                w.entry(d, 0o040755, b"")
        with open(os.path.join(moddir, path), "rb") as f:
            w.entry("/".join(parts), 0o100644, f.read())
    for d in ("etc", "etc/rc.d"):
        w.entry(d, 0o040755, b"")
    w.entry("etc/rc.d/S00emulated-board", 0o100755, script.encode())
    w.trailer()
    with open(a.out, "wb") as f:
        f.write(buf.getvalue())
    print("emu-archive: %d modules of %s" % (len(order), kver))


if __name__ == "__main__":
    main()
