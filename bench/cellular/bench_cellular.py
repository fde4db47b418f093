#!/usr/bin/python3
"""Benchmark of cellulard against two simulated modems.

1. Update pass over two fast modems: the pass's wall time (first command
   received by LTE1 to the last reply byte sent by LTE2, from the simulators'
   transcripts) against the simulators' own answer time for the same
   commands (command received to last reply byte sent), summed. Ratio near 1
   means the daemon adds next to nothing to the modems' latency.
2. A pass with one silent modem (21 s of budgets): the daemon's CPU time over
   it (user + system), which should be near zero: it waits, it does not spin.
3. The daemon's peak resident memory.

Run from the tree after `make build` (root: it uses a mount namespace):
    /usr/bin/python3 bench/cellular/bench_cellular.py [passes]
"""

import statistics
import sys
import tempfile
import time
from pathlib import Path

# Run by hand: the tests' helpers and the modem simulator's interface are
# not on the path as under CTest.
TOP = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(TOP / "tests" / "lib"), str(TOP / "sim" / "modem")]
from fwtest.cellular_env import CellularEnv  # noqa: E402

QUERIES = 7


def pass_windows(records):
    """Per pass: (first command time, last answered time, answer ms summed)."""
    cmds = [r for r in records if r["ev"] == "cmd" and r["cmd"] not in ("ATE0", "AT+CREG=2")]
    answered = [r for r in records if r["ev"] == "answered" and r["cmd"] not in ("ATE0", "AT+CREG=2")]
    out = []
    for i in range(0, min(len(cmds), len(answered)) // QUERIES * QUERIES, QUERIES):
        a = answered[i:i + QUERIES]
        out.append((cmds[i]["t"], a[-1]["t"], sum(r["answer_ms"] for r in a)))
    return out


def main():
    passes = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    with tempfile.TemporaryDirectory(prefix="bench_cellular_") as tmp:
        env = CellularEnv(Path(tmp), {"LTE1": {"latency_ms": 5}, "LTE2": {"latency_ms": 5}})
        try:
            d = env.start_daemon()
            assert d.wait_lines("Finished updating", 2 * (passes + 1), 10 + 6 * passes)
            w1 = pass_windows(env.modems["LTE1"].transcript())
            w2 = pass_windows(env.modems["LTE2"].transcript())
            ratios, walls, refs = [], [], []
            for (s1, _, a1), (_, e2, a2) in list(zip(w1, w2))[1:passes + 1]:
                wall = (e2 - s1) * 1000
                walls.append(wall)
                refs.append(a1 + a2)
                ratios.append(wall / (a1 + a2))
            print("fast pass (2 modems x 7 queries): wall %.1f ms, simulators' answer time %.1f ms, "
                  "ratio %.3f (median of %d passes; min %.3f, max %.3f)"
                  % (statistics.median(walls), statistics.median(refs), statistics.median(ratios),
                     len(ratios), min(ratios), max(ratios)))

            env.modems["LTE1"].set(silent=True)
            n = d.count("Finished updating")
            assert d.wait_for(lambda: d.count("Finished updating") == n and
                              d.text().count("Updating status for device LTE1") > n // 2, 7)
            cpu0, t0 = d.cpu_seconds(), time.monotonic()
            assert d.wait_lines("Finished updating", n + 2, 30)
            cpu, wall = d.cpu_seconds() - cpu0, time.monotonic() - t0
            print("silent-modem pass: wall %.2f s, daemon CPU %.3f s (%.4f%% of the wall time)"
                  % (wall, cpu, 100 * cpu / wall))
            print("daemon peak RSS: %d kB" % d.peak_rss_kb())
        finally:
            env.stop()


if __name__ == "__main__":
    main()
