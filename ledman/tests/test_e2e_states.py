"""cellulard with two simulated modems and ledman with the LED class of
ledfs: for a table of modem states, the LEDs show their patterns, a state
that stays the same is written once, and the writes are the LED class's
attribute writes in order."""

import pytest

from ledman_env import LEDS, NET1, NET2, SIG1, SIG2, LedmanRig, writes_for

OFF, ON = ("off",), ("on",)
SEARCHING = ("timer", 500, 500)
BLINK_2G = ("timer", 2000, 1000)
BLINK_3G = ("timer", 5000, 1000)
ROAMING_DATA = ("timer", 2000, 1000)


def home(net_type, data=True):
    return {"creg": 1, "net_type": net_type, "cgatt": 1 if data else 0}


def roaming(net_type, data=True):
    return {"creg": 5, "net_type": net_type, "cgatt": 1 if data else 0}


# name, modems (a name left out has no port), wanted LED states
CASES = [
    ("not registered and searching",
     {"LTE1": {"creg": 0, "cgatt": 0}, "LTE2": {"creg": 2, "cgatt": 0}},
     {SIG1: OFF, NET1: OFF, SIG2: SEARCHING, NET2: OFF}),
    ("denied and home LTE with data",
     {"LTE1": {"creg": 3, "cgatt": 0}, "LTE2": home("FDD LTE")},
     {SIG1: OFF, NET1: OFF, SIG2: ON, NET2: ON}),
    ("home TDD LTE without data and home WCDMA",
     {"LTE1": home("TDD LTE", data=False), "LTE2": home("WCDMA")},
     {SIG1: ON, NET1: OFF, SIG2: BLINK_3G, NET2: ON}),
    ("home HSDPA and home GSM",
     {"LTE1": home("HSDPA"), "LTE2": home("GSM", data=False)},
     {SIG1: BLINK_3G, NET1: ON, SIG2: BLINK_2G, NET2: OFF}),
    ("home EDGE and home CDMA1X",
     {"LTE1": home("EDGE"), "LTE2": home("CDMA1X")},
     {SIG1: BLINK_2G, NET1: ON, SIG2: BLINK_2G, NET2: ON}),
    ("roaming LTE with data and roaming WCDMA without",
     {"LTE1": roaming("FDD LTE"), "LTE2": roaming("WCDMA", data=False)},
     {SIG1: ON, NET1: ROAMING_DATA, SIG2: BLINK_3G, NET2: OFF}),
    ("LTE2 missing", {"LTE1": home("FDD LTE")},
     {SIG1: ON, NET1: ON, SIG2: OFF, NET2: OFF}),
    ("LTE1 missing: the list is empty", {"LTE2": home("FDD LTE")},
     {SIG1: OFF, NET1: OFF, SIG2: OFF, NET2: OFF}),
]


@pytest.fixture(scope="module")
def rigs(tmp_path_factory):
    made = []
    try:
        for name, modems, want in CASES:
            made.append((name, LedmanRig(tmp_path_factory.mktemp("rig"), modems), want))
        yield made
    finally:
        for _, rig, _ in made:
            rig.stop()


def test_leds_show_each_state_and_an_unchanged_state_is_not_written_again(rigs):
    # All rigs run at once; the first poll that sees a finished pass sets
    # the LEDs (poll at 1 s, then 5 s after each poll).
    for name, rig, want in rigs:
        assert rig.wait_states(want, 20) == want, name
    # Two polls with replies after that: nothing more is written.
    seen = [rig.ledman.count("Callback received:< ") for _, rig, _ in rigs]
    for (name, rig, _), n in zip(rigs, seen):
        assert rig.ledman.wait_count("Callback received:< ", n + 2, 15), name
    for name, rig, want in rigs:
        assert rig.states() == want, name
        for led in LEDS:
            # From the recorded "off" at start: off writes nothing, every
            # other state its attributes once, in order.
            expected = [] if want[led] == OFF else [a + ("ok",) for a in writes_for(want[led])]
            assert rig.writes(led) == expected, (name, led)
        assert rig.ledman.proc.poll() is None, name
        assert rig.ledman.err_lines == [], name


def test_log_of_a_poll(rigs):
    name, rig, _ = rigs[0]
    text = rig.ledman.text()
    leds = rig.leds.mount
    # The text received is cellulard's list, and the off rule's message
    # comes at every poll though nothing is written.
    reply = [l for l in text.split("\n") if l.startswith("Callback received:< ")][-1]
    assert reply[len("Callback received:< "):-2] in rig.cellulard.text()
    assert text.count("Signal is diconnected, turning off led %s/%s" % (leds, SIG1)) >= 3
    assert ("LED timer %s/%s status 500: 500 changed\nChanging led %s/%s\n"
            "Signal is searching, blinking led %s/%s" % (leds, SIG2, leds, SIG2, leds, SIG2)) in text
    assert "status 0 changed" not in text
    assert text.count("LED timer") == 1


def test_sigterm_ends_ledman_with_status_0(rigs):
    name, rig, _ = rigs[-1]
    assert rig.ledman.stop() == 0
