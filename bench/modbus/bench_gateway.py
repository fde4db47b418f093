#!/usr/bin/python3
"""Gateway benchmark on the paced serial line.

    FW_BUILD=build/host /usr/bin/python3 bench/modbus/bench_gateway.py [--quick]

1. One client, read of 10 holding registers (8-byte request, 25-byte reply),
   smallest pause (-R 1), at 9600 and 115200 bit/s 8N1: time from the send to
   the full reply, against the physical time of the same frames on the line
   in the same run (their characters plus two 3.5-character silences), and
   against a direct RTU master (libmodbus) polling the same device through
   the same line.
   The same at 9600 bit/s with RS-485 direction control by RTS (-t).
2. 32 concurrent clients at 115200: requests per second against the line's
   limit, and the fewest and most replies any client got.
3. The gateway's peak resident memory, and its CPU time per request in every
   run.
"""
import ctypes
import json
import os
import socket
import statistics
import struct
import sys
import tempfile
import threading
import time

# Run by hand: the tests' helpers and the serial line's interface are not
# on the path as under CTest.
TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path[:0] = [os.path.join(TOP, "tests", "lib"), os.path.join(TOP, "sim", "serial")]
from fwtest.gwtest import Gateway  # noqa: E402
from simline import SimLine  # noqa: E402

REQ, REP = 8, 25  # FC3 x 10 registers


def physical_us(line):
    return (REQ + REP) * line.char_us + 2 * 3.5 * line.char_us


def proc_stats(pid):
    """CPU seconds the gateway has run (its one thread, to the nanosecond:
    clock ticks are too coarse for tens of microseconds a request) and its
    peak resident memory."""
    with open(f"/proc/{pid}/schedstat") as f:
        cpu = int(f.read().split()[0]) / 1e9
    with open(f"/proc/{pid}/status") as f:
        hwm = next(int(ln.split()[1]) for ln in f if ln.startswith("VmHWM:"))
    return cpu, hwm


def one_request(s, tid):
    s.sendall(struct.pack(">HHHBBHH", tid, 0, 6, 1, 3, 0, 10))
    need, got = 9 + 20, b""
    while len(got) < need:
        chunk = s.recv(need - len(got))
        if not chunk:
            raise RuntimeError("closed")
        got += chunk
    return got


def device_turnaround(line):
    """Median time from a request's last byte to its reply's first byte
    starting on the wire."""
    frames = line.frames()
    turns = [b["start"] - line.char_us - a["end"]
             for a, b in zip(frames, frames[1:]) if a["dir"] == "G" and b["dir"] == "D"]
    return statistics.median(turns) if turns else 0.0


def single_client(speed, count, *gw_args, direct=True):
    with tempfile.TemporaryDirectory() as d:
        line = SimLine(d, speed=speed, devices=1)
        try:
            line.libmodbus_device(0, unit=1)
            gw = Gateway(line, "-R", "1", "-W", "500", "-v", "2", *gw_args)
            try:
                s = socket.create_connection(("127.0.0.1", gw.port))
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                times = []
                cpu0, _ = proc_stats(gw.proc.pid)
                for i in range(count):
                    time.sleep(0.005)  # let the pause end: one client's own time
                    t0 = time.perf_counter()
                    one_request(s, i & 0xFFFF)
                    times.append((time.perf_counter() - t0) * 1e6)
                cpu1, _ = proc_stats(gw.proc.pid)
                s.close()
                turn = device_turnaround(line)
            finally:
                gw.stop()
            direct_us = direct_master(line, count) if direct else None
        finally:
            line.stop()
        phys = physical_us(line)
        med = statistics.median(times)
        return {
            "speed": speed, "gateway_options": " ".join(gw_args), "requests": count,
            "physical_us": round(phys, 1),
            "gateway_median_us": round(med, 1),
            "gateway_p95_us": round(sorted(times)[int(0.95 * len(times)) - 1], 1),
            "ratio_to_physical": round(med / phys, 3),
            "direct_rtu_median_us": round(direct_us, 1) if direct_us else None,
            "ratio_to_direct_rtu": round(med / direct_us, 3) if direct_us else None,
            "device_turnaround_us": round(turn, 1),
            "cpu_us_per_request": round((cpu1 - cpu0) * 1e6 / count, 1),
        }


def direct_master(line, count):
    """A libmodbus RTU master on the gateway's end of the same line."""
    try:
        lib = ctypes.CDLL("libmodbus.so.5")
    except OSError:
        return None
    lib.modbus_new_rtu.restype = ctypes.c_void_p
    lib.modbus_new_rtu.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char, ctypes.c_int, ctypes.c_int]
    for fn in ("modbus_set_slave", "modbus_connect", "modbus_read_registers", "modbus_close", "modbus_free"):
        getattr(lib, fn).argtypes = [ctypes.c_void_p] + ([ctypes.c_int] if fn == "modbus_set_slave" else []) + \
            ([ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_uint16)] if fn == "modbus_read_registers" else [])
    ctx = lib.modbus_new_rtu(line.gw_path.encode(), line.speed, b"N", 8, 1)
    lib.modbus_set_slave(ctx, 1)
    if lib.modbus_connect(ctx) != 0:
        return None
    regs = (ctypes.c_uint16 * 10)()
    times = []
    for _ in range(count):
        time.sleep(0.005)
        t0 = time.perf_counter()
        if lib.modbus_read_registers(ctx, 0, 10, regs) == 10:
            times.append((time.perf_counter() - t0) * 1e6)
    lib.modbus_close(ctx)
    lib.modbus_free(ctx)
    return statistics.median(times) if times else None


def many_clients(speed, clients, seconds):
    with tempfile.TemporaryDirectory() as d:
        line = SimLine(d, speed=speed, devices=1)
        counts = [0] * clients
        stop = threading.Event()
        errors = []
        try:
            line.libmodbus_device(0, unit=1)
            gw = Gateway(line, "-R", "1", "-W", "500", "-v", "2", "-T", "0")

            def run(k):
                try:
                    s = socket.create_connection(("127.0.0.1", gw.port))
                    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    n = 0
                    while not stop.is_set():
                        one_request(s, n & 0xFFFF)
                        n += 1
                        counts[k] = n
                    s.close()
                except Exception as e:  # noqa: BLE001
                    errors.append(repr(e))

            threads = []
            try:
                cpu0, _ = proc_stats(gw.proc.pid)
                threads = [threading.Thread(target=run, args=(k,)) for k in range(clients)]
                for t in threads:
                    t.start()
                time.sleep(seconds)
                stop.set()
                for t in threads:
                    t.join(timeout=10)
                cpu1, hwm = proc_stats(gw.proc.pid)
            finally:
                stop.set()
                gw.stop()
        finally:
            line.stop()
        total = sum(counts)
        phys = physical_us(line)
        limit = 1e6 / phys
        return {
            "speed": speed, "clients": clients, "seconds": seconds, "requests": total,
            "req_per_s": round(total / seconds, 1), "line_limit_req_per_s": round(limit, 1),
            "ratio_to_line_limit": round(total / seconds / limit, 3),
            "fewest_per_client": min(counts), "most_per_client": max(counts),
            "errors": errors, "peak_rss_kib": hwm,
            "cpu_us_per_request": round((cpu1 - cpu0) * 1e6 / max(total, 1), 1),
        }


def main():
    quick = "--quick" in sys.argv
    out = {
        "single_9600": single_client(9600, 20 if quick else 60),
        "single_115200": single_client(115200, 100 if quick else 400),
        # RS-485 direction control by RTS: the gateway holds the direction
        # line around each frame (the pseudo-terminal refuses the request
        # itself, the timing is kept all the same)
        "single_9600_rts": single_client(9600, 20 if quick else 60, "-t", direct=False),
        "clients_32_115200": many_clients(115200, 32, 2 if quick else 5),
    }
    print(json.dumps(out, indent=2))
    ok = all(out[k]["ratio_to_physical"] <= 1.05 for k in ("single_9600", "single_115200"))
    ok = ok and out["clients_32_115200"]["fewest_per_client"] > 0 and not out["clients_32_115200"]["errors"]
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
