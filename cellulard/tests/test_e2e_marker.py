"""Start-up and the restart marker: the first request after boot ends the
daemon (status 1, after 2 s, no reply); the next process answers. Also the
bus failures of the start-up."""

import os
import time

from fwtest.cellular_env import CellularEnv


def test_first_request_after_boot(tmp_path):
    env = CellularEnv(tmp_path, {"LTE1": {}}, marker=False)
    try:
        d = env.start_daemon()
        assert env.wait_object()
        marker = tmp_path / "var" / "cellular"
        assert not marker.exists()
        t = time.monotonic()
        rc, message = env.status(timeout=10)
        assert rc != 0 and message is None
        assert d.proc.wait(timeout=10) == 1
        assert time.monotonic() - t >= 1.9
        assert marker.is_file() and not marker.is_symlink()
        assert marker.stat().st_size == 0
        assert "JSON is" not in d.text()

        # The service manager's restart: this process answers every request.
        d2 = env.start_daemon()
        assert d2.wait_lines("Finished updating", 1, 10)
        for _ in range(3):
            rc, message = env.status()
            assert rc == 0 and message.startswith('[ { "imei": ')
        assert d2.text().count("JSON is  " + message) == 3
    finally:
        env.stop()


def test_marker_link_is_not_followed(tmp_path):
    env = CellularEnv(tmp_path, {}, marker=False)
    try:
        target = tmp_path / "elsewhere"
        os.symlink(str(target), str(tmp_path / "var" / "cellular"))
        d = env.start_daemon()
        assert env.wait_object()
        rc, message = env.status()
        assert rc == 0 and message == "[ ]"
        assert not target.exists()
        assert d.proc.poll() is None
    finally:
        env.stop()


def test_bus_failures(tmp_path):
    env = CellularEnv(tmp_path, {}, bus=False)
    try:
        d = env.start_daemon()
        assert d.proc.wait(timeout=10) == 255
        d.stop()
        assert d.stderr == b"Failed to connect to ubus\n"

        env.start_bus()
        first = env.start_daemon()
        assert env.wait_object()
        second = env.start_daemon()
        # The second one cannot register the name but keeps running.
        assert not second.wait_for(lambda: second.proc.poll() is not None, 2.5)
        second.stop()
        assert second.stderr == b"Failed to add object: Invalid argument\n"
        assert first.proc.poll() is None
    finally:
        env.stop()
