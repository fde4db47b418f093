"""The target (mipsel) build of the daemon, run under qemu user
emulation against the same simulated modems: byte order and ABI of the real
board, same list."""

import os
import shutil

import pytest

from fwtest import TOP
from fwtest.cellular_env import CellularEnv, entry, status_list

TARGET = os.path.join(os.environ.get("FW_TARGET_BIN", os.path.join(TOP, "build", "mipsel", "bin")),
                      "cellulard")
QEMU = shutil.which("qemu-mipsel-static")


@pytest.mark.skipif(not (QEMU and os.path.exists(TARGET)), reason="needs the target build and qemu-user-static")
def test_target_build_publishes_the_same_list(tmp_path):
    env = CellularEnv(tmp_path, {"LTE1": {"creg": 5, "rssi": 31}, "LTE2": {"sim": "absent", "creg": 2}})
    try:
        d = env.start_daemon([QEMU, TARGET])
        assert d.wait_lines("Finished updating", 2, 20)
        rc, message = env.status()
        assert rc == 0
        assert message == status_list(
            entry("LTE1", imei="867962041234567\r", rssi=-51, net_type=' "FDD LTE"',
                  registration="registered roaming", registration_code=5,
                  data_connectivity="connected", roaming="true", plmn_description='"Telia"',
                  plmn_code='"24801"', band='"LTE BAND 3"', sim_status=" READY\r"),
            entry("LTE2", imei="867962041234567\r", rssi=-73, registration="searching",
                  registration_code=2, data_connectivity="connected", roaming="false",
                  sim_status="SIM not inserted"))
    finally:
        env.stop()
