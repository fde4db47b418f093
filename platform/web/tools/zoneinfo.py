#!/usr/bin/python3
"""Writes the zone table of the System page (luci.sys.zoneinfo.tzdata): every zone
of the tz database's zone.tab with the POSIX TZ text that its compiled file
ends with, which is what /etc/TZ holds for that zone. The result is
committed; run this again for a newer tz database:
    /usr/bin/python3 platform/web/tools/zoneinfo.py > platform/web/files/usr/lib/lua/luci/sys/zoneinfo/tzdata.lua
"""

import os
import sys

ZONEINFO = "/usr/share/zoneinfo"


def posix_tz(name):
    data = open(os.path.join(ZONEINFO, name), "rb").read()
    if not data.startswith(b"TZif") or not data.endswith(b"\n"):
        raise ValueError(name + ": no TZ text at the end")
    return data[data.rindex(b"\n", 0, len(data) - 1) + 1:-1].decode("ascii")


def main():
    names = set()
    for line in open(os.path.join(ZONEINFO, "zone.tab")):
        if line.strip() and not line.startswith("#"):
            names.add(line.split("\t")[2].strip())
    zones = [("UTC", "UTC0")] + [(n, posix_tz(n)) for n in sorted(names)]
    out = sys.stdout
    out.write("-- Zones of the System page: name and the POSIX TZ text for /etc/TZ.\n")
    out.write("-- Written by platform/web/tools/zoneinfo.py from the tz database.\n")
    out.write("return {\n")
    for name, tz in zones:
        out.write('\t{ "%s", "%s" },\n' % (name, tz))
    out.write("}\n")


if __name__ == "__main__":
    main()
