"""The start script /etc/init.d/board_info, run under busybox's shell the way
the platform's rc.common runs an action: it sources the script and calls the
function of the action's name."""

import os
import shutil
import stat
import subprocess

import pytest

from factory import (BOARD_INFO, IDENTITY, TOP, factory_block, identity_text, in_namespace,
                     prepare)

SCRIPT = os.path.join(TOP, "board_info", "files", "etc", "init.d", "board_info")
BUSYBOX = shutil.which("busybox") or "/bin/busybox"


def action(root, name, syslog=None):
    """Runs one action with root/bin laid over /usr/bin; with syslog (a file),
    a system log daemon writing there runs around it."""
    setup = 'mount -t overlay overlay -o "lowerdir=$1/bin:/usr/bin" /usr/bin'
    run = '. "$1"; "$2"'
    if syslog:
        os.mknod(root / "dev" / "null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        run = ('%s syslogd -n -S -O "$3" & d=$!; '
               'for i in $(seq 100); do [ -S /dev/log ] && break; sleep 0.05; done; '
               '. "$1"; "$2"; s=$?; sleep 0.3; kill $d; wait $d; exit $s' % BUSYBOX)
    return in_namespace(root, [BUSYBOX, "sh", "-c", run, "sh", SCRIPT, name, str(syslog)], setup,
                        env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LOG": str(root / "runs")})


def test_script_form():
    with open(SCRIPT) as f:
        assert f.readline() == "#!/bin/sh /etc/rc.common\n"
    assert os.stat(SCRIPT).st_mode & stat.S_IXUSR
    # Start order 81 (after the services of 80), no stop order: only an S81 link.
    r = subprocess.run([BUSYBOX, "sh", "-c", '. "$1"; echo "${START-unset} ${STOP-unset}"',
                        "sh", SCRIPT], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout == "81 unset\n", r.stderr


@pytest.mark.parametrize("name", ["boot", "start", "stop", "reload"])
def test_each_action_runs_the_reader_once(tmp_path, name):
    prepare(tmp_path, None)
    (tmp_path / "bin").mkdir()
    stub = tmp_path / "bin" / "board_info"
    stub.write_text('#!/bin/sh\necho "run $#" >> "$LOG"\n')
    stub.chmod(0o755)
    r = action(tmp_path, name)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "runs").read_text() == "run 0\n"


def test_start_writes_the_identity_file_and_logs_the_values(tmp_path):
    var = prepare(tmp_path, factory_block(bytes.fromhex("0011223344ff"), b"QT58-7\0", b"1.1\0"))
    (tmp_path / "bin").mkdir()
    shutil.copy(BOARD_INFO, tmp_path / "bin" / "board_info")
    # busybox's system log daemon on the namespace's /dev/log, for the run only
    log = tmp_path / "messages"
    r = action(tmp_path, "start", syslog=log)
    assert r.returncode == 0, r.stderr
    # nothing on the console: the values are in the system log
    assert r.stdout == b""
    values = [l.split("board_info: ", 1)[1] for l in log.read_text().splitlines() if "board_info: " in l]
    assert values == ["0011223344FF", "001122334400", "001122334401", "QT58-7", "1.1"]
    assert (var / IDENTITY).read_bytes() == identity_text(
        b"0011223344FF", b"QT58-7", b"001122334401", b"1.1", b"001122334400")
