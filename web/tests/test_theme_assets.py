"""The theme's artwork as the browser gets it: sizes, formats and colours
of the brand logo, the page icon and the menu icons; the script library
of the build step."""

import os
import re
import struct
import xml.etree.ElementTree as ET

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
MEDIA = os.path.join(os.path.dirname(HERE), "files", "www", "luci-static", "material")
BUILD = os.environ.get("FW_BUILD", os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "host"))


def test_brand_logo():
    img = Image.open(os.path.join(MEDIA, "brand.png"))
    assert img.format == "PNG" and img.mode == "RGBA" and img.size == (300, 121)
    assert img.getpixel((0, 0))[3] == 0 and img.getpixel((299, 120))[3] == 0, "transparent background"
    opaque = {p[:3] for p in img.getdata() if p[3] == 255}
    for colour in ((0x2b, 0x2f, 0x66), (0x3d, 0x44, 0x98), (0x52, 0x5b, 0xc6)):
        assert colour in opaque, colour
    # edges are blends of those colours and of the white outline, nothing else is drawn
    for r, g, b in opaque:
        assert b >= r and b >= g, (r, g, b)


def contrast(a, b):
    def lum(c):
        ch = [v / 255 for v in c]
        ch = [v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4 for v in ch]
        return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2]
    la, lb = lum(a), lum(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def test_brand_logo_reads_on_the_header():
    header = (0x20, 0x38, 0x64)
    img = Image.open(os.path.join(MEDIA, "brand.png"))
    shown = Image.new("RGBA", img.size, header + (255,))
    shown.alpha_composite(img)
    # the box of "ORVO": the logo's own colours are all as dark as the header,
    # so its shapes must carry enough of a clearly contrasting outline
    word = shown.crop((104, 26, 298, 108))
    clear = sum(1 for p in word.getdata() if contrast(p[:3], header) >= 4.5)
    assert clear >= 0.15 * word.width * word.height, clear


def test_page_icon_has_three_images_of_32_bits():
    data = open(os.path.join(MEDIA, "favicon.ico"), "rb").read()
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    assert (reserved, kind, count) == (0, 1, 3)
    entries = [struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i]) for i in range(count)]
    assert [(w, h) for w, h, *_ in entries] == [(16, 16), (32, 32), (48, 48)]
    assert all(e[5] == 32 for e in entries), "32 bits per pixel"
    for w, _, _, _, _, _, size, offset in entries:
        assert offset + size <= len(data)
        header = struct.unpack("<IiiHH", data[offset:offset + 16])
        assert header[0] == 40 and header[1] == w and header[2] == 2 * w and header[4] == 32, header


def test_menu_icons():
    want = {"arrow.svg": ("16", "#202124"), "logout.svg": ("24", "#202124"), "menu.svg": ("24", "#fff")}
    for name, (size, fill) in want.items():
        root = ET.parse(os.path.join(MEDIA, "icons", name)).getroot()
        assert root.tag.endswith("svg") and root.get("width") == size and root.get("height") == size, name
        fills = {e.get("fill") for e in root.iter() if e.get("fill")}
        assert fills == {fill}, (name, fills)


def test_palette_file_and_style_sheet_import():
    css = open(os.path.join(MEDIA, "cascade.css")).read()
    assert css.lstrip().startswith('@import url("custom.css");')
    custom = open(os.path.join(MEDIA, "custom.css")).read()
    decl = dict(re.findall(r"(--[\w-]+):\s*([^;]+);", custom))
    assert decl["--main-color"] == "#203864" and decl["--font-body"] == "Arial"
    assert "--menu-bg-color" not in decl, "the side menu has no background of its own"
    brand = [v for k, v in decl.items() if k.startswith("--brand-")]
    assert len(brand) == 13 and "#2b2f66" in brand and "#3464b6" in brand


def test_jquery_from_the_build_step():
    path = os.path.join(BUILD, "web", "node", "node_modules", "jquery", "dist", "jquery.min.js")
    head = open(path).read(200)
    assert "jQuery v3.3.1" in head, head
