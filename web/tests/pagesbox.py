"""The feature pages in the sandboxed router root: the product's web files
over the framework's, the shipped configuration packages of the services
the pages write, a bus stand-in that also records calls to the modem
manager."""

import os

from fwtest import TOP, websandbox
from themebox import ThemeBox

SHIPPED = {
    "/etc/config/ping_reboot": "reboot_utils/files/etc/config/ping_reboot",
    "/etc/config/periodic_reboot": "reboot_utils/files/etc/config/periodic_reboot",
    "/etc/config/modbus-rtu-to-tcp": "modbus-rtu-to-tcp/files/etc/config/modbus-rtu-to-tcp",
    "/etc/config/ser2net": "ser2net/files/etc/config/ser2net",
}

UBUS = websandbox.FAKE_UBUS.replace(
    "service/event)", "gsmd/*) echo \"$obj $method $args\" >> /tmp/gsmd-calls.log; exit 4 ;;\nservice/event)", 1)


def shipped(path):
    return open(os.path.join(TOP, SHIPPED[path])).read()


class PagesBox(ThemeBox):
    def __init__(self, configs=None, **kw):
        extra = {p: shipped(p) for p in SHIPPED}
        extra.update(configs or {})
        extra["/usr/bin/ubus"] = (UBUS, 0o755)
        super().__init__(extra=extra, **kw)

    def uci(self, sid, args):
        """The store's command over the committed files and the operator's pending changes."""
        return self.run("uci -q -X -P /tmp/run/rpcd/uci-%s %s" % (sid, args)).stdout

    def section(self, sid, pkg, name):
        """Options of one section, pending changes included: {option: value}."""
        out = {}
        for line in self.uci(sid, "show %s.%s" % (pkg, name)).splitlines():
            key, _, val = line.partition("=")
            parts = key.split(".")
            if len(parts) == 3:
                out[parts[2]] = val.strip("'")
        return out

    def sections(self, sid, pkg, stype):
        names = []
        for line in self.uci(sid, "show %s" % pkg).splitlines():
            key, _, val = line.partition("=")
            if key.count(".") == 1 and val == stype:
                names.append(key.split(".")[1])
        return names
