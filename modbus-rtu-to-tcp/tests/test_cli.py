"""Command line, help, configuration package, log file, signals and exit
statuses of the gateway."""
import os
import signal
import socket
import subprocess
import time

import pytest

from fwtest import TOP
from fwtest.gwtest import GATEWAY, Gateway, Raw, free_port, mbap, read_regs_pdu
from simline import SimLine

SHIPPED = os.path.join(TOP, "modbus-rtu-to-tcp", "files", "etc", "config", "modbus-rtu-to-tcp")


def run(*args, timeout=5):
    return subprocess.run([GATEWAY, *map(str, args)], capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, TZ="UTC"))


@pytest.mark.parametrize("args,message", [
    (["-C", "0"], "-C: invalid maxconn value (0, must be 1-128)"),
    (["-C", "129"], "-C: invalid maxconn value (129, must be 1-128)"),
    (["-N", "16"], "-N: invalid maxtry value (16, must be 0-15)"),
    (["-N", "-1"], "-N: invalid maxtry value (-1, must be 0-15)"),
    (["-v", "10"], "-v: invalid loglevel value (10, must be 0-9)"),
    (["-v", "-1"], "-v: invalid loglevel value (-1, must be 0-9)"),
    (["-R", "0"], "-R: invalid inter-request pause value (0, must be 1-10000)"),
    (["-R", "-1"], "-R: invalid inter-request pause value (4294967295, must be 1-10000)"),
    (["-W", "10001"], "-W: invalid response wait time value (10001, must be 1-10000)"),
    (["-T", "1001"], "-T: invalid conn timeout value (1001, must be 1-1000)"),
    (["-m", "7E1"], "-m: invalid serial port character size (7, must be 8)"),
    (["-m", "8N3"], "-m: invalid serial port stop bits (3, must be 1 or 2)"),
    (["-m", "8x1"], "-m: invalid serial port parity (X, must be N, E or O)"),
    (["-m", "8N"], "-m: invalid serial port mode ('8N')"),
    (["-s", "9600x"], "-s: invalid serial port speed (9600x)"),
    (["-s", "0"], "-s: invalid serial port speed (0)"),
])
def test_refused_options(args, message):
    r = run(*args)
    assert r.returncode == 255
    assert r.stdout == f"modbus-rtu-to-tcp: {message}\n"


def test_unknown_option_and_missing_argument():
    for args in (["-q"], ["-p"]):
        r = run(*args)
        assert r.returncode == 255
        assert r.stderr  # the platform's getopt message


HELP = """modbus-rtu-to-tcp-0.4.1

Usage: modbus-rtu-to-tcp [-h] [-d] [-L logfile] [-v level] [-c cfgfile] 
             [-p device] [-s speed] [-m mode]
             [-t] [-y sysfsfile] [-Y sysfsfile]
             [-A address] [-P port] [-C maxconn] [-N retries]
             [-R pause] [-W wait] [-T timeout]

Options:
  -h         : this help
  -d         : don't daemonize
  -L logfile : set log file name (default /var/log/mbus.log, 
               '-' for logging to STDOUT only)
  -v level   : set log level (0-9, default 2, 0 - errors only)
  -c cfgfile : read configuration from cfgfile
  -p device  : set serial port device name (default /dev/ttyS0)
  -s speed   : set serial port speed (default 19200)
  -m mode    : set serial port mode (default 8N1)
  -A address : set TCP server address to bind (default 0.0.0.0)
  -P port    : set TCP server port number (default 502)
  -t         : enable RTS RS-485 data direction control using RTS
  -y         : enable RTS RS-485 data direction control using sysfs file, active transmit
  -Y         : enable RTS RS-485 data direction control using sysfs file, active receive
  -C maxconn : set maximum number of simultaneous TCP connections
               (1-128, default 32)
  -N retries : set maximum number of request retries
               (0-15, default 3, 0 - without retries)
  -R pause   : set pause between requests in milliseconds
               (1-10000, default 100)
  -W wait    : set response wait time in milliseconds
               (1-10000, default 500)
  -T timeout : set connection timeout value in seconds
               (0-1000, default 60, 0 - no timeout)
"""


def test_help_shows_the_built_in_defaults():
    for args in (["-h"], ["-C", "5", "-R", "7", "-p", "ttyUSB0", "-h"]):
        r = subprocess.run([GATEWAY, *args], capture_output=True, text=True, timeout=5)
        assert r.returncode == 0
        assert r.stdout == HELP


@pytest.fixture
def line(tmp_path):
    ln = SimLine(tmp_path, speed=115200, devices=1)
    yield ln
    ln.stop()


def test_unsupported_speed_and_missing_port(line):
    r = run("-L", "-", "-p", line.gw_path, "-s", "12345", "-P", free_port())
    assert r.returncode == 255 and "tty: unsupported speed: 12345" in r.stderr
    r = run("-L", "-", "-p", "ttyQT58none", "-P", free_port())
    assert "tty: trying to open /dev/ttyQT58none" in r.stderr
    assert "conn_init() failed, exiting..." in r.stderr
    assert r.returncode == 2  # ENOENT


def test_a_failed_start_never_ends_with_status_0(line):
    r = run("-L", "-", "-p", line.gw_path, "-A", "not-an-address", "-P", free_port())
    assert "sock_create_server(): can't parse address: not-an-address" in r.stderr
    assert r.returncode not in (0, 1)


def test_speed_mode_address_and_port_reach_the_line_and_socket(line):
    gw = Gateway(line, "-s", "9600", "-m", "8E2", "-A", "::1", speed=9600, wait=False)
    try:
        gw.wait_log("tty: trying to open %s (speed 9600 mode 8E2)" % line.gw_path)
        gw.wait_log("tty: state now is TTY_PAUSE")
        assert line.ctl("speed") == "9600 stopb=2"
        s = socket.create_connection(("::1", gw.port), timeout=2)
        s.close()
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", gw.port), timeout=1)
    finally:
        gw.stop()


def test_connection_limit_and_no_idle_timeout(line):
    gw = Gateway(line, "-C", "2", "-T", "0")
    try:
        a, b = Raw(gw.port), Raw(gw.port)
        gw.wait_log("queue_new_elem(): length now is 2")
        c = Raw(gw.port)
        assert c.closed()
        gw.wait_log("number of connections limit reached, connection from 127.0.0.1 will be dropped")
        gw.wait_log("t_out = 000010:000000")
        time.sleep(1.2)
        assert not a.closed(timeout=0.1) and not b.closed(timeout=0.1)
    finally:
        gw.stop()


def test_log_levels_and_log_file(line, tmp_path):
    log = tmp_path / "gw.log"
    r = subprocess.Popen([GATEWAY, "-L", str(log), "-v", "0", "-p", line.gw_path, "-P", str(free_port())],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.5)
    r.terminate()
    assert r.wait(timeout=3) == 0
    assert log.read_text() == ""  # nothing at level 0 when all goes well
    gw = Gateway(line, "-v", "2", "-L", str(log), "-d", wait=False)
    gw.wait_log("tty: trying to open")
    time.sleep(0.3)
    gw.stop()
    text = log.read_text()
    assert "modbus-rtu-to-tcp-0.4.1 started..." in text
    assert "Terminated by signal: SIGTERM" in text
    assert "state now is" not in text  # a level 5 line


@pytest.mark.parametrize("sig,status", [(signal.SIGTERM, 0), (signal.SIGINT, 0), (signal.SIGHUP, 1)])
def test_signals_end_with_their_status(line, sig, status):
    gw = Gateway(line)
    gw.proc.send_signal(sig)
    assert gw.proc.wait(timeout=3) == status
    name = {signal.SIGTERM: "TERM", signal.SIGINT: "INT", signal.SIGHUP: "HUP"}[sig]
    gw.wait_log(f"Terminated by signal: SIG{name}")
    gw.stop()


def test_sigsegv_aborts_with_its_message(line):
    gw = Gateway(line)
    gw.proc.send_signal(signal.SIGSEGV)
    assert gw.proc.wait(timeout=3) == -signal.SIGABRT
    gw.reader.join(timeout=2)
    assert gw.text()[-1].endswith("caught SIGSEGV, dumping core...")
    gw.stop()


def frames_with_direction(line, fifo, args, unit=1):
    """Runs requests with a direction mode; returns the values written into
    the direction file with their times, and the frames of the line."""
    os.mkfifo(fifo)
    fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    gw = Gateway(line, "-R", "1", "-W", "20", "-N", "0", *args)
    try:
        c = Raw(gw.port)
        for i in range(2):
            c.request(i, unit, read_regs_pdu(0, 1))
        c.close()
    finally:
        gw.stop()
    seen = b""
    try:
        seen = os.read(fd, 100)
    except BlockingIOError:
        pass
    os.close(fd)
    return seen, [f for f in line.frames() if f["dir"] == "G"]


def test_direction_file_high_and_low_tx(line, tmp_path):
    seen, frames = frames_with_direction(line, str(tmp_path / "gpio_hi"), ["-y", str(tmp_path / "gpio_hi")])
    assert seen == b"0" + b"10" * 2   # receive at open, then around each frame
    assert len(frames) == 2
    seen, _ = frames_with_direction(line, str(tmp_path / "gpio_lo"), ["-Y", str(tmp_path / "gpio_lo")])
    assert seen == b"1" + b"01" * 2


def test_direction_file_is_never_created_or_truncated(line, tmp_path):
    missing = tmp_path / "no" / "value"
    plain = tmp_path / "value"
    plain.write_text("hello")
    for path in (missing, plain):
        gw = Gateway(line, "-R", "1", "-W", "20", "-N", "0", "-y", str(path))
        c = Raw(gw.port)
        assert c.request(1, 1, read_regs_pdu(0, 1)) == (1, 1, bytes([0x83, 0x0B]))
        c.close()
        gw.stop()
    assert not missing.exists()
    assert plain.stat().st_size == 5


def test_rts_direction_control(line, tmp_path):
    trace = tmp_path / "trace"
    port = free_port()
    p = subprocess.Popen(["strace", "-f", "-ttt", "-e", "trace=ioctl,write", "-o", str(trace), GATEWAY, "-L", "-",
                          "-p", line.gw_path, "-s", "115200", "-P", str(port), "-t", "-N", "0", "-W", "20"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                c = Raw(port)
                break
            except OSError:
                time.sleep(0.02)
        assert c.request(1, 1, read_regs_pdu(0, 1)) == (1, 1, bytes([0x83, 0x0B]))
        c.close()
    finally:
        # the gateway itself, by its id: strace would only detach
        with open(f"/proc/{p.pid}/task/{p.pid}/children") as f:
            for pid in f.read().split():
                os.kill(int(pid), signal.SIGTERM)
        p.wait(timeout=5)
    lines = trace.read_text().splitlines()
    tty_fd = next(ln.split("ioctl(")[1].split(",")[0] for ln in lines if "TIOCMBIC" in ln)
    calls = []
    for ln in lines:
        t = float(ln.split()[1])
        if "TIOCMBIS" in ln:
            calls.append(("BIS", t))
        elif "TIOCMBIC" in ln:
            calls.append(("BIC", t))
        elif f"write({tty_fd}," in ln:
            calls.append(("frame", t))
    # receive at open, then raise, send, drop
    assert [k for k, _ in calls] == ["BIC", "BIS", "frame", "BIC"]
    # 3.5 characters before the frame, its own time after it (8 bytes)
    assert calls[2][1] - calls[1][1] >= 303e-6
    assert calls[3][1] - calls[2][1] >= 694e-6


def test_store_is_read_and_printed(line, tmp_path):
    conf = tmp_path / "etc"
    conf.mkdir()
    (conf / "modbus-rtu-to-tcp").write_text(open(SHIPPED).read())
    r = run("-L", "-", "-c", str(conf))
    assert r.stdout == ("New modbus_conf section 'cfg024a71'\n\tdbglvl: 2\n\tlogname: mbus.log\n"
                        "\tttyport_: /dev/tnt1\n\tttyspeed_: 115200\n\tttymode_: 8N1\n\ttrxcntl_: 0\n"
                        "\ttrxcntl_file_: (null)\n\tserveraddr: 0.0.0.0\n\tserverport: 1502\n\tmaxconn: 32\n"
                        "\tmaxtry: 3\n\tconntimeout: 60\n\trqstpause: 100\n\trespwait: 500\n")
    assert "tty: trying to open /dev/tnt1 (speed 115200 mode 8N1)" in r.stderr
    assert r.returncode == 2
    r = run("-L", "-", "-c", str(tmp_path / "none"), "-p", "ttyQT58none")
    assert r.stdout == "\nError getting configuration file\n"


def store(tmp_path, *sections):
    conf = tmp_path / "etc"
    conf.mkdir(exist_ok=True)
    text = "config global 'global'\n\toption enabled '1'\n\n"
    for opts in sections:
        text += "config modbus_rtu_to_tcp\n" + "".join(f"\toption {k} '{v}'\n" for k, v in opts.items()) + "\n"
    (conf / "modbus-rtu-to-tcp").write_text(text)
    return str(conf)


def test_store_values_order_and_fallbacks(line, tmp_path):
    port = free_port()
    conf = store(tmp_path,
                 {"ttyport": "/dev/ttyQT58none", "serverport": "1"},
                 {"ttyport": line.gw_path, "serverport": hex(port), "maxconn": "08",
                  "rqstpause": "0", "dbglvl": "5"})
    gw = Gateway(None, "-c", conf, port=port, wait=False)
    gw.argv = None
    try:
        gw.wait_log("tty: state now is TTY_PAUSE")  # level 5 from the store
        out = gw.proc.stdout
        gw.wait_log("cfg: maxconn value 0 out of range (1-128), using default 32")
        gw.wait_log("cfg: rqstpause value 0 out of range (1-10000), using default 100")
        gw.wait_log("tty: state now is TTY_READY")  # the pause ended: not stalled
        s = socket.create_connection(("127.0.0.1", port), timeout=2)  # 0x... port, second section
        s.close()
        gw.wait_log("queue_new_elem(): length now is 1")
    finally:
        gw.stop()
    assert gw.out.count(b"New modbus_conf section") == 2
    del out


def test_command_line_and_store_in_their_order(line, tmp_path):
    conf = store(tmp_path, {"dbglvl": "2"})
    for args, level5 in ((["-v", "5", "-c", conf], False), (["-c", conf, "-v", "5"], True)):
        gw = Gateway(line, *args, wait=False)
        try:
            # "-v 9" comes first in the helper's own arguments
            time.sleep(0.6)
            assert gw.has("tty: state now is TTY_PAUSE") == level5
            assert gw.has("started...")
        finally:
            gw.stop()


def in_private_var_log(cmd):
    """Runs cmd with a fresh tmpfs on /var/log, in a mount namespace of its
    own, and prints what the log directory holds."""
    script = ("mount -t tmpfs none /var/log && (" + cmd + ") ; "
              "for f in /var/log/*; do echo \"== $f\"; cat \"$f\"; done")
    return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                          capture_output=True, text=True, timeout=20)


def test_log_names_under_var_log(line, tmp_path):
    port = free_port()
    conf = store(tmp_path, {"ttyport": line.gw_path, "serverport": str(port), "logname": "gw.log"})
    gw = f"'{GATEWAY}' -P {port} -p '{line.gw_path}'"
    stop = "sleep 0.4; kill $!; wait $!"
    r = in_private_var_log(f"{gw} & {stop}")
    assert "== /var/log/mbus.log" in r.stdout and "started..." in r.stdout
    r = in_private_var_log(f"{gw} -L modbus.log & {stop}")
    assert "== /var/log/modbus.log" in r.stdout
    r = in_private_var_log(f"{gw} -c '{conf}' & {stop}")
    assert "== /var/log/gw.log" in r.stdout
    bad = store(tmp_path, {"ttyport": line.gw_path, "serverport": str(port), "logname": "../evil.log"})
    r = in_private_var_log(f"{gw} -c '{bad}' & {stop}")
    assert "== /var/log/mbus.log" in r.stdout
    assert "logname '../evil.log' refused" in r.stderr
    r = in_private_var_log(f"{gw} -L ../../tmp/evil.log; echo status $?")
    assert "can't open logfile '/var/log/../../tmp/evil.log' (Invalid argument), exiting..." in r.stdout
    assert "status 255" in r.stdout


def test_store_settings_take_effect(line, tmp_path):
    port = free_port()
    conf = store(tmp_path, {"ttyport": line.gw_path, "ttyspeed": "115200", "ttymode": "8N2",
                            "serveraddr": "::1", "serverport": str(port), "maxtry": "1",
                            "respwait": "30", "rqstpause": "1", "conntimeout": "0", "trxcntl": "0",
                            "maxconn": "1"})
    gw = Gateway(None, "-c", conf, port=port, wait=False)
    try:
        gw.wait_log("tty: state now is TTY_PAUSE")
        assert line.ctl("speed") == "115200 stopb=2"  # the built-in speed is 19200
        with pytest.raises(OSError):
            Raw(port, timeout=0.5)  # not on IPv4
        c = Raw(port, host="::1")
        t0 = time.monotonic()
        assert c.request(1, 9, read_regs_pdu(0, 10)) == (1, 9, bytes([0x83, 0x0B]))
        assert time.monotonic() - t0 < 0.5
        reqs = [f for f in line.frames() if f["dir"] == "G"]
        assert len(reqs) == 2  # one retry
        gap = reqs[1]["start"] - reqs[0]["end"]
        assert 30000 <= gap <= 30000 + 37 * line.char_us + 25000
        second = Raw(port, host="::1")
        assert second.closed()  # maxconn 1
        gw.wait_log("t_out = 000010:000000")  # conntimeout 0: no idle time-out
    finally:
        gw.stop()


def test_signal_ends_a_busy_wait_at_once(tmp_path):
    slow = SimLine(tmp_path, speed=50, devices=1)
    try:
        # at 50 bit/s the wait behind an 8-byte frame is 1.6 s of spinning
        gw = Gateway(slow, "-t", "-R", "1")
        c = Raw(gw.port)
        c.send(mbap(1, 1, read_regs_pdu(0, 1)))
        gw.wait_log("tty: state now is TTY_RQST")
        time.sleep(0.3)
        t0 = time.monotonic()
        gw.proc.terminate()
        assert gw.proc.wait(timeout=3) == 0
        assert time.monotonic() - t0 < 0.5  # not the 1.6 s of the wait
        c.close()
        gw.stop()
    finally:
        slow.stop()


def test_store_direction_mode_with_the_command_line_file(line, tmp_path):
    # the store sets the mode; the direction file comes from -y only
    conf = store(tmp_path, {"trxcntl": "3"})
    fifo = str(tmp_path / "gpio")
    seen, frames = frames_with_direction(line, fifo, ["-y", fifo, "-c", conf])
    assert seen == b"1" + b"01" * 2
    assert len(frames) == 2
