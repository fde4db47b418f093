#!/usr/bin/python3
"""Benchmark of the web interface in the router booted by the runner: time
to first render of the status overview and of a form page, and the cost of
one status refresh (requests, bus calls, bytes), each against a static page
served by the router's web server in the same run.
Run: /usr/bin/python3 bench/web/run.py [ROUNDS] (after make build)."""

import json
import os
import subprocess
import sys

# Run by hand: the tests' helpers are not on the path as under CTest.
TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "lib"))
from fwtest import browser, websandbox  # noqa: E402
from fwtest.router import Router  # noqa: E402

STATIC = "<!DOCTYPE html><html><head><title>static</title></head><body><h1>Static</h1><p>%s</p></body></html>\n" % ("x" * 2000)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    with Router(timeout=400) as r:
        # measured once the router is up: the modems' status service on the bus
        r.out("ubus -t 30 wait_for cellular")
        r.out("echo 'root:%s:19000:0:99999:7:::' > /etc/shadow && chmod 600 /etc/shadow && cat > /www/bench-static.html"
              " <<'EOF'\n%sEOF" % (websandbox.crypt_md5(websandbox.PASSWORD), STATIC))
        out = subprocess.run(["node", os.path.join(os.path.dirname(__file__), "bench_flow.js"), "http://" + r.web,
                              websandbox.PASSWORD, str(rounds)], capture_output=True, text=True, timeout=280,
                             env=browser.env())
        if out.returncode != 0:
            sys.exit(out.stderr)
        res = json.loads(out.stdout.strip().splitlines()[-1])
    s = res["static_median_ms"]
    print("rounds                         %d" % rounds)
    print("static page (reference)        %6.1f ms %6d bytes" % (s, res["static_bytes"]))
    print("status overview, first render  %6.1f ms   x%.1f of static" % (res["overview_median_ms"], res["overview_median_ms"] / s))
    print("form page, first render        %6.1f ms   x%.1f of static" % (res["form_median_ms"], res["form_median_ms"] / s))
    f = res["refresh"]
    print("one status refresh             %d requests: %d to the bus relay (%d bus calls), %d to the page engine;"
          % (f["requests"], f["relay_requests"], f["bus_calls"], f["engine_requests"]))
    print("                               %d bytes received (x%.1f of static), %d sent"
          % (f["bytes_received"], f["bytes_received"] / max(res["static_bytes"], 1), f["bytes_sent"]))
    print(json.dumps(res))


if __name__ == "__main__":
    main()
