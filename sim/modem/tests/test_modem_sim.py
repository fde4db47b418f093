"""The simulated modem against the real tty layer: raw slave without echo,
reply framing, scenario states and every fault it can inject."""

import os
import select
import termios
import time

import pytest

from simctl import SimModem


class Port:
    """The daemon's side: the slave opened through the link, non-blocking."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY)

    def ask(self, command, until=(b"OK\r\n", b"ERROR\r\n", b"ERROR: "), timeout=2.0):
        os.write(self.fd, command.encode() + b"\r\n")
        return self.read(until, timeout)

    def read(self, until=(), timeout=1.0):
        data = b""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            r, _, _ = select.select([self.fd], [], [], max(0, end - time.monotonic()))
            if not r:
                break
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                return data + b"<EIO>"
            if not chunk:
                return data + b"<EOF>"
            data += chunk
            if any(u in data for u in until) and data.endswith(b"\r\n"):
                break
        return data

    def close(self):
        os.close(self.fd)


@pytest.fixture
def modem(tmp_path):
    made = []

    def start(scenario=None):
        m = SimModem(str(tmp_path / "ttyUSB3"), str(tmp_path), scenario)
        made.append(m)
        return m, Port(m.link)
    yield start
    for m in made:
        m.stop()


def test_slave_is_raw_without_echo(modem):
    m, port = modem()
    attrs = termios.tcgetattr(port.fd)
    assert not attrs[3] & (termios.ECHO | termios.ICANON)
    assert not attrs[0] & termios.ICRNL
    assert not attrs[1] & termios.OPOST
    # The modem's own echo (E1) comes back byte for byte, then ATE0 ends it.
    assert port.ask("ATE0") == b"ATE0\r\n\r\nOK\r\n"
    assert port.ask("AT") == b"\r\nOK\r\n"
    assert os.readlink(m.link) == m.slave


def test_answers_from_the_scenario(modem):
    m, port = modem({"echo": False, "operator": "Telia", "rssi": 20})
    assert port.ask("AT+CPIN?") == b"\r\n+CPIN: READY\r\n\r\nOK\r\n"
    assert port.ask("AT+GSN") == b"\r\n867962041234567\r\n\r\nOK\r\n"
    assert port.ask("AT+CSQ") == b"\r\n+CSQ: 20,99\r\n\r\nOK\r\n"
    assert port.ask("AT+CREG?") == b"\r\n+CREG: 0,1\r\n\r\nOK\r\n"
    assert port.ask("AT+CREG=2") == b"\r\nOK\r\n"
    assert port.ask("AT+CREG?") == b'\r\n+CREG: 2,1,"1A2B","01234567",7\r\n\r\nOK\r\n'
    assert port.ask("AT+CREG=9") == b"\r\nERROR\r\n"
    assert port.ask("AT+COPS?") == b'\r\n+COPS: 0,0,"Telia",7\r\n\r\nOK\r\n'
    assert port.ask("AT+CGATT?") == b"\r\n+CGATT: 1\r\n\r\nOK\r\n"
    assert port.ask("AT+QNWINFO") == b'\r\n+QNWINFO: "FDD LTE","24801","LTE BAND 3",1300\r\n\r\nOK\r\n'
    assert port.ask("AT+XYZ") == b"\r\nERROR\r\n"
    m.set(creg=2, sim="absent", cgatt=0)
    assert port.read((b"\r\n",)) == b"\r\n+CREG: 2\r\n"
    assert port.ask("AT+CPIN?") == b"\r\n+CME ERROR: 10\r\n"
    assert port.ask("AT+COPS?") == b"\r\n+COPS: 0\r\n\r\nOK\r\n"
    assert port.ask("AT+QNWINFO") == b"\r\n+QNWINFO: No Service\r\n\r\nOK\r\n"
    assert port.ask("AT+CREG?") == b"\r\n+CREG: 2,2\r\n\r\nOK\r\n"
    assert m.commands()[:2] == ["AT+CPIN?", "AT+GSN"]
    # Registration changes are reported unsolicited in modes 1 and 2.
    m.set(creg=5)
    assert port.read((b"\r\n",)) == b'\r\n+CREG: 5,"1A2B","01234567",7\r\n'
    assert port.ask("AT+CREG=1") == b"\r\nOK\r\n"
    m.set(creg=3)
    assert port.read((b"\r\n",)) == b"\r\n+CREG: 3\r\n"
    assert port.ask("AT+CREG=0") == b"\r\nOK\r\n"
    m.set(creg=1)
    assert port.read(timeout=0.2) == b""


def test_faults(modem):
    m, port = modem({"echo": False, "rules": [
        {"match": "AT+CSQ", "times": 1, "chunks": [3, 4], "gap_ms": 150},
        {"match": "AT+CSQ", "times": 1, "delay_ms": 400},
        {"match": "AT+CSQ", "times": 1, "silent": True},
        {"match": "AT+COPS?", "times": 1, "error": "+CMS ERROR: 512"},
        {"match": "AT+COPS?", "times": 1, "long_line": 200, "garbage": "\x00\xff"},
        {"match": "AT+CGATT?", "times": 1, "append": "\r\n+CREG: 5\r\n"},
    ]})
    t = time.monotonic()
    first = port.read(timeout=0.05)
    assert first == b""
    os.write(port.fd, b"AT+CSQ\r\n")
    parts = []
    while len(b"".join(parts)) < len(b"\r\n+CSQ: 20,99\r\n\r\nOK\r\n"):
        r, _, _ = select.select([port.fd], [], [], 2)
        assert r
        parts.append(os.read(port.fd, 100))
    assert b"".join(parts) == b"\r\n+CSQ: 20,99\r\n\r\nOK\r\n"
    assert len(parts) >= 3 and parts[0] == b"\r\n+"
    assert time.monotonic() - t >= 0.29

    t = time.monotonic()
    assert port.ask("AT+CSQ").endswith(b"OK\r\n")
    assert time.monotonic() - t >= 0.39
    assert port.ask("AT+CSQ", timeout=0.5) == b""
    assert port.ask("AT+COPS?") == b"\r\n+CMS ERROR: 512\r\n"
    long = port.ask("AT+COPS?")
    assert long.startswith(b"\x00\xff\r\n" + b"X" * 200 + b"\r\n+COPS:")
    assert port.ask("AT+CGATT?", timeout=0.3) == b"\r\n+CGATT: 1\r\n\r\nOK\r\n\r\n+CREG: 5\r\n"
    m.send("\r\nRING\r\n")
    assert port.read((b"RING\r\n",)) == b"\r\nRING\r\n"

    tr = m.transcript()
    answered = [r for r in tr if r["ev"] == "answered"]
    assert answered[0]["cmd"] == "AT+CSQ" and answered[0]["answer_ms"] >= 290
    assert all(r["t"] > 0 for r in tr)
    assert [r["ev"] for r in tr if r["ev"] in ("rx", "tx")][:2] == ["rx", "tx"]


def test_hang_up_and_reinitialised_modem(modem):
    m, port = modem({"rules": [{"match": "AT+CSQ", "times": 1, "hangup": True, "reopen_ms": 300}]})
    assert port.ask("ATE0").endswith(b"OK\r\n")
    got = port.ask("AT+CSQ")
    if got.endswith(b"OK\r\n"):
        got += port.read(timeout=1)
    assert got.startswith(b"\r\n+CSQ: 20,99\r\n\r\nOK\r\n")
    assert got.endswith(b"<EIO>") or got.endswith(b"<EOF>")
    assert not os.path.lexists(m.link)
    port.close()
    deadline = time.monotonic() + 3
    while not os.path.lexists(m.link) and time.monotonic() < deadline:
        time.sleep(0.02)
    port = Port(m.link)
    # A reinitialised module starts with its echo on again.
    assert port.ask("AT") == b"AT\r\n\r\nOK\r\n"
    assert m.stats()["opens"] == 2
    port.close()

    m.hangup()   # for good
    time.sleep(0.3)
    assert not os.path.lexists(m.link)
    assert m.stats()["open"] is False


def test_silent_modem_says_nothing(modem):
    m, port = modem({"silent": True})
    assert port.ask("ATE0", timeout=0.3) == b""
    assert m.commands() == ["ATE0"]
