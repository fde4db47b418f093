#!/usr/bin/python3
"""Benchmark of the web interface: time to first render of the status
overview and of a form page, and the cost of one status refresh (bus calls
and bytes), each against a static page served by the same server in the
same run. Run: /usr/bin/python3 bench/web/run.py [ROUNDS] (after make build)."""

import json
import os
import subprocess
import sys

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "platform", "web", "tests"))
import websandbox  # noqa: E402

STATIC = "<!DOCTYPE html><html><head><title>static</title></head><body><h1>Static</h1><p>%s</p></body></html>\n" % ("x" * 2000)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    node = os.path.join(os.environ.get("FW_BUILD", os.path.join(TOP, "build", "host")), "platform", "web", "node", "node_modules")
    box = websandbox.Sandbox(extra={"/www/bench-static.html": STATIC}).start()
    try:
        out = subprocess.run(["node", os.path.join(os.path.dirname(__file__), "bench_flow.js"), box.url(""),
                              websandbox.PASSWORD, str(rounds)], capture_output=True, text=True, timeout=280,
                             env=dict(os.environ, NODE_PATH=node))
        if out.returncode != 0:
            sys.exit(out.stderr)
        r = json.loads(out.stdout.strip().splitlines()[-1])
    finally:
        box.stop()
    s = r["static_median_ms"]
    print("rounds                         %d" % rounds)
    print("static page (reference)        %6d ms   %6d bytes" % (s, r["static_bytes"]))
    print("status overview, first render  %6d ms   x%.1f of static" % (r["overview_median_ms"], r["overview_median_ms"] / max(s, 1)))
    print("form page, first render        %6d ms   x%.1f of static" % (r["form_median_ms"], r["form_median_ms"] / max(s, 1)))
    f = r["refresh"]
    print("one status refresh             %d requests, %d bus calls, %d bytes received (x%.1f of static), %d sent"
          % (f["requests"], f["bus_calls"], f["bytes_received"], f["bytes_received"] / max(r["static_bytes"], 1), f["bytes_sent"]))
    print(json.dumps(r))


if __name__ == "__main__":
    main()
