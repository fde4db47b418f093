"""Test helpers shared by the folders of the tree (see tests/lib/README.md).

fw_pytest puts tests/lib on PYTHONPATH, so a test imports them as
`from fwtest import router`. TOP, BUILD and BIN are where the test runs:
the source tree, the host build and its programs (FW_TOP, FW_BUILD and
FW_BIN from CTest, else the tree this package lies in)."""
import os

TOP = os.environ.get("FW_TOP") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("FW_BUILD") or os.path.join(TOP, "build", "host")
BIN = os.environ.get("FW_BIN") or os.path.join(BUILD, "bin")
