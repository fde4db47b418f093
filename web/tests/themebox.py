"""The web framework's sandboxed router root (fwtest.websandbox) with the
product's web files laid over the framework's, as the root file system
assembly lays them, and jQuery from this build's npm step."""

import os
import shutil

from fwtest import BUILD, TOP, browser, websandbox

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.join(TOP, "web")
JQUERY = os.path.join(BUILD, "web", "node", "node_modules", "jquery", "dist", "jquery.min.js")
HEADER = os.path.join(BUILD, "web", "theme", "header.htm")
ARTEFACTS = os.path.join(BUILD, "artefacts", "theme")
PASSWORD = websandbox.PASSWORD


def ready():
    """The browser, its driver and jQuery for the theme are there."""
    return browser.ready() and os.path.exists(JQUERY)



class ThemeBox(websandbox.Sandbox):
    def __init__(self, extra=None, booted=True, **kw):
        super().__init__(**kw)
        shutil.copytree(os.path.join(WEB, "files"), self.stage, symlinks=True, dirs_exist_ok=True)
        if os.path.exists(JQUERY):
            shutil.copy(JQUERY, self.stage + "/www/luci-static/material/js/jquery.min.js")
        shutil.copy(HEADER, self.stage + "/usr/lib/lua/luci/view/themes/material/header.htm")
        # booted: the state after a boot, the first-boot script made the theme the default
        luci = open(self.stage + "/etc/config/luci").read()
        luci = luci.replace("option mediaurlbase '/luci-static/bootstrap'", "option mediaurlbase '/luci-static/material'")
        luci = luci.replace("option Bootstrap '/luci-static/bootstrap'",
                            "option Bootstrap '/luci-static/bootstrap'\n\toption Material '/luci-static/material'")
        if booted:
            self.put("/etc/config/luci", luci)
        for path, data in (extra or {}).items():
            mode = 0o644
            if isinstance(data, tuple):
                data, mode = data
            self.put(path, data, mode)
