"""ledfs against the LED class behaviour that LED drivers rely on."""

import errno
import os

import pytest

from ledctl import LedClass

A = "qt-58:amber:sig1"
B = "qt-58:amber:net1"


@pytest.fixture
def leds(tmp_path):
    c = LedClass(tmp_path / "leds", [A, B], tmp_path / "writes.log")
    yield c
    c.stop()


def test_the_timer_trigger_brings_the_delay_files_and_none_takes_them_away(leds):
    assert leds.attrs(A) == ["brightness", "max_brightness", "trigger"]
    assert leds.read(A, "trigger") == "[none] timer \n"
    assert leds.write(A, "trigger", "timer\n") == 0
    assert leds.attrs(A) == ["brightness", "delay_off", "delay_on", "max_brightness", "trigger"]
    assert leds.read(A, "trigger") == "none [timer] \n"
    assert leds.state(A) == ("timer", 500, 500)            # the default 1 Hz blink
    assert leds.write(A, "delay_on", "2000\n") == 0
    assert leds.write(A, "delay_off", "1000") == 0
    assert leds.state(A) == ("timer", 2000, 1000)
    assert leds.write(A, "trigger", "timer\n") == 0         # set again: a fresh blink
    assert leds.state(A) == ("timer", 500, 500)
    assert leds.write(A, "trigger", "none\n") == 0
    assert leds.attrs(A) == ["brightness", "max_brightness", "trigger"]
    assert leds.read(A, "delay_on") is None
    assert leds.write(A, "delay_on", "100\n") == errno.ENOENT
    assert leds.state(A) == ("off",)
    assert leds.attrs(B) == ["brightness", "max_brightness", "trigger"]   # LEDs are separate


def test_brightness_values_and_brightness_zero_ends_the_blink(leds):
    for text, err, shown in [("1\n", 0, "1\n"), ("300\n", 0, "255\n"), ("+7", 0, "7\n"),
                             ("on\n", errno.EINVAL, "7\n"), ("\n", errno.EINVAL, "7\n"),
                             ("0x1\n", errno.EINVAL, "7\n"), ("-1\n", errno.EINVAL, "7\n"),
                             ("0\n", 0, "0\n")]:
        assert leds.write(A, "brightness", text) == err, text
        assert leds.read(A, "brightness") == shown, text
    leds.write(A, "trigger", "timer\n")
    assert leds.write(A, "brightness", "0\n") == 0
    assert leds.read(A, "trigger") == "[none] timer \n"
    assert leds.read(A, "delay_on") is None


def test_refused_writes(leds, tmp_path):
    assert leds.write(A, "trigger", "heartbeat\n") == errno.EINVAL
    assert leds.write(A, "trigger", "Timer\n") == errno.EINVAL
    assert leds.write(A, "max_brightness", "1\n") == errno.EACCES
    assert leds.write("qt-58:amber:sig9", "trigger", "none\n") == errno.ENOENT
    leds.write(A, "trigger", "timer\n")
    assert leds.write(A, "delay_on", "fast\n") == errno.EINVAL
    with pytest.raises(PermissionError):
        open(leds.path(A, "newfile"), "w")
    leds.control("fail %s trigger EIO" % A)
    assert leds.write(A, "trigger", "none\n") == errno.EIO
    assert leds.read(A, "trigger") == "none [timer] \n"
    leds.control("pass %s trigger" % A)
    assert leds.write(A, "trigger", "none\n") == 0
    assert [w[1:] for w in leds.writes()] == [
        ("trigger", "heartbeat\n", "EINVAL"), ("trigger", "Timer\n", "EINVAL"),
        ("trigger", "timer\n", "ok"), ("delay_on", "fast\n", "EINVAL"),
        ("trigger", "none\n", "EIO"), ("trigger", "none\n", "ok")]


def test_without_the_timer_trigger_timer_is_refused(tmp_path):
    c = LedClass(tmp_path / "leds", [A], tmp_path / "w.log", triggers=[])
    try:
        assert c.read(A, "trigger") == "[none] \n"
        assert c.write(A, "trigger", "timer\n") == errno.EINVAL
        assert c.attrs(A) == ["brightness", "max_brightness", "trigger"]
    finally:
        c.stop()


def test_the_mount_stays_in_its_namespace(leds):
    assert os.listdir(leds.mount) == []                    # only the empty mount point out here
    assert os.path.isdir(leds.path(A))


def test_the_netdev_trigger_brings_its_files(tmp_path):
    c = LedClass(tmp_path / "leds", [A], tmp_path / "w.log", triggers=["timer", "netdev"])
    try:
        assert c.read(A, "trigger") == "[none] timer netdev \n"
        assert c.write(A, "device_name", "wwan0\n") == errno.ENOENT
        assert c.write(A, "trigger", "netdev\n") == 0
        assert c.attrs(A) == ["brightness", "device_name", "interval", "link", "max_brightness",
                              "rx", "trigger", "tx"]
        assert c.read(A, "device_name") == "\n" and c.read(A, "tx") == "0\n"
        for attr, text, err, shown in [("device_name", "wwan0\n", 0, "wwan0\n"),
                                       ("device_name", "x" * 16 + "\n", errno.EINVAL, "wwan0\n"),
                                       ("tx", "1\n", 0, "1\n"), ("rx", "7\n", 0, "1\n"),
                                       ("link", "on\n", errno.EINVAL, "0\n"),
                                       ("interval", "0\n", errno.EINVAL, "50\n"),
                                       ("interval", "100\n", 0, "100\n")]:
            assert c.write(A, attr, text) == err, (attr, text)
            assert c.read(A, attr) == shown, (attr, text)
        assert c.write(A, "trigger", "none\n") == 0
        assert c.attrs(A) == ["brightness", "max_brightness", "trigger"]
        assert c.write(A, "trigger", "netdev\n") == 0       # settings start afresh
        assert c.read(A, "device_name") == "\n" and c.read(A, "tx") == "0\n"
    finally:
        c.stop()
