"""The compiled board description, read back with libfdt (and fdtget for the
LED list), against the board's hardware table: the names and numbers the
product's services and scripts depend on."""

import os
import struct
import subprocess

import libfdt
import pytest

TOP = os.environ.get("FW_TOP", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("FW_BUILD", os.path.join(TOP, "build", "host"))
DTS = os.path.join(TOP, "image", "dts", "qt-58.dts")
DTB = os.path.join(BUILD, "image", "qt-58.dtb")
LEDS = os.path.join(BUILD, "image", "qt-58.leds")
LED_NAMES = os.path.join(TOP, "image", "dts", "led-names")
MTD_PARTS = os.path.join(TOP, "image", "dts", "mtd-parts")

PALMBUS = "/palmbus@1E000000"


@pytest.fixture(scope="module")
def blob():
    with open(DTB, "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def fdt(blob):
    return libfdt.Fdt(blob)


def node(fdt, path):
    return fdt.path_offset(path)


def prop(fdt, path, name):
    """The raw bytes of a property, or None when the node lacks it."""
    off = node(fdt, path)
    p = fdt.getprop(off, name, quiet=(libfdt.NOTFOUND,))
    if isinstance(p, int):
        return None
    return bytes(p)


def cells(fdt, path, name):
    raw = prop(fdt, path, name)
    assert raw is not None, f"{path} has no {name}"
    assert len(raw) % 4 == 0, f"{path} {name} is not made of cells"
    return list(struct.unpack(f">{len(raw) // 4}I", raw))


def strings(fdt, path, name):
    raw = prop(fdt, path, name)
    assert raw is not None, f"{path} has no {name}"
    assert raw.endswith(b"\0"), f"{path} {name} is not a string list"
    return [s.decode() for s in raw[:-1].split(b"\0")]


def subnodes(fdt, off):
    names = []
    sub = fdt.first_subnode(off, quiet=(libfdt.NOTFOUND,))
    while sub >= 0:
        names.append((fdt.get_name(sub), sub))
        sub = fdt.next_subnode(sub, quiet=(libfdt.NOTFOUND,))
    return names


def path_of_phandle(fdt, phandle):
    """Full path of the node a phandle points at."""
    off = fdt.node_offset_by_phandle(phandle)
    parts = []
    while off > 0:
        parts.append(fdt.get_name(off))
        off = fdt.parent_offset(off)
    return "/" + "/".join(reversed(parts))


# --- the container ------------------------------------------------------


def test_header_is_the_form_the_kernel_and_image_build_take(fdt, blob):
    assert fdt.magic() == 0xD00DFEED
    assert fdt.version() == 17
    assert fdt.last_comp_version() == 16
    assert fdt.num_mem_rsv() == 0
    assert fdt.boot_cpuid_phys() == 0
    # The image build appends the tree as it stands: its size is the file's.
    assert fdt.totalsize() == len(blob)


def test_source_compiles_without_warnings(tmp_path):
    out = tmp_path / "t.dtb"
    r = subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(out), DTS],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    with open(DTB, "rb") as f:
        assert out.read_bytes() == f.read(), "the build's tree is not the source's"


# --- properties ---------------------------------------------------------

STR = "str"
CELLS = "cells"
FLAG = "flag"
ABSENT = "absent"

# (path, property, kind, expected)
TABLE = [
    ("/", "compatible", STR, ["talvik,qt-58", "mediatek,mt7621-soc"]),
    ("/", "model", STR, ["Talvik QT-58 Series"]),
    ("/", "#address-cells", CELLS, [1]),
    ("/", "#size-cells", CELLS, [1]),
    ("/cpus/cpu@0", "device_type", STR, ["cpu"]),
    ("/cpus/cpu@0", "compatible", STR, ["mips,mips1004Kc"]),
    ("/cpus/cpu@0", "reg", CELLS, [0]),
    ("/cpus/cpu@1", "device_type", STR, ["cpu"]),
    ("/cpus/cpu@1", "compatible", STR, ["mips,mips1004Kc"]),
    ("/cpus/cpu@1", "reg", CELLS, [1]),
    ("/cpuintc", "compatible", STR, ["mti,cpu-interrupt-controller"]),
    ("/cpuintc", "interrupt-controller", FLAG, None),
    ("/memory@0", "device_type", STR, ["memory"]),
    ("/memory@0", "reg", CELLS, [0x0, 0x10000000]),
    ("/chosen", "bootargs", STR, ["console=ttyS1,115200"]),
    ("/interrupt-controller@1fbc0000", "compatible", STR, ["mti,gic"]),
    ("/interrupt-controller@1fbc0000", "reg", CELLS, [0x1FBC0000, 0x2000]),
    ("/interrupt-controller@1fbc0000", "#interrupt-cells", CELLS, [3]),
    ("/interrupt-controller@1fbc0000", "mti,reserved-cpu-vectors", CELLS, [7]),
    ("/interrupt-controller@1fbc0000/timer", "compatible", STR, ["mti,gic-timer"]),
    ("/sysclock", "compatible", STR, ["fixed-clock"]),
    ("/sysclock", "clock-frequency", CELLS, [50000000]),
    ("/pll", "compatible", STR, ["mediatek,mt7621-pll", "syscon"]),
    ("/pll", "clock-output-names", STR, ["cpu", "bus"]),
    (PALMBUS, "compatible", STR, ["palmbus"]),
    (PALMBUS, "reg", CELLS, [0x1E000000, 0x100000]),
    (PALMBUS, "ranges", CELLS, [0x0, 0x1E000000, 0xFFFFF]),
    (PALMBUS + "/sysc@0", "compatible", STR, ["mtk,mt7621-sysc"]),
    (PALMBUS + "/sysc@0", "reg", CELLS, [0x0, 0x100]),
    (PALMBUS + "/wdt@100", "compatible", STR, ["mediatek,mt7621-wdt"]),
    (PALMBUS + "/wdt@100", "reg", CELLS, [0x100, 0x100]),
    (PALMBUS + "/gpio@600", "compatible", STR, ["mtk,mt7621-gpio"]),
    (PALMBUS + "/gpio@600", "reg", CELLS, [0x600, 0x100]),
    (PALMBUS + "/gpio@600", "interrupts", CELLS, [0, 12, 4]),
    (PALMBUS + "/i2c@900", "compatible", STR, ["mediatek,mt7621-i2c"]),
    (PALMBUS + "/i2c@900", "reg", CELLS, [0x900, 0x100]),
    (PALMBUS + "/i2c@900", "status", STR, ["okay"]),
    (PALMBUS + "/i2c@900", "reset-names", STR, ["i2c"]),
    (PALMBUS + "/i2c@900/rtc@6f", "compatible", STR, ["intersil,isl1208"]),
    (PALMBUS + "/i2c@900/rtc@6f", "reg", CELLS, [0x6F]),
    (PALMBUS + "/i2c@900/pca9539@74", "compatible", STR, ["nxp,pca9539"]),
    (PALMBUS + "/i2c@900/pca9539@74", "reg", CELLS, [0x74]),
    (PALMBUS + "/i2c@900/pca9539@74", "#gpio-cells", CELLS, [2]),
    (PALMBUS + "/i2c@900/pca9539@74", "gpio-controller", FLAG, None),
    (PALMBUS + "/i2s@a00", "compatible", STR, ["mediatek,mt7621-i2s"]),
    (PALMBUS + "/i2s@a00", "reg", CELLS, [0xA00, 0x100]),
    (PALMBUS + "/i2s@a00", "status", STR, ["disabled"]),
    (PALMBUS + "/systick@500", "compatible", STR, ["ralink,mt7621-systick", "ralink,cevt-systick"]),
    (PALMBUS + "/systick@500", "reg", CELLS, [0x500, 0x10]),
    (PALMBUS + "/systick@500", "interrupts", CELLS, [0, 5, 4]),
    (PALMBUS + "/memc@5000", "compatible", STR, ["mtk,mt7621-memc"]),
    (PALMBUS + "/memc@5000", "reg", CELLS, [0x5000, 0x1000]),
    (PALMBUS + "/cpc@1fbf0000", "compatible", STR, ["mtk,mt7621-cpc"]),
    (PALMBUS + "/cpc@1fbf0000", "reg", CELLS, [0x1FBF0000, 0x8000]),
    (PALMBUS + "/mc@1fbf8000", "compatible", STR, ["mtk,mt7621-mc"]),
    (PALMBUS + "/mc@1fbf8000", "reg", CELLS, [0x1FBF8000, 0x8000]),
    (PALMBUS + "/uartlite2@d00", "status", STR, ["disabled"]),
    (PALMBUS + "/uartlite2@d00", "interrupts", CELLS, [0, 27, 4]),
    (PALMBUS + "/spi@b00", "compatible", STR, ["ralink,mt7621-spi"]),
    (PALMBUS + "/spi@b00", "reg", CELLS, [0xB00, 0x100]),
    (PALMBUS + "/spi@b00", "status", STR, ["okay"]),
    (PALMBUS + "/spi@b00", "reset-names", STR, ["spi"]),
    (PALMBUS + "/gdma@2800", "compatible", STR, ["ralink,rt3883-gdma"]),
    (PALMBUS + "/gdma@2800", "reg", CELLS, [0x2800, 0x800]),
    (PALMBUS + "/gdma@2800", "status", STR, ["disabled"]),
    (PALMBUS + "/hsdma@7000", "compatible", STR, ["mediatek,mt7621-hsdma"]),
    (PALMBUS + "/hsdma@7000", "reg", CELLS, [0x7000, 0x1000]),
    (PALMBUS + "/hsdma@7000", "status", STR, ["disabled"]),
    ("/ethernet@1e100000", "compatible", STR, ["mediatek,mt7621-eth"]),
    ("/ethernet@1e100000", "reg", CELLS, [0x1E100000, 0x10000]),
    ("/ethernet@1e100000", "interrupts", CELLS, [0, 3, 4]),
    ("/ethernet@1e100000", "reset-names", STR, ["fe", "eth"]),
    ("/ethernet@1e100000", "mtd-mac-address-increment", CELLS, [1]),
    # Without it the kernel changes the last byte, as the identity reader assumes.
    ("/ethernet@1e100000", "mtd-mac-address-increment-byte", ABSENT, None),
    ("/ethernet@1e100000/mdio-bus/ethernet-phy@1f", "reg", CELLS, [0x1F]),
    ("/ethernet@1e100000/mdio-bus/ethernet-phy@1f", "phy-mode", STR, ["rgmii"]),
    ("/ethernet@1e100000/hnat@0", "compatible", STR, ["mediatek,mt7623-hnat"]),
    ("/ethernet@1e100000/hnat@0", "mtketh-wan", STR, ["eth0"]),
    ("/ethernet@1e100000/hnat@0", "mtketh-lan", STR, ["eth0"]),
    ("/ethernet@1e100000/hnat@0", "mtketh-ppd", STR, ["eth0"]),
    ("/gsw@1e110000", "compatible", STR, ["mediatek,mt7621-gsw"]),
    ("/gsw@1e110000", "interrupts", CELLS, [0, 23, 4]),
    ("/sdhci@1E130000", "compatible", STR, ["ralink,mt7620-sdhci"]),
    ("/sdhci@1E130000", "status", STR, ["okay"]),
    ("/sdhci@1E130000", "interrupts", CELLS, [0, 20, 4]),
    ("/xhci@1E1C0000", "compatible", STR, ["mediatek,mt8173-xhci"]),
    ("/xhci@1E1C0000", "status", STR, ["okay"]),
    ("/xhci@1E1C0000", "interrupts", CELLS, [0, 22, 4]),
    ("/xhci@1E1C0000", "reg-names", STR, ["mac", "ippc"]),
    ("/xhci@1E1C0000", "clock-names", STR, ["sys_ck"]),
    ("/xhci@1E1C0000/port@1", "#trigger-source-cells", CELLS, [0]),
    ("/xhci@1E1C0000/port@2", "#trigger-source-cells", CELLS, [0]),
    ("/pcie@1e140000", "compatible", STR, ["mediatek,mt7621-pci"]),
    ("/pcie@1e140000", "status", STR, ["okay"]),
    ("/pcie@1e140000", "reset-names", STR, ["pcie0", "pcie1", "pcie2"]),
    ("/pcie@1e140000", "clock-names", STR, ["pcie0", "pcie1", "pcie2"]),
    ("/pcie@1e140000/pcie@0,0", "device_type", STR, ["pci"]),
    ("/pcie@1e140000/pcie@1,0", "device_type", STR, ["pci"]),
    ("/pcie@1e140000/pcie@2,0", "device_type", STR, ["pci"]),
    ("/nand@1e003000", "compatible", STR, ["mtk,mt7621-nand"]),
    ("/nand@1e003000", "status", STR, ["disabled"]),
    ("/leds", "compatible", STR, ["gpio-leds"]),
    ("/keys", "compatible", STR, ["gpio-keys-polled"]),
    ("/keys", "poll-interval", CELLS, [20]),
    ("/keys/res", "label", STR, ["res"]),
    ("/keys/res", "linux,code", CELLS, [408]),
    ("/pinctrl", "compatible", STR, ["ralink,rt2880-pinmux"]),
    ("/rstctrl", "compatible", STR, ["ralink,rt2880-reset"]),
    ("/clkctrl", "compatible", STR, ["ralink,rt2880-clock"]),
]


@pytest.mark.parametrize("path,name,kind,expected", TABLE,
                         ids=[f"{p}:{n}" for p, n, _, _ in TABLE])
def test_property(fdt, path, name, kind, expected):
    if kind == STR:
        assert strings(fdt, path, name) == expected
    elif kind == CELLS:
        assert cells(fdt, path, name) == expected
    elif kind == FLAG:
        assert prop(fdt, path, name) == b""
    else:
        assert prop(fdt, path, name) is None


def test_references_point_at_the_right_providers(fdt):
    # (path, property, [(provider path, argument cells)...])
    refs = [
        ("/interrupt-controller@1fbc0000/timer", "clocks", 1, [("/pll", [0])]),
        (PALMBUS + "/spi@b00", "clocks", 1, [("/pll", [1])]),
        (PALMBUS + "/spi@b00", "resets", 1, [("/rstctrl", [18])]),
        (PALMBUS + "/i2c@900", "clocks", 0, [("/sysclock", [])]),
        (PALMBUS + "/i2c@900", "resets", 1, [("/rstctrl", [16])]),
        ("/xhci@1E1C0000", "clocks", 0, [("/sysclock", [])]),
        ("/ethernet@1e100000", "mediatek,switch", 0, [("/gsw@1e110000", [])]),
        ("/keys/res", "gpios", 2, [(PALMBUS + "/gpio@600/bank@0", [18, 1])]),
    ]
    for path, name, nargs, expected in refs:
        c = cells(fdt, path, name)
        got = []
        while c:
            got.append((path_of_phandle(fdt, c[0]), c[1:1 + nargs]))
            c = c[1 + nargs:]
        assert got == expected, f"{path} {name}"


def test_interrupts_go_to_the_gic(fdt):
    gic = fdt.get_phandle(node(fdt, "/interrupt-controller@1fbc0000"))
    for path in [PALMBUS + "/gpio@600", PALMBUS + "/systick@500",
                 PALMBUS + "/uartlite@c00", PALMBUS + "/uartlite2@d00",
                 PALMBUS + "/uartlite3@e00", "/ethernet@1e100000", "/gsw@1e110000",
                 "/sdhci@1E130000", "/xhci@1E1C0000"]:
        assert cells(fdt, path, "interrupt-parent") == [gic], path


def test_gpio_banks(fdt):
    banks = subnodes(fdt, node(fdt, PALMBUS + "/gpio@600"))
    assert [n for n, _ in banks] == ["bank@0", "bank@1", "bank@2"]
    for name, _ in banks:
        path = f"{PALMBUS}/gpio@600/{name}"
        assert strings(fdt, path, "compatible") == ["mtk,mt7621-gpio-bank"]
        assert cells(fdt, path, "#gpio-cells") == [2]
        assert prop(fdt, path, "gpio-controller") == b""


# --- serial ports -------------------------------------------------------

# node -> (physical address, interrupt, pin state or None, status)
UARTS = {
    "uartlite@c00": (0x1E000C00, 26, None, "okay"),
    "uartlite2@d00": (0x1E000D00, 27, "uart2", "disabled"),
    "uartlite3@e00": (0x1E000E00, 28, "uart3", "okay"),
}


@pytest.mark.parametrize("name", sorted(UARTS))
def test_serial_port(fdt, name):
    path = f"{PALMBUS}/{name}"
    addr, irq, pins, status = UARTS[name]
    bus_off, bus_phys, _ = cells(fdt, PALMBUS, "ranges")
    off, size = cells(fdt, path, "reg")
    assert bus_phys + off - bus_off == addr
    assert size == 0x100
    assert strings(fdt, path, "compatible") == ["ns16550a"]
    assert cells(fdt, path, "clock-frequency") == [50000000]
    assert cells(fdt, path, "reg-shift") == [2]
    assert cells(fdt, path, "reg-io-width") == [4]
    assert cells(fdt, path, "interrupts") == [0, irq, 4]
    assert strings(fdt, path, "status") == [status]
    if pins is None:
        assert prop(fdt, path, "pinctrl-0") is None
    else:
        state = path_of_phandle(fdt, cells(fdt, path, "pinctrl-0")[0])
        assert strings(fdt, state + "/" + pins, "ralink,group") == [pins]


def test_console_uart_settings(fdt):
    path = PALMBUS + "/uartlite@c00"
    assert prop(fdt, path, "dce-mode") == b""
    assert prop(fdt, path, "no-loopback-test") == b""


def test_user_serial_port_is_serial0(fdt):
    assert strings(fdt, "/aliases", "serial0") == [PALMBUS + "/uartlite3@e00"]
    assert fdt.get_alias("serial0") == PALMBUS + "/uartlite3@e00"
    assert node(fdt, fdt.get_alias("serial0")) >= 0


def test_status_led_aliases(fdt):
    for alias in ("led-boot", "led-failsafe", "led-running", "led-upgrade"):
        assert fdt.get_alias(alias) == "/leds/usr"
    assert strings(fdt, "/leds/usr", "label") == ["qt-58:green:usr"]


# --- LEDs ---------------------------------------------------------------

PCA = PALMBUS + "/i2c@900/pca9539@74"
BANK0 = PALMBUS + "/gpio@600/bank@0"

# node, label, controller, line, flag (0 active high, 1 active low)
LED_TABLE = [
    ("usr", "qt-58:green:usr", BANK0, 0, 0),
    ("ur1", "qt-58:blue:ur1", PCA, 7, 1),
    ("ur2", "qt-58:blue:ur2", PCA, 6, 1),
    ("sig1", "qt-58:amber:sig1", PCA, 5, 1),
    ("net1", "qt-58:amber:net1", PCA, 4, 1),
    ("act1", "qt-58:amber:act1", PCA, 3, 1),
    ("sig2", "qt-58:amber:sig2", PCA, 2, 1),
    ("net2", "qt-58:amber:net2", PCA, 1, 1),
    ("act2", "qt-58:amber:act2", PCA, 0, 1),
]


def test_leds(fdt):
    leds = subnodes(fdt, node(fdt, "/leds"))
    got = []
    for name, _ in leds:
        path = "/leds/" + name
        phandle, line, flag = cells(fdt, path, "gpios")
        got.append((name, strings(fdt, path, "label")[0],
                    path_of_phandle(fdt, phandle), line, flag))
        # The kernel switches every LED off when it takes it over.
        assert prop(fdt, path, "linux,default-trigger") is None, path
        assert prop(fdt, path, "default-state") is None, path
    assert got == LED_TABLE


def test_led_name_list_matches_the_tree(fdt):
    """The list that other packages test their LED names against is the tree's."""
    expected = "".join(f"{n} {label}\n" for n, label, *_ in LED_TABLE)
    with open(LEDS) as f:
        assert f.read() == expected
    r = subprocess.run(["sh", LED_NAMES, DTB], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout == expected, r.stderr
    r = subprocess.run(["sh", LED_NAMES, "/nonexistent.dtb"], capture_output=True, text=True)
    assert r.returncode == 2 and r.stdout == ""


# --- flash --------------------------------------------------------------

SPI = PALMBUS + "/spi@b00"

# In MTD order: label, offset, size, read-only, compatible
PARTITIONS = [
    ("RouterBoot", 0x0, 0x40000, True, None),
    ("bootloader1", 0x0, 0xF000, True, None),
    ("hard_config", 0xF000, 0x1000, True, None),
    ("bootloader2", 0x10000, 0xF000, True, None),
    ("soft_config", 0x20000, 0x1000, False, None),
    ("bios", 0x30000, 0x1000, True, None),
    ("firmware", 0x40000, 0xFC0000, False, ["mikrotik,minor"]),
]


def partitions_in_mtd_order(fdt):
    """Partitions as the kernel numbers them: chip by chip, each partition
    before the ones nested in it."""
    found = []

    def walk(off, path):
        for name, sub in subnodes(fdt, off):
            if not name.startswith("partition@"):
                continue
            p = f"{path}/{name}"
            offset, size = cells(fdt, p, "reg")
            compat = prop(fdt, p, "compatible")
            found.append((strings(fdt, p, "label")[0], offset, size,
                          prop(fdt, p, "read-only") == b"",
                          strings(fdt, p, "compatible") if compat is not None else None))
            walk(sub, p)

    for chip, sub in subnodes(fdt, node(fdt, SPI)):
        path = f"{SPI}/{chip}/partitions"
        assert strings(fdt, path, "compatible") == ["fixed-partitions"]
        walk(node(fdt, path), path)
    return found


def test_flash_chips(fdt):
    chips = [n for n, _ in subnodes(fdt, node(fdt, SPI))]
    assert chips == ["w25q40@0", "w25q128@1"]
    for chip, cs in zip(chips, (0, 1)):
        path = f"{SPI}/{chip}"
        assert strings(fdt, path, "compatible") == ["jedec,spi-nor"]
        assert cells(fdt, path, "reg") == [cs]
        assert cells(fdt, path, "spi-max-frequency") == [3125000]


def test_partitions_and_their_mtd_numbers(fdt):
    got = partitions_in_mtd_order(fdt)
    assert got == PARTITIONS
    # The board identity reader opens /dev/mtd2.
    assert got[2][0] == "hard_config" and got[2][2] == 4096 and got[2][3]


def test_partition_list_of_the_simulated_flash_matches_the_tree():
    """The list that the runner and the emulated board lay their flash out by,
    and the /proc/mtd they show, are the tree's partitions in MTD order."""
    r = subprocess.run(["sh", MTD_PARTS, DTB], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "".join(
        f"mtd{i} {label} 0x{off:08x} 0x{size:08x} {'ro' if ro else 'rw'}\n"
        for i, (label, off, size, ro, _) in enumerate(PARTITIONS))
    r = subprocess.run(["sh", MTD_PARTS, "--proc", DTB], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == "dev:    size   erasesize  name"
    assert lines[1:] == [f'mtd{i}: {size:08x} 00001000 "{label}"'
                         for i, (label, _, size, _, _) in enumerate(PARTITIONS)]
    r = subprocess.run(["sh", MTD_PARTS, "/nonexistent.dtb"], capture_output=True, text=True)
    assert r.returncode == 2 and r.stdout == ""


def test_routerboot_parts_lie_inside_it(fdt):
    parts = partitions_in_mtd_order(fdt)
    _, base, size, _, _ = parts[0]
    for label, off, sz, _, _ in parts[1:6]:
        assert base <= off and off + sz <= base + size, label


def test_ethernet_mac_comes_from_the_factory_data(fdt):
    phandle, offset = cells(fdt, "/ethernet@1e100000", "mtd-mac-address")
    target = path_of_phandle(fdt, phandle)
    assert strings(fdt, target, "label") == ["hard_config"]
    assert offset == 0x10


# --- power and pins -----------------------------------------------------

# name, microvolts, bank 0 line, boot-on, always-on
REGULATORS = [
    ("pcie0_vcc", 3300000, 9, True, True),
    ("pcie1_vcc", 3300000, 10, True, True),
    ("pcie2_vcc", 3300000, 11, True, True),
    ("usb_vcc", 5000000, 12, False, True),
]


def test_regulators(fdt):
    got = []
    for name, off in subnodes(fdt, 0):
        path = "/" + name
        compat = prop(fdt, path, "compatible")
        if compat != b"regulator-fixed\0":
            continue
        uv = cells(fdt, path, "regulator-min-microvolt")
        assert uv == cells(fdt, path, "regulator-max-microvolt")
        phandle, line, flag = cells(fdt, path, "gpio")
        assert path_of_phandle(fdt, phandle) == BANK0
        assert flag == 0 and prop(fdt, path, "enable-active-high") == b""
        got.append((strings(fdt, path, "regulator-name")[0], uv[0], line,
                    prop(fdt, path, "regulator-boot-on") == b"",
                    prop(fdt, path, "regulator-always-on") == b""))
    assert got == REGULATORS


def pin_states(fdt):
    """Every pin state of the pin controller: {state: [(groups, function)]}."""
    states = {}
    for state, off in subnodes(fdt, node(fdt, "/pinctrl")):
        states[state] = []
        for group, _ in subnodes(fdt, off):
            path = f"/pinctrl/{state}/{group}"
            states[state].append((strings(fdt, path, "ralink,group"),
                                  strings(fdt, path, "ralink,function")[0]))
    return states


def test_pin_states(fdt):
    states = pin_states(fdt)
    default = path_of_phandle(fdt, cells(fdt, "/pinctrl", "pinctrl-0")[0])
    assert states[default.rsplit("/", 1)[1]] == [(["uart2", "wdt"], "gpio")]
    selections = sorted((tuple(g), f) for name, s in states.items()
                        if "/pinctrl/" + name != default for g, f in s)
    assert selections == sorted([
        (("i2c",), "i2c"), (("spi",), "spi"), (("uart1",), "uart1"),
        (("uart2",), "uart2"), (("uart3",), "uart3"), (("rgmii1",), "rgmii1"),
        (("rgmii2",), "rgmii2"), (("mdio",), "mdio"), (("pcie",), "pcie rst"),
        (("spi",), "nand1"), (("sdhci",), "nand2"), (("sdhci",), "sdhci"),
    ])
