"""Chromium for the web tests: Debian's chromium, driven by node scripts
through playwright-core from this build's npm step (web_node_modules)."""
import os
import shutil

import pytest

from fwtest import BUILD, TOP

NODE_PATH = os.path.join(BUILD, "platform", "web", "node", "node_modules")
# The scripts' shared helpers (require()d by their path).
HELPERS = os.path.join(TOP, "platform", "web", "tests", "chromium.js")


def ready():
    return bool(shutil.which("node") and os.path.exists("/usr/bin/chromium")
                and os.path.isdir(os.path.join(NODE_PATH, "playwright-core")))


# A test's mark: skipped, before its fixtures run, where the browser or
# its driver is missing.
needed = pytest.mark.skipif(not ready(), reason="chromium or playwright-core (build step web_node_modules) missing")


def env(**more):
    """The environment of a node script that drives the browser."""
    return dict(os.environ, NODE_PATH=NODE_PATH, **more)
