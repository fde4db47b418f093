#!/usr/bin/python3
"""Draws the theme's artwork: the brand logo, the page icon and the three
menu icons. The results are committed; run this again after a change:
    /usr/bin/python3 web/tools/draw-theme-art.py web/files/www/luci-static/material
"""

import os
import sys

from PIL import Image, ImageDraw, ImageFilter

# the three logo colours
DARK, MID, LIGHT = (0x2b, 0x2f, 0x66, 255), (0x3d, 0x44, 0x98, 255), (0x52, 0x5b, 0xc6, 255)
SCALE = 4  # drawn large, then reduced: smooth edges without a font
# The logo stands on the header's #203864, as dark as its own colours: a
# white outline around every shape keeps it legible there.
OUTLINE = 3


def mark(d, x, y, s):
    """Three rising bars in a rounded frame, s pixels square at (x, y)."""
    d.rounded_rectangle([x, y, x + s, y + s], radius=s * 0.18, outline=DARK, width=max(1, int(s * 0.08)))
    w = s * 0.18
    for i, (c, h) in enumerate(((LIGHT, 0.30), (MID, 0.50), (DARK, 0.70))):
        bx = x + s * 0.17 + i * (w + s * 0.06)
        d.rectangle([bx, y + s * (0.85 - h), bx + w, y + s * 0.85], fill=c)


def letter_o(d, x, y, w, h, t, c):
    d.ellipse([x, y, x + w, y + h], fill=c)
    d.ellipse([x + t, y + t, x + w - t, y + h - t], fill=(0, 0, 0, 0))


def letter_r(d, x, y, w, h, t, c):
    d.rectangle([x, y, x + t, y + h], fill=c)
    bowl = h * 0.55
    d.pieslice([x + w - bowl, y, x + w, y + bowl], -90, 90, fill=c)
    d.rectangle([x, y, x + w - bowl / 2, y + bowl], fill=c)
    d.pieslice([x + w - bowl + t, y + t, x + w - t, y + bowl - t], -90, 90, fill=(0, 0, 0, 0))
    d.rectangle([x + t, y + t, x + w - bowl / 2, y + bowl - t], fill=(0, 0, 0, 0))
    d.polygon([(x + w * 0.35, y + bowl - t), (x + w * 0.35 + t * 1.2, y + bowl - t), (x + w, y + h), (x + w - t * 1.2, y + h)], fill=c)


def letter_v(d, x, y, w, h, t, c):
    d.polygon([(x, y), (x + t * 1.1, y), (x + w / 2, y + h - t * 1.3), (x + w - t * 1.1, y), (x + w, y),
               (x + w / 2 + t * 0.6, y + h), (x + w / 2 - t * 0.6, y + h)], fill=c)


def brand(path):
    W, H = 300 * SCALE, 121 * SCALE
    img = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    mark(d, 8 * SCALE, 18 * SCALE, 85 * SCALE)
    top, h, t = 30 * SCALE, 62 * SCALE, 11 * SCALE
    letter_o(d, 108 * SCALE, top, 48 * SCALE, h, t, DARK)
    letter_r(d, 164 * SCALE, top, 36 * SCALE, h, t, MID)
    letter_v(d, 204 * SCALE, top, 44 * SCALE, h, t, LIGHT)
    letter_o(d, 252 * SCALE, top, 42 * SCALE, h, t, DARK)
    d.rectangle([108 * SCALE, 100 * SCALE, 294 * SCALE, 104 * SCALE], fill=MID)
    # the shapes' area grown by the outline width: blurred, then cut sharp
    grown = img.getchannel("A").filter(ImageFilter.GaussianBlur(OUTLINE * SCALE / 2)).point(lambda a: 255 if a > 8 else 0)
    outlined = Image.new("RGBA", (W, H), (255, 255, 255, 0))
    outlined.putalpha(grown)
    outlined.alpha_composite(img)
    outlined.resize((300, 121), Image.LANCZOS).save(path)


def favicon(path):
    big = Image.new("RGBA", (48 * SCALE, 48 * SCALE), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    d.rounded_rectangle([0, 0, 48 * SCALE - 1, 48 * SCALE - 1], radius=9 * SCALE, fill=(255, 255, 255, 255))
    mark(d, 3 * SCALE, 3 * SCALE, 42 * SCALE)
    img = big.resize((48, 48), Image.LANCZOS)
    img.save(path, format="ICO", sizes=[(16, 16), (32, 32), (48, 48)], bitmap_format="bmp")


SVGS = {
    "arrow.svg": '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">'
                 '<path fill="#202124" d="M3.4 5.3 8 9.9l4.6-4.6L14 6.7l-6 6-6-6z"/></svg>\n',
    "logout.svg": '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
                  '<path fill="#202124" d="M4 3h9v2H6v14h7v2H4zm11.6 4.4L17 6l6 6-6 6-1.4-1.4 3.6-3.6H10v-2h9.2z"/></svg>\n',
    "menu.svg": '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
                '<path fill="#fff" d="M3 6h18v2H3zm0 5h18v2H3zm0 5h18v2H3z"/></svg>\n',
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(os.path.join(out, "icons"), exist_ok=True)
    brand(os.path.join(out, "brand.png"))
    favicon(os.path.join(out, "favicon.ico"))
    for name, text in SVGS.items():
        with open(os.path.join(out, "icons", name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
